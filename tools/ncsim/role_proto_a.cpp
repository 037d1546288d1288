// Two PROTOCOL-A roles.
//
// proto-a-peer: the controller for korta's active modes (-g, -G, -R). It
// answers SYN and RDY in kind, takes the file korta announces with RTD
// (GTD for each block, stored under --store-dir when EOD comes), and serves
// the file korta asks for with GTD from --serve-dir (--serve-default when
// the request names none) in DAT blocks of --block bytes, then EOD. RTY
// gets the last frame again.
//
// proto-a-host: the controller that drives korta's server (-S) by steps in
// command-line order, after korta's first SYN:
//   --send TOKEN[:DATA]   sends a frame and notes the answer
//   --send-hex HEX        sends raw bytes and notes the answer
//   --gtd NAME            fetches NAME (stored under --store-dir)
//   --rtd NAME            delivers NAME from --serve-dir (the name up to a
//                         blank), --block bytes a DAT frame
//   --delay MS
// An RTY from korta gets the last frame again after --rty-delay (500 ms),
// so that it survives korta's line restart; after a SYN from korta the host
// waits as long before its next frame.
//
// Both take --fault KIND@N (role_proto_a.h). Summary lines: pa_korta_frames,
// pa_sent_frames, pa_bad_frames, pa_stored (name:bytes, or name:cut for a
// file korta broke off); for the peer pa_file_ms (RTD to EOD of each stored
// file); for the host pa_answers, pa_results and pa_step_ms (each --gtd and
// --rtd step).
#include <stdio.h>
#include <time.h>

#include <string>
#include <vector>

#include "role_proto_a.h"
#include "sim_line.h"

