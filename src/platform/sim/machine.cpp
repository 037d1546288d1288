// The simulated machine: port decoding per family, memory, the vector
// table, the processor interrupt flag, interrupt delivery, time, and the
// services; it serves platform/hw.h.
#include <array>
#include <cstring>
#include <map>

#include "platform/sim/sim.h"
#include "platform/sim/sim_internal.h"

namespace sim {

namespace {

// Vectors pointing at an installed entry hold this segment and the entry's
// index as offset; every other value is someone else's routine.
const uint16_t entry_segment = 0x5EED;

struct machine_state {
    family kind = family::bare;
    std::vector<access> log;
    std::map<uint16_t, uint8_t> plain;
    // Sized for the highest address linear() can form, FFFF:FFFF = 0x10FFEF, so no access needs a
    // bounds check or wraps at one megabyte.
    std::vector<uint8_t> memory = std::vector<uint8_t>(0x110000, 0);
    services answers{};
    std::array<usart8251, 3> usarts;
    std::array<uart8250, 2> uarts;
    std::array<pic8259, 2> pics;
    pit_counter2 pit;
    uint8_t port_c = 0;
    bool board_ie[2] = {false, false};
    std::array<uint16_t, 256> vec_segment{};
    std::array<uint16_t, 256> vec_offset{};
    // A vector's offset is an index into this list, so entries are only appended until reset
    // clears list and vectors together.
    std::vector<plat_service_entry> entries;
    bool cpu_if = true;
    bool in_tick = false;
    int busy = 0;  // inside a port access: interrupts wait for its end
    uint32_t served = 0, strays = 0;
};

// The one machine of the process, built on first use and put back in place by reset.
machine_state& m()
{
    static machine_state state;
    return state;
}

// A port that set_port never gave a value reads 0xFF. Writes on the bus do not land here, so they
// are not read back.
uint8_t plain_port(uint16_t port)
{
    auto it = m().plain.find(port);
    return it == m().plain.end() ? 0xFF : it->second;
}

// The PC-98 board channels' interrupt, from bits 0-1 of their switch port:
// (controller, request line).
struct irq_route {
    int pic;
    int line;
};
const irq_route board_routes[2][4] = {
    {{0, 3}, {0, 5}, {0, 6}, {1, 1}},
    {{0, 3}, {1, 2}, {1, 4}, {1, 5}},
};

// Works out every request level afresh from the chips and feeds it to the controllers, which latch
// rising edges only. It must therefore run at each point where a level may have dropped, or the
// next rise goes unseen.
void update_lines()
{
    bool level[2][8] = {};
    machine_state& s = m();
    if (s.kind == family::pc98) {
        level[0][4] = s.usarts[0].rx_line() && (s.port_c & 0x01);
        for (int b = 0; b < 2; ++b) {
            if (s.usarts[1 + b].rx_line() && s.board_ie[b]) {
                const irq_route& r = board_routes[b][plain_port(b == 0 ? 0xB0 : 0xB2) & 3];
                level[r.pic][r.line] = true;
            }
        }
        for (int i = 0; i < 8; ++i)
            s.pics[1].input(i, level[1][i]);
        level[0][7] = s.pics[1].pending() >= 0;
    } else if (s.kind == family::ibm) {
        level[0][4] = s.uarts[0].irq_line();
        level[0][3] = s.uarts[1].irq_line();
    }
    for (int i = 0; i < 8; ++i)
        s.pics[0].input(i, level[0][i]);
}

// Runs what the vector names with the interrupt flag off and puts the flag back afterwards, as an
// interrupt return would. An installed entry must send its own end of interrupt; until then its
// in-service bit holds back that line and the lower priorities.
void run_vector(uint8_t number, bool from_slave)
{
    machine_state& s = m();
    uint16_t seg = s.vec_segment[number], off = s.vec_offset[number];
    bool saved_if = s.cpu_if;
    s.cpu_if = false;
    if (seg == entry_segment && off < s.entries.size()) {
        ++s.served;
        s.entries[off]();
    } else {
        // Someone else's routine: it ends the interrupt as a BIOS one would.
        ++s.strays;
        // A slave request is in service in both controllers, so both need the command.
        if (from_slave)
            s.pics[1].write_command(0x20);
        s.pics[0].write_command(0x20);
    }
    s.cpu_if = saved_if;
}

// Delivers requests until none may interrupt or the flag is off. An entry's own port accesses come
// back here through tick; with the flag off they only sample the lines, and if the entry turned it
// on, interrupts nest by controller priority.
void serve_interrupts()
{
    machine_state& s = m();
    if (s.in_tick || s.busy)
        return;
    // Sampled before the flag is looked at, so an edge that comes while interrupts are off is
    // latched and served later.
    update_lines();
    while (s.cpu_if) {
        int line = s.pics[0].pending();
        if (line < 0)
            break;
        s.pics[0].acknowledge(line);
        if (s.kind == family::pc98 && line == 7) {
            int slave_line = s.pics[1].pending();
            if (slave_line < 0) {
                update_lines();
                continue;  // the request went away: nothing to run
            }
            s.pics[1].acknowledge(slave_line);
            update_lines();
            run_vector(static_cast<uint8_t>(s.pics[1].base_vector + slave_line), true);
        } else {
            update_lines();
            run_vector(static_cast<uint8_t>(s.pics[0].base_vector + line), false);
        }
        update_lines();
    }
}

// Passes one unit of time: all chips move first, then the far ends, then interrupts are delivered.
// The in_tick flag stops a nested tick and holds delivery back until every model has moved.
void tick()
{
    machine_state& s = m();
    if (s.in_tick)
        return;
    s.in_tick = true;
    for (auto& u : s.usarts)
        u.tick();
    for (auto& u : s.uarts)
        u.tick();
    for (auto& u : s.usarts)
        if (u.peer)
            u.peer->on_tick();
    for (auto& u : s.uarts)
        if (u.peer)
            u.peer->on_tick();
    s.in_tick = false;
    // Must follow the clearing of in_tick, which would make it return at once.
    serve_interrupts();
}

// Finds the USART behind a port: data at the base, control and status two above. Port 0xB3 gives
// usarts[1] with *data false. On nullptr *data is left as it was.
usart8251* pc98_usart_at(uint16_t port, bool* data)
{
    static const uint16_t data_ports[3] = {0x30, 0xB1, 0xB9};
    for (int i = 0; i < 3; ++i) {
        if (port == data_ports[i] || port == data_ports[i] + 2) {
            *data = port == data_ports[i];
            return &m().usarts[i];
        }
    }
    return nullptr;
}

// Each UART covers eight ports: 0x2FB is register 3 of uarts[1]. On nullptr *reg is left as it
// was.
uart8250* ibm_uart_at(uint16_t port, uint16_t* reg)
{
    static const uint16_t bases[2] = {0x3F8, 0x2F8};
    for (int i = 0; i < 2; ++i) {
        if (port >= bases[i] && port < bases[i] + 8) {
            *reg = static_cast<uint16_t>(port - bases[i]);
            return &m().uarts[i];
        }
    }
    return nullptr;
}

// Decodes by family; a port that no model claims, and every port of a bare board, falls through to
// its plain value.
uint8_t bus_read(uint16_t port)
{
    machine_state& s = m();
    if (s.kind == family::pc98) {
        bool data = false;
        if (usart8251* u = pc98_usart_at(port, &data))
            return data ? u->read_data() : u->status();
        // The comparison is the index: false picks the master, true the slave.
        if (port == 0x00 || port == 0x08)
            return s.pics[port == 0x08].read_command();
        if (port == 0x02 || port == 0x0A)
            return s.pics[port == 0x0A].imr;
    } else if (s.kind == family::ibm) {
        uint16_t reg = 0;
        if (uart8250* u = ibm_uart_at(port, &reg))
            return u->read(reg);
        if (port == 0x20)
            return s.pics[0].read_command();
        if (port == 0x21)
            return s.pics[0].imr;
    }
    return plain_port(port);
}

// A write that no model claims has no effect here beyond the record its caller made.
void bus_write(uint16_t port, uint8_t value)
{
    machine_state& s = m();
    if (s.kind == family::pc98) {
        bool data = false;
        if (usart8251* u = pc98_usart_at(port, &data)) {
            if (data)
                u->write_data(value);
            else
                u->write_control(value);
        } else if (port == 0x00 || port == 0x08) {
            s.pics[port == 0x08].write_command(value);
        } else if (port == 0x02 || port == 0x0A) {
            s.pics[port == 0x0A].write_mask(value);
        } else if (port == 0x37 && !(value & 0x80)) {
            // Bits 1-3 choose the port C bit and bit 0 is its new state: 0x01 sets bit 0, 0x00
            // clears it, 0x0B sets bit 5.
            uint8_t bit = static_cast<uint8_t>(1u << ((value >> 1) & 7));
            s.port_c = (value & 1) ? static_cast<uint8_t>(s.port_c | bit)
                                   : static_cast<uint8_t>(s.port_c & ~bit);
        } else if (port == 0x77) {
            s.pit.write_control(value);
        } else if (port == 0x75) {
            s.pit.write_count(value);
        } else if (port == 0xB0 || port == 0xB2) {
            // Writing sets the channel's interrupt enable, while reading the same port gives the
            // switch value from set_port.
            s.board_ie[port == 0xB2] = (value & 0x01) != 0;
        }
    } else if (s.kind == family::ibm) {
        uint16_t reg = 0;
        if (uart8250* u = ibm_uart_at(port, &reg))
            u->write(reg, value);
        else if (port == 0x20)
            s.pics[0].write_command(value);
        else if (port == 0x21)
            s.pics[0].write_mask(value);
    }
}

// Segment times 16 plus offset: 0040:0002 is 0x402.
uint32_t linear(uint16_t segment, uint16_t offset)
{
    return (static_cast<uint32_t>(segment) << 4) + offset;
}

plat_regs unchanged(uint16_t ax, uint16_t bx, uint16_t dx)
{
    plat_regs r{};
    r.ax = ax;
    r.bx = bx;
    r.dx = dx;
    r.carry = 1;
    return r;
}

}  // namespace

namespace detail {
// Samples the lines and delivers at once when called between accesses. Within a port access or a
// tick it does nothing, as the tick that ends either one delivers.
void changed() { serve_interrupts(); }
}  // namespace detail

// The chips are assigned anew in place: references to them stay valid, but a peer or char_time set
// earlier is lost and must be set again after the reset.
void reset(family kind)
{
    machine_state& s = m();
    s.kind = kind;
    s.log.clear();
    s.plain.clear();
    std::fill(s.memory.begin(), s.memory.end(), 0);
    s.answers = services{};
    s.answers.dosv_font = unchanged(0x5000, 0x0100, 0x1010);
    s.answers.dbcs_table = unchanged(0x6300, 0, 0);
    s.answers.ax_video = unchanged(0x5001, 0, 0);
    s.answers.j3100_video = unchanged(0x8800, 0, 0);
    for (auto& u : s.usarts)
        u = usart8251{};
    for (auto& u : s.uarts)
        u = uart8250{};
    s.pics[0] = pic8259{};
    s.pics[1] = pic8259{};
    // The model's default base is the master's, so the slave needs its own to keep the vectors
    // apart.
    s.pics[1].base_vector = 0x10;
    s.pics[0].imr = kind == family::pc98 ? 0x7F : 0xFF;
    s.pit = pit_counter2{};
    s.port_c = 0;
    s.board_ie[0] = s.board_ie[1] = false;
    // Each vector gets its own address outside entry_segment, so an interrupt counts as stray
    // until an entry is installed. Vector 0x0C holds F000:1030.
    for (int i = 0; i < 256; ++i) {
        s.vec_segment[i] = 0xF000;
        s.vec_offset[i] = static_cast<uint16_t>(0x1000 + 4 * i);
    }
    s.entries.clear();
    s.cpu_if = true;
    s.in_tick = false;
    s.busy = 0;
    s.served = s.strays = 0;
    if (kind == family::ibm) {
        // The BIOS data area lists the serial port addresses from 0040:0000; this has to follow
        // the clearing of memory.
        poke_word(0x40, 0x00, 0x3F8);
        poke_word(0x40, 0x02, 0x2F8);
    }
}

family machine() { return m().kind; }

// This is the live record: it grows with later accesses and clear_accesses empties it, whereas
// writes() returns a copy.
const std::vector<access>& accesses() { return m().log; }

std::vector<access> writes()
{
    std::vector<access> out;
    for (const access& a : m().log)
        if (a.kind == 'o')
            out.push_back(a);
    return out;
}

void clear_accesses() { m().log.clear(); }

// Seen only where no model answers the port. For the board switch ports it also moves the
// interrupt route, from the next sampling of the lines on.
void set_port(uint16_t port, uint8_t value) { m().plain[port] = value; }

void poke_byte(uint16_t segment, uint16_t offset, uint8_t value)
{
    m().memory[linear(segment, offset)] = value;
}

void poke_word(uint16_t segment, uint16_t offset, uint16_t value)
{
    poke_byte(segment, offset, static_cast<uint8_t>(value));
    // Low byte first; the offset wraps within the segment, so a word at offset 0xFFFF has its high
    // byte at offset 0.
    poke_byte(segment, static_cast<uint16_t>(offset + 1), static_cast<uint8_t>(value >> 8));
}

void poke_dword(uint16_t segment, uint16_t offset, uint32_t value)
{
    poke_word(segment, offset, static_cast<uint16_t>(value));
    poke_word(segment, static_cast<uint16_t>(offset + 2), static_cast<uint16_t>(value >> 16));
}

services& bios() { return m().answers; }

// An index outside the family's array throws std::out_of_range; a bare board gets the USARTs.
serial& line(int index)
{
    if (m().kind == family::ibm)
        return m().uarts.at(index);
    return m().usarts.at(index);
}

usart8251& usart(int index) { return m().usarts.at(index); }
uart8250& uart(int index) { return m().uarts.at(index); }
uint8_t port_c() { return m().port_c; }
// The index must be 0 or 1 and is not checked; board channel 0 is usart(1).
bool board_irq_enabled(int board_channel) { return m().board_ie[board_channel]; }
pic8259& pic(int which) { return m().pics.at(which); }
pit_counter2& pit() { return m().pit; }
bool interrupts_on() { return m().cpu_if; }

void vector(uint8_t number, uint16_t* segment, uint16_t* offset)
{
    *segment = m().vec_segment[number];
    *offset = m().vec_offset[number];
}

bool vector_is_installed(uint8_t number)
{
    return m().vec_segment[number] == entry_segment && m().vec_offset[number] < m().entries.size();
}

uint32_t interrupts_served() { return m().served; }
uint32_t stray_interrupts() { return m().strays; }

// Interrupts are delivered after each unit. Port accesses made by the entries pass units of their
// own, so more than `units` may go by.
void advance(uint32_t units)
{
    for (uint32_t i = 0; i < units; ++i)
        tick();
}

}  // namespace sim

