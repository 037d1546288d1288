// ncsim's help: every option with one line on it, the line's options for
// every role and each role's own, and the commands read from standard input.
#include <stdio.h>
#include <string.h>

#include "sim_internal.h"

namespace {

// Prints the help text from two tables, one of command-line options and one of standard-input
// commands. Each row names the roles it belongs to, and an empty list marks a row of the line
// itself. sim_print_line_help prints the line's rows under a usage heading, and
// sim_print_role_help prints those of one role; both go through print_lines, which picks the rows
// with has_role. The tables are constant and nothing is kept between calls, so the two can be
// called in either order and repeatedly.
struct option_line {
    const char* roles;  // the roles that read it, blank-separated; "" for the line's own
    const char* word;   // the option and its argument
    const char* text;
};

// Rows print in table order, so keep the rows of a role in the order a reader should see them; the
// three tape rows on pauses run on as one sentence and must stay together. The table is text only:
// an option is not accepted because it stands here, and the defaults quoted are copies. Those of
// the tape role, such as 20 for --leader and 300 for --quiet, are set in run_tape and have to be
// changed in both places.
const option_line options[] = {
    {"", "--role NAME", "the controller to play (default controller; --list-roles)"},
    {"", "--device PATH", "open a real serial device instead of a new pseudo-terminal"},
    {"", "--speed BPS", "line speed, 75 to 115200 (default 9600)"},
    {"", "--format 8N2", "data bits, parity N/E/O/M/S, stop bits 1, 1.5 or 2 (default 8N2)"},
    {"", "--flow KIND", "the controller's flow control: none, dc, dc93 or rts (default none)"},
    {"", "--buffer N", "the controller's receive buffer in characters (default 256)"},
    {"", "--high N", "stop korta when the buffer holds N (default 3/4 of --buffer)"},
    {"", "--low N", "release korta when the buffer is down to N (default 1/4 of --buffer)"},
    {"", "--obey", "take korta's DC1/DC3 as flow codes and stop sending on DC3"},
    {"", "--no-wait-dc1", "with --obey: send before korta's first DC1"},
    {"", "--no-start-dc1", "do not send the starting DC1 when korta opens its end"},
    {"", "--start-delay MS", "on a real device: wait MS before the starting DC1 (default 0)"},
    {"", "--store FILE", "write every byte korta sends into FILE"},
    {"", "--trace", "write each byte and its time to standard error"},
    {"", "--spin", "never sleep: a measuring reader whose own wake-ups cannot come late"},
    {"", "--no-stdin", "read no commands from standard input"},
    {"", "--list-roles", "list the roles and end"},
    {"", "--help [ROLE]", "this text, or one role's options, and end"},

    {"controller", "--send-hex HEX", "step: send bytes written in hexadecimal (\"11 0d0a\")"},
    {"controller", "--send-text TEXT", "step: send text (\\r \\n \\t \\\\ \\xNN)"},
    {"controller", "--send-file PATH", "step: send a file's bytes"},
    {"controller", "--burst-hex HEX", "step: write bytes at once, unpaced and not held"},
    {"controller", "--delay MS", "step: go on taking data for MS"},
    {"controller", "--wait-open", "step: wait until korta has opened its end"},
    {"controller", "--wait-closed", "step: wait until korta has closed its end"},
    {"controller", "--wait-rx N", "step: wait until N bytes have come from korta in all"},
    {"controller", "--wait-text TEXT", "step: wait until the received text holds TEXT"},
    {"controller", "--dc1", "step: release korta (DC1, or RTS on)"},
    {"controller", "--dc3", "step: stop korta (DC3, or RTS off)"},
    {"controller", "--step-timeout MS", "a wait step fails after MS, exit code 3 (default 10000)"},
    {"controller", "--drain-cps N", "take N characters a second (0 at once, -1 none; default 0)"},
    {"controller", "--duration MS", "after the steps, run MS and end"},
    {"controller", "--exit-on-close", "after the steps, end when korta closes its end"},

    {"tape", "--wait-open", "step: wait until korta has opened its end"},
    {"tape", "--read", "step: read one program korta sends, to its closing % and --quiet"},
    {"tape", "--request", "step: send DC1 (a waiting server's cue to send), then --read"},
    {"tape", "--punch FILE", "step: punch FILE between % lines and --leader NULs"},
    {"tape", "--wait-reopen", "step: wait until korta has closed its end and opened it again"},
    {"tape", "--wait-closed", "step: wait until korta has closed its end"},
    {"tape", "--wait-flushes N", "step: wait until korta has flushed its input N times in all"},
    {"tape", "--delay MS", "step: let the line run for MS"},
    {"tape", "--code CODE", "iso, eia, ascii or auto for the steps after it (auto reads any)"},
    {"tape", "--leader N", "NULs of blank tape before and after a punched program (default 20)"},
    {"tape", "--pause-every N", "stop taking bytes after every N bytes read ..."},
    {"tape", "--pause-ms MS", "... for MS, so that flow control stops korta"},
    {"tape", "--pause-after-stop MS", "... or until the buffer has stopped korta and MS more"},
    {"tape", "--break-after N", "during a read, punch % after N bytes (the controller breaks off)"},
    {"tape", "--text FILE", "append the decoded text of every read to FILE"},
    {"tape", "--quiet MS", "silence that ends a read after its closing % (default 300)"},
    {"tape", "--read-timeout MS", "a step fails after MS, exit code 3 (default 20000)"},
    {"tape", "--unpaced", "punch as fast as the line takes it, no character timing or flow"},

    {"proto-a-peer proto-a-host", "--store-dir DIR",
     "where files from korta are stored (default .)"},
    {"proto-a-peer proto-a-host", "--serve-dir DIR", "where files for korta are read (default .)"},
    {"proto-a-peer proto-a-host", "--serve-default NAME",
     "the file a request without a name gets (default KORTAGET.DAT)"},
    {"proto-a-peer proto-a-host", "--block N", "bytes a DAT frame, 1 to 4090 (default 1000)"},
    {"proto-a-peer proto-a-host", "--fault KIND@N",
     "spoil frame N: bad-check stray gap silence rty wat token:XYZ"},
    {"proto-a-host", "--send TOKEN[:DATA]", "step: send a frame and note korta's answer"},
    {"proto-a-host", "--send-hex HEX", "step: send raw bytes and note korta's answer"},
    {"proto-a-host", "--gtd NAME", "step: fetch NAME from korta into --store-dir"},
    {"proto-a-host", "--rtd NAME", "step: deliver NAME from --serve-dir to korta"},
    {"proto-a-host", "--delay MS", "step: let the line run for MS"},
    {"proto-a-host", "--rty-delay MS", "wait before answering korta's RTY or SYN (default 500)"},
    {"proto-a-host", "--step-timeout MS", "a step gives up after MS (default 20000)"},
};

// These rows have the same form as the options so that print_lines serves both tables. The fault
// command is the one pa_link adds to the line in its constructor, which is why it is listed for
// the two proto-a roles and not for the line.
const option_line commands[] = {
    {"", "send-hex HEX", "queue bytes written in hexadecimal"},
    {"", "send-text TEXT", "queue text"},
    {"", "send-file PATH", "queue a file's bytes"},
    {"", "dc1, dc3", "release or stop korta at once"},
    {"", "stats", "print the counters so far"},
    {"", "quit", "end the role"},
    {"controller", "drain N", "take N characters a second from now on"},
    {"proto-a-peer proto-a-host", "fault KIND", "spoil the next frame sent"},
};

// Finds role as a whole word in the blank-separated list. role must not be empty: the search would
// then advance by nothing and might not end, so print_lines handles "" itself.
bool has_role(const char* roles, const char* role)
{
    size_t len = strlen(role);
    // A hit that is only part of a word is stepped over and the search goes on. With "proto-a" in
    // "proto-a-peer proto-a-host" both hits are followed by '-', so the answer is false;
    // "proto-a-host" is found at offset 13, after the blank.
    for (const char* at = roles; (at = strstr(at, role)) != nullptr; at += len) {
        // The test for the start of the list comes first, so that at[-1] is not read ahead of the
        // string.
        bool starts = at == roles || at[-1] == ' ';
        if (starts && (at[len] == ' ' || at[len] == '\0'))
            return true;
    }
    return false;
}

void print_lines(const option_line* lines, size_t count, const char* role)
{
    // An empty role selects the rows with an empty list. For a named role those rows drop out,
    // since no name is found in an empty list.
    for (size_t i = 0; i < count; ++i)
        if (role[0] == '\0' ? lines[i].roles[0] == '\0' : has_role(lines[i].roles, role))
            printf("  %-22s %s\n", lines[i].word, lines[i].text);
}

}  // namespace

void sim_print_line_help()
{
    printf("usage: ncsim [--role NAME] [line options] [role steps and options]\n"
           "ncsim plays an NC controller on a new pseudo-terminal (or --device) and\n"
           "prints its path first; steps run in command-line order.\n\n"
           "line options:\n");
    // The count is worked out here, where the array's size is still known; print_lines gets only a
    // pointer. A new row therefore needs no other change.
    print_lines(options, sizeof options / sizeof options[0], "");
    printf("\ncommands on standard input, one a line:\n");
    print_lines(commands, sizeof commands / sizeof commands[0], "");
}

// role must be spelled as in the tables: an unknown name prints the heading alone, and an empty
// one would list the line's rows under it. The heading starts with a blank line to set it off from
// whatever was printed before.
void sim_print_role_help(const char* role, const char* summary)
{
    printf("\nrole %s: %s\n", role, summary);
    print_lines(options, sizeof options / sizeof options[0], role);
    // A role's commands follow its options without a heading of their own. The tape role has no
    // rows in this table, so nothing is added for it.
    print_lines(commands, sizeof commands / sizeof commands[0], role);
}