namespace {

long now_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::string joined(const std::vector<std::string>& items)
{
    std::string out;
    for (const std::string& s : items)
        out += (out.empty() ? "" : " ") + s;
    return out;
}

// A file taken in from korta, block by block; a block counts once the
// role has acknowledged it with GTD.
struct intake {
    bool active = false;
    std::string name, data, pending;
    long started_ms = 0;
};

// A file given out to korta, block by block.
struct outlet {
    bool active = false;
    std::string data;
    size_t next = 0;      // first byte not yet acknowledged
    size_t in_flight = 0; // bytes of the DAT frame korta has not acknowledged
};

struct roles_state {
    std::string store_dir, serve_dir, serve_default;
    size_t block = 1000;
    std::vector<std::string> stored;
    std::vector<std::string> file_ms;  // from the request to the end of each stored file
};

void store(roles_state& st, intake& in)
{
    std::string path = st.store_dir + "/" + pa_base_name(in.name.empty() ? "NONAME" : in.name);
    if (!pa_write_file(path, in.data))
        fprintf(stderr, "ncsim: cannot store %s\n", path.c_str());
    st.stored.push_back(pa_base_name(in.name) + ":" + std::to_string(in.data.size()));
    st.file_ms.push_back(std::to_string(now_ms() - in.started_ms));
    in = intake();
}

// Sends the next block of out, or EOD when it is exhausted.
void give_block(pa_link& link, roles_state& st, outlet& out)
{
    out.next += out.in_flight;
    out.in_flight = 0;
    if (out.next >= out.data.size()) {
        if (link.send("EOD"))
            out.active = false;
        return;
    }
    std::string piece = out.data.substr(out.next, st.block);
    if (link.send("DAT", piece))
        out.in_flight = piece.size();
}

bool open_outlet(roles_state& st, const std::string& name, outlet* out)
{
    std::string file = name.empty() ? st.serve_default : pa_base_name(name);
    std::string bytes;
    if (!pa_read_file(st.serve_dir + "/" + file, &bytes))
        return false;
    *out = outlet();
    out->active = true;
    for (char c : bytes)
        if (c != '\r')
            out->data.push_back(c);
    return true;
}

void read_options(const sim_args& args, roles_state* st)
{
    st->store_dir = args.get("store-dir", ".");
    st->serve_dir = args.get("serve-dir", ".");
    st->serve_default = args.get("serve-default", "KORTAGET.DAT");
    long block = args.number("block", 1000);
    st->block = block < 1 ? 1 : block > 4090 ? 4090 : static_cast<size_t>(block);
}

int run_peer(sim_line& line, const sim_args& args)
{
    roles_state st;
    read_options(args, &st);
    pa_link link(line, args);
    intake in;
    outlet out;
    line.wait_open(10000);
    for (;;) {
        pa_frame f;
        int got = link.read(&f, 500);
        if (got < 0)
            break;
        if (got == 0)
            continue;
        if (f.token == "SYN" || f.token == "RDY") {
            if (in.active)
                st.stored.push_back(pa_base_name(in.name) + ":cut");
            in = intake();
            out = outlet();
            link.send(f.token);
        } else if (f.token == "RTD") {
            in = intake();
            in.active = true;
            in.name = f.data;
            in.started_ms = now_ms();
            link.send("GTD");
        } else if (f.token == "DAT" && in.active) {
            in.pending = f.data;
            if (link.send("GTD"))
                in.data += in.pending;
        } else if (f.token == "EOD" && in.active) {
            store(st, in);
        } else if (f.token == "GTD" && out.active) {
            give_block(link, st, out);
        } else if (f.token == "GTD") {
            if (open_outlet(st, f.data, &out))
                give_block(link, st, out);
            else
                link.send("RST");
        } else if (f.token == "RTY") {
            link.resend_last();
        }
    }
    link.summarize();
    line.summary_add("pa_stored", joined(st.stored));
    line.summary_add("pa_file_ms", joined(st.file_ms));
    return 0;
}

// ---- the host of korta's server -------------------------------------------

struct host {
    sim_line* line;
    pa_link* link;
    roles_state st;
    long rty_delay_ms = 500;
    long step_timeout_ms = 20000;
    std::vector<std::string> answers, results, step_ms;
};

// Reads korta's next frame, answering RTY with the last frame. Returns
// false when none came within the step timeout. korta's server restarts its
// line right after the SYN it gives a bad frame, so after a SYN the host
// waits before it sends again.
bool next_frame(host& h, pa_frame* f)
{
    for (;;) {
        if (h.link->read(f, static_cast<int>(h.step_timeout_ms)) != 1)
            return false;
        if (f->token == "SYN")
            h.line->idle(static_cast<int>(h.rty_delay_ms));
        if (f->token != "RTY")
            return true;
        h.line->idle(static_cast<int>(h.rty_delay_ms));
        h.link->resend_last();
    }
}

std::string fetch(host& h, const std::string& name)
{
    intake in;
    in.active = true;
    in.name = name;
    in.started_ms = now_ms();
    h.link->send("GTD", name);
    for (pa_frame f; next_frame(h, &f);) {
        if (f.token == "DAT") {
            in.pending = f.data;
            if (h.link->send("GTD"))
                in.data += in.pending;
            continue;
        }
        if (f.token == "EOD")
            store(h.st, in);
        return f.token;
    }
    return "TIMEOUT";
}

std::string deliver(host& h, const std::string& name)
{
    outlet out;
    std::string file = name.substr(0, name.find(' '));
    if (!open_outlet(h.st, file, &out))
        return "NOFILE";
    h.link->send("RTD", name);
    for (pa_frame f; next_frame(h, &f);) {
        if (f.token != "GTD")
            return f.token;
        give_block(*h.link, h.st, out);
        if (!out.active) {
            pa_frame end;
            if (!next_frame(h, &end))
                return "TIMEOUT";
            return end.token;
        }
    }
    return "TIMEOUT";
}

std::string answer_of(host& h)
{
    pa_frame f;
    if (!next_frame(h, &f))
        return "TIMEOUT";
    return f.check_ok ? f.token : f.token + "!";
}

int run_host(sim_line& line, const sim_args& args)
{
    host h;
    h.line = &line;
    read_options(args, &h.st);
    h.rty_delay_ms = args.number("rty-delay", 500);
    h.step_timeout_ms = args.number("step-timeout", 20000);
    pa_link link(line, args);
    h.link = &link;
    line.wait_open(10000);
    pa_frame first;
    if (!next_frame(h, &first) || first.token != "SYN")
        h.results.push_back("start:" + (first.token.empty() ? std::string("TIMEOUT") : first.token));
    for (const auto& [key, value] : args.all()) {
        if (line.stop_requested())
            break;
        if (key == "send") {
            size_t colon = value.find(':');
            link.send(value.substr(0, colon), colon == std::string::npos ? "" : value.substr(colon + 1));
            h.answers.push_back(answer_of(h));
        } else if (key == "send-hex") {
            std::string bytes;
            for (size_t i = 0; i + 1 < value.size(); i += 2)
                bytes.push_back(static_cast<char>(std::stoi(value.substr(i, 2), nullptr, 16)));
            line.send(bytes);
            h.answers.push_back(answer_of(h));
        } else if (key == "gtd") {
            long start = now_ms();
            h.results.push_back("GTD " + value + ":" + fetch(h, value));
            h.step_ms.push_back(std::to_string(now_ms() - start));
        } else if (key == "rtd") {
            long start = now_ms();
            h.results.push_back("RTD " + value + ":" + deliver(h, value));
            h.step_ms.push_back(std::to_string(now_ms() - start));
        } else if (key == "delay") {
            line.idle(static_cast<int>(std::stol(value.empty() ? "0" : value)));
        }
    }
    line.summary_add("pa_steps_done", "1");
    printf("steps done\n");  // a test may stop korta now
    fflush(stdout);
    // Whatever korta still sends is noted until ncsim is told to stop.
    for (pa_frame f; link.read(&f, 500) >= 0;) {
    }
    link.summarize();
    line.summary_add("pa_answers", joined(h.answers));
    line.summary_add("pa_results", joined(h.results));
    line.summary_add("pa_stored", joined(h.st.stored));
    line.summary_add("pa_step_ms", joined(h.step_ms));
    return 0;
}

const sim_role_registrar peer_role("proto-a-peer",
                                   "PROTOCOL-A controller for korta's -g, -G and -R", run_peer);
const sim_role_registrar host_role("proto-a-host", "PROTOCOL-A controller that drives korta's -S",
                                   run_host);

}  // namespace