// ---- platform/hw.h served by the simulated machine ----------------------

using sim::m;

// The access is finished and recorded before time moves, so an entry run by the tick is recorded
// after it and cannot change the value returned.
uint8_t plat_port_in(uint16_t port)
{
    ++m().busy;
    uint8_t v = sim::bus_read(port);
    m().log.push_back({'i', port, v});
    --m().busy;
    sim::tick();
    return v;
}

void plat_port_out(uint16_t port, uint8_t value)
{
    ++m().busy;
    m().log.push_back({'o', port, value});
    sim::bus_write(port, value);
    // Must drop before the tick, or the interrupts this write raised would not be delivered by it.
    --m().busy;
    sim::tick();
}

// Two byte reads, low port first, but one record and one unit of time.
uint16_t plat_port_in_word(uint16_t port)
{
    ++m().busy;
    uint16_t v = static_cast<uint16_t>(sim::bus_read(port) |
                                       (sim::bus_read(static_cast<uint16_t>(port + 1)) << 8));
    m().log.push_back({'w', port, v});
    --m().busy;
    sim::tick();
    return v;
}

uint16_t plat_irq_save_disable(void)
{
    // 0x0200 is the interrupt flag's place in the processor's flags word. Returning the old state
    // lets save and restore pairs nest.
    uint16_t flags = m().cpu_if ? 0x0200 : 0;
    m().cpu_if = false;
    return flags;
}

