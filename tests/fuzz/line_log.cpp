/*
 * Keeps an ordered log of a scripted run by polling the line and comparing it with what was seen
 * last. start() wraps the line's peer hook in a tick before and after, and has took() called for
 * bytes taken; mark() and events() tick first too, so the log is current. The shared state mirrors
 * the receive queue, adding the piece each byte came in.
 */
#include "line_log.h"

#include <stdio.h>
#include <stdlib.h>

#include <deque>
#include <utility>

#include "script_line.h"

namespace line_log {
namespace {

struct log_state {
    std::vector<event> events;
    std::deque<std::pair<uint8_t, size_t>> waiting;  // rx as pushed: byte, piece
    size_t pieces = 0;
    int opens_seen = 0;
    size_t tx_seen = 0;
    std::string frame;
    bool frames = false;
};

log_state state;

// An open of the line discards what was waiting (script line's open).
void note_opens()
{
    script::state& line = script::line();
    if (line.opens == state.opens_seen)
        return;
    state.opens_seen = line.opens;
    state.events.push_back({event::opened, 0, 0, {}, 0});
    for (const auto& [byte, piece] : state.waiting)
        state.events.push_back({event::dropped, byte, piece, {}, 0});
    state.waiting.clear();
}

void note_sent()
{
    script::state& line = script::line();
    for (; state.tx_seen < line.tx.size(); ++state.tx_seen) {
        if (!state.frames)
            continue;
        state.frame += static_cast<char>(line.tx[state.tx_seen]);
        if (line.tx[state.tx_seen] == 0x03) {
            state.events.push_back({event::sent, 0, 0, state.frame, 0});
            state.frame.clear();
        }
    }
}

void tick()
{
    // Opens go first: note_pushed() compares queue lengths, which means nothing while discarded
    // bytes are still in waiting.
    note_opens();
    note_sent();
    note_pushed();
}

void took(uint8_t byte)
{
    if (state.waiting.empty() || state.waiting.front().first != byte) {
        fprintf(stderr, "line log: a byte taken that was not put on the line\n");
        abort();
    }
    state.events.push_back({event::took, byte, state.waiting.front().second, {}, 0});
    state.waiting.pop_front();
}

}  // namespace

void start(bool frames)
{
    state = log_state();
    state.frames = frames;
    script::state& line = script::line();
    state.opens_seen = line.opens;
    auto inner = line.peer;
    line.peer = [inner] {
        tick();
        if (inner)
            inner();
        // Gives what the inner hook pushed its piece number now, since took() aborts on a byte
        // that is not in waiting.
        tick();
    };
    line.took = took;
}

void note_pushed()
{
    note_opens();
    const std::deque<uint8_t>& rx = script::line().rx;
    if (rx.size() <= state.waiting.size())
        return;
    ++state.pieces;
    // Only the tail is new: with 2 bytes waiting and 5 in rx, indexes 2 to 4 become one piece.
    for (size_t i = state.waiting.size(); i < rx.size(); ++i)
        state.waiting.emplace_back(rx[i], state.pieces);
}

void mark(int what)
{
    tick();
    state.events.push_back({event::marked, 0, 0, {}, what});
}

const std::vector<event>& events()
{
    tick();
    return state.events;
}

}  // namespace line_log
