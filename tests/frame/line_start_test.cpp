// Line start-up: speeds, the machine table, the banner and the failures.
#include "frame/line_start.h"
#include "frame/received_file.h"
#include "frame/report.h"
#include "frame/run_config.h"
#include "frame_fixture.h"
#include "line/line.h"
#include "platform/sim/sim.h"

namespace {

using frame_test::exit_code_of;
using frame_test::RETURNED;

// Runs line_start against a scripted host line or a simulated PC and checks what it leaves behind:
// the screen, the log, the opened line and the exit code. Each test starts from a fixture with the
// POSIX host's machine code and an open log. The table-driven tests call SetUp again for each row,
// then change the settings, then start the line. The argument of line_start is 1 for the first
// start and 0 for a restart within a run. exit_code_of tells an ended run from a plain return.
class line_start_test : public frame_test::frame_fixture {
protected:
    void SetUp() override
    {
        frame_fixture::SetUp();
        machine_code = 0x5000;
        log_open("korta");
    }
    // Closes the log (if start-up has not) and gives its text.
    std::string log_text()
    {
        log_close();
        return dir_.read("korta.LOG");
    }
    void set_speed(int32_t speed)
    {
        // Both configurations get the speed, so the helper works whichever of them the machine's
        // row uses.
        run_config.line_config_ibm.speed = run_config.line_config_pc98.speed = speed;
    }
};

TEST_F(line_start_test, accepted_speeds_open_the_line)
{
    for (int32_t speed : {38400, 19200, 9600, 4800, 2400, 1200, 600, 300, 150, 75, 0}) {
        SCOPED_TRACE(speed);
        SetUp();
        set_speed(speed);
        ASSERT_EQ(exit_code_of([] { line_start(1); }), RETURNED);
        EXPECT_EQ(script::line().opens, 1);
        // The label ends with a space and the speed text begins with one, hence the two spaces:
        // "KORTA42 POSIX /dev/script  9600bps INIT."
        std::string first = "KORTA42 POSIX /dev/script  " + std::to_string(speed) + "bps INIT.";
        EXPECT_EQ(fake::screen(), first + " CTRL-X to END\nPROTOCOL-B MODE  MODE\n");
        // The log has CR+LF line ends and leaves out the CTRL-X hint, which appears only on the
        // screen.
        EXPECT_EQ(log_text(), first + "\r\nPROTOCOL-B MODE  MODE\r\n");
    }
}

TEST_F(line_start_test, refused_speeds_end_the_run)
{
    for (int32_t speed : {110, 57600, 1, -1}) {
        SCOPED_TRACE(speed);
        SetUp();
        set_speed(speed);
        EXPECT_EQ(exit_code_of([] { line_start(1); }), 1);
        // No label comes before the message, and no open is counted below: the speed is refused
        // before the banner and before the driver is called. For -1 the text is " -1bps CAN NOT
        // SET SPEED."
        std::string message = " " + std::to_string(speed) + "bps CAN NOT SET SPEED.\n";
        EXPECT_EQ(fake::screen(), message);
        EXPECT_EQ(dir_.read("korta.LOG"), message.substr(0, message.size() - 1) + "\r\n")
            << "the log is closed, so complete";
        EXPECT_EQ(script::line().opens, 0);
    }
}

TEST_F(line_start_test, host_row_opens_the_host_line_with_the_ibm_settings)
{
    run_config.channel = 1;
    run_config.line_config_ibm.format = 0x1F;
    // Cleared first, so that the last check proves line_start itself installed the host's timer.
    run_config.elapsed_check = nullptr;
    line_start(1);
    ASSERT_EQ(script::line().configs.size(), 1u);
    EXPECT_EQ(script::line().configs[0].format, 0x1F);
    EXPECT_EQ(script::line().channels[0], 1);
    EXPECT_EQ(run_config.elapsed_check, &elapsed_check_host);
}

TEST_F(line_start_test, mode_lines)
{
    // The rows fix the precedence: protocol_a wins over both server flags, and a_server over
    // b_server. Receiving instead of sending does not change the line. With subprogram expansion
    // on, the place of "NO SUB" stays empty, which leaves two spaces before the last MODE.
    struct mode_case {
        std::function<void()> set;
        const char* line;
    } cases[] = {
        {[] {}, "PROTOCOL-B MODE  MODE\n"},
        {[] { run_config.transfer_mode = MODE_RECEIVE; }, "PROTOCOL-B MODE  MODE\n"},
        {[] {
             run_config.a_server = 1;
             run_config.expand_subprograms = 0;
         },
         "PROTOCOL-A (SERVER) NO SUB MODE\n"},
        {[] { run_config.protocol_a = 1; }, "PROTOCOL-A  MODE\n"},
        {[] { run_config.protocol_a = run_config.a_server = run_config.b_server = 1; },
         "PROTOCOL-A  MODE\n"},
        {[] { run_config.a_server = run_config.b_server = 1; }, "PROTOCOL-A (SERVER)  MODE\n"},
        {[] {
             run_config.b_server = 1;
             run_config.expand_subprograms = 0;
         },
         "PROTOCOL-B (SERVER) NO SUB MODE\n"},
    };
    for (const mode_case& c : cases) {
        // The reset has to come before set(). Row five turns protocol_a on, and row six would
        // otherwise print "PROTOCOL-A  MODE" instead of the server line.
        SetUp();
        c.set();
        line_start(1);
        std::string screen = fake::screen();
        // Drops the banner up to its line end, so only the mode line is compared.
        EXPECT_EQ(screen.substr(screen.find('\n') + 1), c.line);
    }
}

TEST_F(line_start_test, quiet_restart_writes_nothing)
{
    line_start(1);
    // Only the screen is emptied here. The log keeps the first start's two lines, and finding
    // exactly those at the end shows that the restart added nothing.
    fake::screen().clear();
    line_close(run_config.channel, 0);
    line_start(0);
    EXPECT_EQ(script::line().opens, 2);
    EXPECT_EQ(fake::screen(), "");
    EXPECT_EQ(log_text(), "KORTA42 POSIX /dev/script  4800bps INIT.\r\nPROTOCOL-B MODE  MODE\r\n");
}

TEST_F(line_start_test, failures_report_the_label_and_end_with_code_1)
{
    // A first start puts KORTA42 in front of the label; a restart leaves it out, so its message
    // begins with a space. An open_result of -1 makes the scripted line refuse to open, and then
    // the label is already written and the error follows on a line of its own.
    struct failure_case {
        const char* name;
        uint16_t machine;
        int16_t open_result;
        int16_t first;
        const char* message;
    } cases[] = {
        {"nothing recognised", 0x00FF, 0, 1, "KORTA42 NO SUPORT MACHINE.\n"},
        {"third family", 0xD4FE, 0, 1, "KORTA42 NO SUPORT MACHINE.\n"},
        {"unknown letter", 0x6600, 0, 1, "KORTA42 NO SUPORT MACHINE.\n"},
        {"re-start on an unknown machine", 0x00FF, 0, 0, " NO SUPORT MACHINE.\n"},
        {"host line fails", 0x5000, -1, 1, "KORTA42 POSIX /dev/script \nRS-232C CAN NOT INIT.\n"},
        {"host line fails on re-start", 0x5000, -1, 0,
         " POSIX /dev/script \nRS-232C CAN NOT INIT.\n"},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        machine_code = c.machine;
        script::line().open_result = c.open_result;
        int16_t first = c.first;
        EXPECT_EQ(exit_code_of([first] { line_start(first); }), 1);
        EXPECT_EQ(fake::screen(), c.message);
        std::string log = c.message;
        // Turns the screen text into the log's by putting CR before each LF. The first insert
        // handles the final LF, the second the one before "RS-232C": "script \nRS-232C CAN NOT
        // INIT.\n" becomes "script \r\nRS-232C CAN NOT INIT.\r\n".
        log.insert(log.size() - 1, "\r");
        if (log.find("\nRS") != std::string::npos)
            log.insert(log.find("\nRS"), "\r");
        EXPECT_EQ(dir_.read("korta.LOG"), log);
        // Only a failing restart puts the traps back, once; a failing first start does not touch
        // them.
        EXPECT_EQ(fake::traps_restored_count(), c.first == 0 ? 1 : 0);
    }
}

// A line restart within a transfer that fails ends the run: the reception
// it breaks off is ended first, and what came is reported where it lies.
TEST_F(line_start_test, a_failed_restart_reports_the_reception_it_ends)
{
    dir_.write("R.NC", "OLD\r\n");
    ASSERT_GE(received_file_open("R.NC", 0, nullptr), 0);
    // The count returned is of the bytes handed in, 4, although the file then holds five,
    // "G01\r\n".
    ASSERT_EQ(received_file_write("G01\n", 4), 4);
    machine_code = 0x5000;
    script::line().open_result = -1;
    EXPECT_EQ(exit_code_of([] { line_start(0); }), 1);
    // Searched for rather than compared whole, because the line's own failure message is on the
    // screen too.
    EXPECT_NE(fake::screen().find("RECEIVED DATA IN KORTA000.TMP, R.NC LEFT AS IT WAS\n"),
              std::string::npos)
        << fake::screen();
    EXPECT_EQ(dir_.read("KORTA000.TMP"), "G01\r\n");
    EXPECT_EQ(dir_.read("R.NC"), "OLD\r\n");
}

// The DOS machines' rows, against the simulated PC: the name in the label,
// the driver with its own configuration (the PC-98 takes the 8251A mode
// byte, the IBM family the 8250 line control byte) and the seconds timer.
TEST_F(line_start_test, dos_machine_rows)
{
    // The IBM rows come in pairs whose codes differ by 0x2000: 0x5603 is DOS/Vj and 0x7603 DOS/Ve,
    // and J3100 and AX follow the same pattern. IBM-PC stands alone.
    struct row_case {
        uint16_t machine;
        sim::family kind;
        const char* name;
        elapsed_check_fn timer;
    } cases[] = {
        {0x98FF, sim::family::pc98, " PC98 ", elapsed_check_pc98},
        {0x5603, sim::family::ibm, " DOS/Vj ", elapsed_check_ibm},
        {0x7603, sim::family::ibm, " DOS/Ve ", elapsed_check_ibm},
        {0x4A03, sim::family::ibm, " J3100j ", elapsed_check_ibm},
        {0x6A03, sim::family::ibm, " J3100e ", elapsed_check_ibm},
        {0x4103, sim::family::ibm, " AXj ", elapsed_check_ibm},
        {0x6103, sim::family::ibm, " AXe ", elapsed_check_ibm},
        {0x6503, sim::family::ibm, " IBM-PC ", elapsed_check_ibm},
    };
    for (const row_case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // The simulated hardware must match the machine code, since the row chosen by that code
        // decides which driver runs.
        sim::reset(c.kind);
        machine_code = c.machine;
        // The two format bytes differ, so a driver given the other family's configuration would
        // fail the register check below.
        run_config.line_config_pc98.format = 0x4E;
        run_config.line_config_ibm.format = 0x03;
        line_start(1);
        EXPECT_EQ(fake::screen(), std::string("KORTA42") + c.name +
                                      " 4800bps INIT. CTRL-X to END\nPROTOCOL-B MODE  MODE\n");
        EXPECT_EQ(run_config.elapsed_check, c.timer);
        // The mask drops bit 7 of the line control register, the divisor latch access bit, which
        // is not part of the format.
        if (c.kind == sim::family::pc98)
            EXPECT_EQ(sim::usart(0).mode, 0x4E);
        else
            EXPECT_EQ(sim::uart(0).lcr & 0x7F, 0x03);
        // Closed while its simulated PC is still in place, before the next row resets it.
        line_close(run_config.channel, 0);
    }
}

TEST_F(line_start_test, channel_the_driver_does_not_serve)
{
    // Here the driver itself refuses the channel number. The machine is recognised, so its label
    // is out before the error, as when the host line fails to open.
    struct channel_case {
        uint16_t machine;
        sim::family kind;
        int16_t channel;
        const char* message;
    } cases[] = {
        {0x98FF, sim::family::pc98, 3, "KORTA42 PC98 \nRS-232C CAN NOT INIT.\n"},
        {0x6503, sim::family::ibm, 2, "KORTA42 IBM-PC \nRS-232C CAN NOT INIT.\n"},
    };
    for (const channel_case& c : cases) {
        SetUp();
        sim::reset(c.kind);
        machine_code = c.machine;
        run_config.channel = c.channel;
        EXPECT_EQ(exit_code_of([] { line_start(1); }), 1);
        EXPECT_EQ(fake::screen(), c.message);
    }
}

} // namespace
