// What crossed the scripted line in a fuzz run, in order: each byte korta
// took from the line (with the piece of the peer's input it came in), each
// open of the line and the bytes it discarded, each frame korta sent (a
// protocol A frame, up to its ETX), and marks a target sets for events of
// its own.
// The targets' oracles read their models from it: only what korta took
// can be in what it stored, and the peer's bytes are cut into the frames
// the peer meant by the pieces they came in.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace line_log {

struct event {
    enum kind { took, dropped, opened, sent, marked } what;
    uint8_t byte;       // took, dropped
    size_t piece;       // took, dropped: the piece it came in, from 1
    std::string frame;  // sent
    int mark;           // marked: the target's own event
};

// Starts a log over the line's peer hook as it is now (the feeder set
// first): everything the line does from here on is logged. frames: cut
// what korta sends into protocol A frames.
void start(bool frames);

// Notes an event of the target's own at this point of the log.
void mark(int what);

// Notes the bytes put on the line outside the peer hook, as a piece.
void note_pushed();

const std::vector<event>& events();

}  // namespace line_log
