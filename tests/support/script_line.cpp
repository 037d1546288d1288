/*
 * Connects the line operations to one static state, so that a test plays the peer. Bytes are read
 * from rx and sent ones gather in tx, while tick gives the peer hook its turn before a read, a
 * write, a count or a busy check. The operations must be installed by reset, open or
 * line_open_host before use.
 */
#include "script_line.h"

#include "frame/run_config.h"
#include "line/line.h"

namespace script {
namespace {

state& st()
{
    static state s;
    return s;
}

void tick()
{
    if (st().peer)
        st().peer();
}

int16_t s_getc(int16_t)
{
    // The peer runs before the empty check, so an answer it pushes now is read by this call.
    tick();
    if (st().rx.empty())
        return -1;
    uint8_t b = st().rx.front();
    st().rx.pop_front();
    if (st().took)
        st().took(b);
    return b;
}

int16_t s_putc(int16_t, uint8_t byte)
{
    tick();
    // A refused byte is not recorded and leaves the busy count alone.
    if (st().accept && !st().accept(byte))
        return -1;
    st().tx.push_back(byte);
    st().busy_left = st().tx_busy_polls;
    return 0;
}

int16_t s_rx_count(int16_t)
{
    tick();
    // The cap keeps the count within int16_t; 40000 waiting bytes would otherwise turn negative.
    return static_cast<int16_t>(st().rx.size() > 4096 ? 4096 : st().rx.size());
}

int16_t s_tx_busy(int16_t)
{
    tick();
    if (st().busy_left > 0) {
        --st().busy_left;
        return 1;
    }
    return 0;
}

int16_t s_status(int16_t) { return st().status; }

void s_close(int16_t, int16_t keep_dtr) { st().closes.push_back(keep_dtr); }

}  // namespace

void reset()
{
    st() = state();
    open();
}

state& line() { return st(); }

void open()
{
    line_ops = line_operations{s_getc, s_putc, s_rx_count, s_tx_busy, s_status, s_close};
}

void push_rx(const std::string& bytes)
{
    for (unsigned char c : bytes)
        st().rx.push_back(c);
}

void push_rx(std::initializer_list<uint8_t> bytes)
{
    for (uint8_t b : bytes)
        st().rx.push_back(b);
}

std::string tx_string() { return std::string(st().tx.begin(), st().tx.end()); }

}  // namespace script

int16_t line_open_host(int16_t channel, line_config* config)
{
    auto& s = script::line();
    // A failed open leaves the config, the records and rx untouched.
    if (s.open_result != 0)
        return s.open_result;
    // Changes the caller's config before it is copied, so configs records 2 as well.
    if (config->flow == 3)
        config->flow = 2;
    s.configs.push_back(*config);
    s.channels.push_back(channel);
    ++s.opens;
    if (!s.keep_rx_on_open)
        s.rx.clear();
    script::open();
    return 0;
}

const char* line_host_device(void) { return "/dev/script"; }
void line_host_set_device(const char*) {}
