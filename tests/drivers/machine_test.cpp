// Machine detection against the BIOS areas, services and ports of the
// simulated machine.
#include "line/machine.h"

#include "frame/line_start.h"
#include "rig.h"

namespace {

// Checks how a machine is recognised by planting evidence in simulated memory, BIOS service
// answers and ports, then calling either one probe or the whole of detect_machine. The helpers
// each lay down one kind of evidence on the bare machine that fresh() sets up. Tests that run
// detect_machine over a table call fresh() for each row, so that evidence from one row cannot
// decide the next.
class machine_detection : public sim_test {
protected:
    void SetUp() override { fresh(); }
    // A bare machine on a DOS host, which must be probed.
    void fresh()
    {
        start(sim::family::bare);
        // Code 0 makes detect_machine probe; a code such as 0x5000 is returned as it is.
        fake::set_machine_code(0);
    }
    // The standard IBM keyboard buffer start and end.
    void ibm_keyboard_buffer()
    {
        sim::poke_word(0x40, 0x80, 0x001E);
        sim::poke_word(0x40, 0x82, 0x003E);
    }
    // A DOS/V font service that answers with a font address.
    void dosv_font_service()
    {
        plat_regs& r = sim::bios().dosv_font;
        r.carry = 0;
        r.ax = 0x0000;
        r.es = 0xC000;
        r.bx = 0x0100;
    }
    // Head and tail are offsets into a ring of 16 two-byte entries from 0x0502 up to, but not
    // including, 0x0522.
    void pc98_keyboard(uint16_t head, uint16_t tail, uint8_t entries)
    {
        sim::poke_word(0, 0x524, head);
        sim::poke_word(0, 0x526, tail);
        sim::poke_byte(0, 0x528, entries);
    }
    void pc98_screen(uint8_t key_line, uint8_t last_line, uint8_t lines_25)
    {
        sim::poke_byte(0x60, 0x111, key_line);
        sim::poke_byte(0x60, 0x112, last_line);
        sim::poke_byte(0x60, 0x113, lines_25);
    }
};

TEST_F(machine_detection, a_host_with_its_own_code_is_not_probed)
{
    fake::set_machine_code(0x5000);
    // Evidence that would pass the IBM probe, so that a probe run by mistake has something to
    // find.
    ibm_keyboard_buffer();
    EXPECT_EQ(detect_machine(), 0x5000);
    EXPECT_EQ(sim::bios().calls, 0u);
    EXPECT_TRUE(sim::accesses().empty());
}

TEST_F(machine_detection, ibm_bios_data_area_by_keyboard_buffer_or_port_list)
{
    // Either proof is enough, but each needs both its words: buffer start and end, or a standard
    // serial and a standard parallel address. The row with 0x001E and 0x0040 fails on the buffer
    // and passes on its ports.
    struct {
        uint16_t kbd_start, kbd_end, serial, parallel;
        int16_t ibm;
    } cases[] = {
        {0x001E, 0x003E, 0x0000, 0x0000, 1},  // standard buffer, no ports listed
        {0x0100, 0x0140, 0x03F8, 0x0378, 1},  // buffer moved, ports standard
        {0x0100, 0x0140, 0x02F8, 0x0278, 1},
        {0x0100, 0x0140, 0x03F8, 0x03BC, 1},
        {0x001E, 0x0040, 0x02F8, 0x03BC, 1},
        {0x0100, 0x0140, 0x03E8, 0x0378, 0},  // third serial address: no
        {0x0100, 0x0140, 0x03F8, 0x0000, 0},
        {0x001E, 0x0000, 0x0000, 0x0378, 0},
    };
    for (auto& c : cases) {
        fresh();
        sim::poke_word(0x40, 0x80, c.kbd_start);
        sim::poke_word(0x40, 0x82, c.kbd_end);
        sim::poke_word(0x40, 0x00, c.serial);
        sim::poke_word(0x40, 0x08, c.parallel);
        EXPECT_EQ(probe_ibm(), c.ibm) << std::hex << c.kbd_start << " " << c.serial << " " << c.parallel;
    }
}

TEST_F(machine_detection, font_service_answer_decides_dosv)
{
    // The value in AL does not matter, as 0x0012 passes, but 0x86 in AH is a refusal. With ES at
    // 0, a BX of 0x0200 still counts as an answer while 0x0100 does not.
    struct {
        uint8_t carry;
        uint16_t ax, es, bx;
        int16_t dosv;
    } cases[] = {
        {0, 0x0000, 0xC000, 0x0100, 1}, {0, 0x0012, 0x0000, 0x0200, 1},
        {1, 0x0000, 0xC000, 0x0100, 0}, {0, 0x8600, 0xC000, 0x0100, 0},
        {0, 0x0000, 0x0000, 0x0100, 0},
    };
    for (auto& c : cases) {
        plat_regs& r = sim::bios().dosv_font;
        r.carry = c.carry;
        r.ax = c.ax;
        r.es = c.es;
        r.bx = c.bx;
        EXPECT_EQ(probe_dosv(), c.dosv) << c.carry << " " << std::hex << c.ax << " " << c.es;
    }
}

TEST_F(machine_detection, ibm_family_letters_and_video_mode)
{
    // The code's high byte is a family letter, upper case for Japanese: 0x56 is 'V', 0x76 'v',
    // 0x41 'A', 0x4A 'J', and 0x65 'e' for a plain IBM-PC. The low byte is the video mode without
    // its top bit, so 0x83 gives 0x03 and 0xE2 gives 0x62.
    struct {
        const char* what;
        bool dosv;
        // DS:SI points to the table of lead-byte ranges. The word 0xFC81 is stored low byte first,
        // giving the range 0x81 to 0xFC; a first word of 0 is an empty table and means English.
        uint16_t dbcs_ds, dbcs_si, dbcs_first_range;
        uint16_t ax_al, ax_bx;
        // A nonzero value in either ES or BX marks the J-3100; the rows try each alone.
        uint16_t j_es, j_bx;
        uint8_t video_mode;
        uint16_t code;
    } cases[] = {
        {"DOS/V Japanese", true, 0x1234, 0x0010, 0xFC81, 0, 0, 0, 0, 0x03, 0x5603},
        {"DOS/V English", true, 0x1234, 0x0010, 0x0000, 0, 0, 0, 0, 0x03, 0x7603},
        {"DOS/V no table", true, 0x0000, 0x0000, 0x0000, 0, 0, 0, 0, 0x83, 0x6503},
        {"AX Japanese", false, 0, 0, 0, 0x00, 0x0051, 0, 0, 0x02, 0x4102},
        {"AX English", false, 0, 0, 0, 0x00, 0x0001, 0, 0, 0x02, 0x6102},
        {"AX answers badly", false, 0, 0, 0, 0x01, 0x0051, 0, 0, 0x02, 0x6502},
        {"J-3100 Japanese 0x74", false, 0, 0, 0, 0x01, 0, 0xF000, 0, 0x74, 0x4A74},
        {"J-3100 Japanese 0x62", false, 0, 0, 0, 0x01, 0, 0, 0x0001, 0xE2, 0x4A62},
        {"J-3100 English 0x63", false, 0, 0, 0, 0x01, 0, 0, 0x0001, 0x63, 0x6A63},
        {"J-3100 English 0x03", false, 0, 0, 0, 0x01, 0, 0xF000, 0, 0x03, 0x6A03},
        {"plain IBM-PC", false, 0, 0, 0, 0x01, 0, 0, 0, 0x07, 0x6507},
    };
    for (auto& c : cases) {
        fresh();
        ibm_keyboard_buffer();
        if (c.dosv)
            dosv_font_service();
        sim::bios().dbcs_table.ds = c.dbcs_ds;
        sim::bios().dbcs_table.si = c.dbcs_si;
        // A null pointer means no table. Writing through it would change the first interrupt
        // vector at 0000:0000.
        if (c.dbcs_ds != 0 || c.dbcs_si != 0)
            sim::poke_word(c.dbcs_ds, c.dbcs_si, c.dbcs_first_range);
        sim::bios().ax_video.ax = static_cast<uint16_t>(0x5000 | c.ax_al);
        sim::bios().ax_video.bx = c.ax_bx;
        sim::bios().j3100_video.es = c.j_es;
        sim::bios().j3100_video.bx = c.j_bx;
        sim::poke_byte(0x40, 0x49, c.video_mode);
        EXPECT_EQ(detect_machine(), c.code) << c.what;
        EXPECT_TRUE(sim::accesses().empty()) << c.what;  // no port is read
    }
}

TEST_F(machine_detection, j3100_japanese_modes)
{
    sim::bios().j3100_video.bx = 1;
    // Mode numbers stop at 0x7F because the top bit of the BIOS byte is not part of the mode.
    for (int m = 0; m < 0x80; ++m) {
        sim::poke_byte(0x40, 0x49, static_cast<uint8_t>(m));
        bool japanese = m == 0x62 || (m >= 0x64 && m <= 0x67) || m == 0x72 || (m >= 0x74 && m <= 0x77);
        EXPECT_EQ(probe_j3100(), japanese ? 'J' : 'j') << std::hex << m;
    }
}

TEST_F(machine_detection, pc98_keyboard_buffer_pointers)
{
    // The count must match the distance from head to tail around the ring. From 0x051E, three
    // entries fill 0x051E, 0x0520 and 0x0502, leaving the tail at 0x0504. Equal pointers fit both
    // 0 and 16 entries.
    struct {
        const char* what;
        uint16_t head, tail;
        uint8_t entries;
        int16_t pc98;
    } cases[] = {
        {"empty", 0x0502, 0x0502, 0, 1},
        {"empty mid-buffer", 0x0510, 0x0510, 0, 1},
        {"full, wraps to the head", 0x0508, 0x0508, 16, 1},
        {"wraps past the end", 0x051E, 0x0504, 3, 1},
        {"three waiting", 0x0502, 0x0508, 3, 1},
        {"count disagrees", 0x0502, 0x0508, 2, 0},
        {"head outside", 0x0522, 0x0522, 0, 0},
        {"tail outside", 0x0502, 0x0500, 0, 0},
    };
    for (auto& c : cases) {
        fresh();
        pc98_keyboard(c.head, c.tail, c.entries);
        EXPECT_EQ(probe_pc98(), c.pc98) << c.what;
        EXPECT_EQ(detect_machine(), c.pc98 ? 0x98FF : 0x00FF) << c.what;
        // Whatever the answer, the probe must leave the processor's interrupt flag on.
        EXPECT_TRUE(sim::interrupts_on());
    }
}

TEST_F(machine_detection, pc98_screen_settings_20_and_25_lines)
{
    // The last line is counted from 0: 0x13 for 20 lines and 0x18 for 25, one less when key_line
    // is 1 or 2. A key_line of 3 or a lines_25 of 2 is refused.
    struct {
        uint8_t key_line, last_line, lines_25;
        int16_t pc98;
    } cases[] = {
        {0, 0x13, 0, 1}, {1, 0x12, 0, 1}, {2, 0x12, 0, 1}, {0, 0x12, 0, 0}, {1, 0x13, 0, 0},
        {0, 0x18, 1, 1}, {1, 0x17, 1, 1}, {0, 0x17, 1, 0}, {1, 0x18, 1, 0}, {3, 0x12, 0, 0},
        {3, 0x17, 1, 0}, {0, 0x13, 2, 0}, {0, 0x18, 2, 0},
    };
    for (auto& c : cases) {
        fresh();
        // Offset 0 lies outside the keyboard ring, so the screen bytes alone decide.
        pc98_keyboard(0, 0, 0);  // the pointer test fails
        pc98_screen(c.key_line, c.last_line, c.lines_25);
        EXPECT_EQ(probe_pc98(), c.pc98)
            << int(c.key_line) << " " << std::hex << int(c.last_line) << " " << int(c.lines_25);
    }
}

TEST_F(machine_detection, port30_family_and_nothing_recognised)
{
    struct {
        uint8_t low, high, port20e;
        uint16_t code;
    } cases[] = {
        {0x01, 0x00, 0x00, 0xD4FE}, {0x07, 0xFE, 0x01, 0xD4FE}, {0x00, 0x00, 0x00, 0x00FF},
        {0x08, 0x00, 0x00, 0x00FF}, {0x03, 0xFF, 0x00, 0x00FF}, {0x03, 0x00, 0x02, 0x00FF},
        {0xFF, 0xFF, 0xFF, 0x00FF},  // an empty bus
    };
    for (auto& c : cases) {
        fresh();
        sim::set_port(0x30, c.low);
        sim::set_port(0x31, c.high);
        sim::set_port(0x20E, c.port20e);
        EXPECT_EQ(detect_machine(), c.code) << std::hex << int(c.low) << " " << int(c.high);
        // Ports 0x30 and 0x31 are read as one word, low byte first, so 0x07 and 0xFE log as
        // 0xFE07. Port 0x20E is read in every row, even when the word is 0.
        EXPECT_EQ(sim::accesses(),
                  std::vector<sim::access>({{'w', 0x30, uint16_t(c.low | c.high << 8)},
                                            rig::in(0x20E, c.port20e)}));
    }
}

TEST_F(machine_detection, an_unrecognised_machine_is_refused_by_line_start)
{
    machine_code = detect_machine();
    ASSERT_EQ(machine_code, 0x00FF);
    // The fake exit throws instead of ending the process, so reaching FAIL means that line_start
    // returned.
    try {
        line_start(1);
        FAIL() << "line start-up went on";
    } catch (const fake::exit_called& e) {
        EXPECT_EQ(e.code, 1);
    }
    EXPECT_EQ(sim::accesses().size(), 2u);  // only the detection's port reads
}

}  // namespace
