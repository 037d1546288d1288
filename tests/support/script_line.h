// A scripted serial line for unit tests of the transfer code.
//
// line_open_host installs it (line start-up reaches it on the host row of
// the machine table), or a test calls script::open directly. Bytes the code
// sends collect in tx(); bytes pushed into rx() are what the peer sent. A
// peer hook runs on every line operation, so a test can answer frames as
// they complete.
#pragma once

#include <stdint.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

struct line_config;

namespace script {

struct state {
    std::deque<uint8_t> rx;             // waiting to be read by korta
    std::vector<uint8_t> tx;            // everything korta sent
    std::function<void()> peer;         // runs on every line operation
    std::function<bool(uint8_t)> accept;  // putc takes the byte when true (default: always)
    std::function<void(uint8_t)> took;    // called with each byte getc takes from rx
    int16_t status = 0;                 // what line_status answers
    int tx_busy_polls = 0;              // line_tx_busy answers 1 this many times after a putc
    int16_t open_result = 0;            // what line_open_host answers
    int opens = 0;                      // successful opens
    std::vector<int16_t> closes;        // keep_dtr of each close
    std::vector<line_config> configs;   // the configuration of each open
    std::vector<int16_t> channels;      // the channel of each open
    bool keep_rx_on_open = false;       // an open empties rx unless set
    int busy_left = 0;
};

// Puts the line back to its start and installs its operations.
void reset();
state& line();

// Installs the scripted operations into line_ops (as an open would).
void open();

void push_rx(const std::string& bytes);
void push_rx(std::initializer_list<uint8_t> bytes);
std::string tx_string();

}  // namespace script