void plat_irq_restore(uint16_t flags)
{
    m().cpu_if = (flags & 0x0200) != 0;
    // Requests latched while the flag was off run here, before the caller goes on.
    sim::serve_interrupts();
}

void plat_irq_enable(void)
{
    m().cpu_if = true;
    sim::serve_interrupts();
}

void plat_irq_disable(void) { m().cpu_if = false; }

void plat_vector_get(uint8_t vector, uint16_t* segment, uint16_t* offset)
{
    sim::vector(vector, segment, offset);
}

// Putting back a pair read with plat_vector_get also restores an installed entry, since the pair
// holds its index.
void plat_vector_set(uint8_t vector, uint16_t segment, uint16_t offset)
{
    m().vec_segment[vector] = segment;
    m().vec_offset[vector] = offset;
}

// An entry already in the list keeps its index, so repeated installs do not lengthen it. The first
// one after a reset is stored as 5EED:0000.
void plat_vector_install(uint8_t vector, plat_service_entry entry)
{
    auto& entries = m().entries;
    uint16_t index = 0;
    while (index < entries.size() && entries[index] != entry)
        ++index;
    if (index == entries.size())
        entries.push_back(entry);
    plat_vector_set(vector, sim::entry_segment, index);
}

uint8_t plat_peek_byte(uint16_t segment, uint16_t offset)
{
    return m().memory[sim::linear(segment, offset)];
}

// Mirrors poke_word: low byte first, with the offset wrapping within the segment.
uint16_t plat_peek_word(uint16_t segment, uint16_t offset)
{
    return static_cast<uint16_t>(plat_peek_byte(segment, offset) |
                                 (plat_peek_byte(segment, static_cast<uint16_t>(offset + 1)) << 8));
}

void plat_dosv_font_query(plat_regs* out)
{
    ++m().answers.calls;
    *out = m().answers.dosv_font;
}

void plat_dos_dbcs_table(plat_regs* out)
{
    ++m().answers.calls;
    *out = m().answers.dbcs_table;
}

void plat_ax_video_query(plat_regs* out)
{
    ++m().answers.calls;
    *out = m().answers.ax_video;
}

void plat_j3100_video_query(plat_regs* out)
{
    ++m().answers.calls;
    *out = m().answers.j3100_video;
}

void plat_pc98_calendar_read(uint8_t date[6])
{
    ++m().answers.calls;
    // Calendar reads count here as well as among all service calls.
    ++m().answers.calendar_reads;
    std::memcpy(date, m().answers.calendar, 6);
}
