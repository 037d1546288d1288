// The PROTOCOL-A side of ncsim: frames on the simulated line, and the
// faults a test can ask for.
//
// A frame is two hexadecimal check digits (the 8-bit sum from the token up
// to and including ETX), a three-letter token, a data field and ETX (0x03).
// DAT data carries even parity in bit 7; the link strips it on reading.
//
// Faults (--fault KIND@N, repeatable) act on the N-th frame this side sends
// (counted from 1 over the whole run, re-sends included):
//   bad-check   the check field is wrong
//   stray       a byte 'x' goes ahead of the frame
//   gap         the frame stops for 1.5 s after its third byte
//   silence     the frame is not sent at all
//   rty         RTY goes out in its place
//   wat         WAT goes out in its place
//   token:XYZ   a frame of token XYZ (no data) goes out in its place
// The standard-input command "fault KIND" gives the next frame a fault.
// A frame replaced by another (rty, wat, token:, silence) counts as not sent:
// the role sends it again when korta asks the next time.
#pragma once

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "sim_line.h"

struct pa_frame {
    std::string token;
    std::string data;  // parity stripped for DAT
    bool check_ok = false;
};

class pa_link {
public:
    // Reads the --fault options of args.
    pa_link(sim_line& line, const sim_args& args);

    // Reads one frame: 1 when one arrived, 0 when none began within
    // timeout_ms, -1 when ncsim is stopping. A frame that stalls for more
    // than two seconds is dropped (counted as a bad frame).
    int read(pa_frame* frame, int timeout_ms);

    // Sends a frame (parity added to DAT data), applying a fault if one is
    // due. Returns true when the frame went out as asked, false when a fault
    // replaced it or ncsim is stopping.
    bool send(const std::string& token, const std::string& data = "");

    // Sends the last frame again, as it was meant, without fault.
    void resend_last();

    // Adds the token lists and counts to the summary.
    void summarize();

    sim_line& line() { return line_; }

private:
    std::string build(const std::string& token, const std::string& data) const;
    bool send_bytes(const std::string& bytes);

    sim_line& line_;
    std::map<long, std::string> faults_;
    long sent_count_ = 0;
    std::string last_token_, last_data_;
    std::vector<std::string> korta_tokens_, own_tokens_;
    long bad_frames_ = 0;
};

// Strips bit 7 of every byte.
std::string pa_strip(const std::string& data);

// A file name reduced to its last component (no directory of korta's can
// reach outside the role's directory).
std::string pa_base_name(const std::string& name);

// Reads a file; returns false when it cannot be read.
bool pa_read_file(const std::string& path, std::string* bytes);

// Writes a file; returns false when it cannot be written.
bool pa_write_file(const std::string& path, const std::string& bytes);
