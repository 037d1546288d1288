// The operator console: typed command lines, "!!", "$$" and the prompts.
#include "frame/console.h"
#include "frame/report.h"
#include "frame/run_config.h"
#include "frame_fixture.h"
#include "line/line.h"

namespace {

using frame_test::exit_code_of;
using frame_test::RETURNED;

// Keys go in through fake::push_keys and are taken by console_poll; the echo and prompts come back
// in fake::screen(), the lines handed to the command interpreter in fake::commands().
class console_test : public frame_test::frame_fixture {
protected:
    // Types text as an operator does: each key arrives at one poll, and the
    // poll after it finds no key.
    void type(const std::string& text)
    {
        // The second poll matters where a key found right after a taken one is dropped: with a
        // single poll for each key, "dir" would arrive there as "dr".
        for (char key : text) {
            fake::push_keys(std::string(1, key));
            console_poll();
            console_poll();
        }
    }
};

TEST_F(console_test, command_lines)
{
    // The screen holds the raw keys, the commands hold the edited line. In "\b'ab\bc'd" the first
    // two keys find nothing to take back, \b removes b, the apostrophe removes c, and "ad" runs.
    // Of 64 x the 63rd completes the line without Enter, so no \r is echoed and the last x starts
    // the next line. "!!x" still repeats the remembered command, and the x is lost.
    struct console_case {
        const char* name;
        std::function<void()> set;
        std::string keys;
        std::string screen;
        std::vector<std::string> commands;
    } cases[] = {
        {"Enter on an empty line only prompts", [] {}, "\r", "\r\n\nKORTAB>", {}},
        {"a command on the B server",
         [] { run_config.b_server = 1; },
         "dir\r",
         "dir\r\n\nKORTABS>",
         {"dir\r"}},
        {"B server without expansion",
         [] {
             run_config.b_server = 1;
             run_config.expand_subprograms = 0;
         },
         "\r",
         "\r\n\nKORTABSN>",
         {}},
        {"A server",
         [] { run_config.a_server = run_config.b_server = 1; },
         "\r",
         "\r\n\nKORTAAS>",
         {}},
        {"A server without expansion",
         [] {
             // Only a_server is set here and the prompt still reads KORTAAS plus N; the case
             // before it shows that a_server wins when both are set.
             run_config.a_server = 1;
             run_config.expand_subprograms = 0;
         },
         "\r",
         "\r\n\nKORTAASN>",
         {}},
        {"send without expansion",
         [] { run_config.expand_subprograms = 0; },
         "\r",
         "\r\n\nKORTABN>",
         {}},
        {"$$ is the first file name, !! repeats it",
         [] { file_names[0] = "PART1.NC"; },
         "copy $$ a:\r!!\r",
         "copy $$ a:\r\n\nKORTAB>!!\r\n\nKORTAB>",
         {"copy PART1.NC a:\r", "copy PART1.NC a:\r"}},
        {"every $$ is replaced, a single $ stays",
         [] { file_names[0] = "P"; },
         "x $$$ $$\r",
         "x $$$ $$\r\n\nKORTAB>",
         {"x P$ P\r"}},
        {"$$ without a file name is empty",
         [] {},
         "type $$.NC\r",
         "type $$.NC\r\n\nKORTAB>",
         {"type .NC\r"}},
        {"!! before any command runs the interpreter", [] {}, "!!\r", "!!\r\n\nKORTAB>", {""}},
        {"!! keeps the remembered command",
         [] {},
         "a\r!!\r!!x\r",
         "a\r\n\nKORTAB>!!\r\n\nKORTAB>!!x\r\n\nKORTAB>",
         {"a\r", "a\r", "a\r"}},
        {"backspace and apostrophe take back a byte",
         [] {},
         "\b'ab\bc'd\r",
         "\b'ab\bc'd\r\n\nKORTAB>",
         {"ad\r"}},
        {"63 bytes complete the line",
         [] {},
         std::string(64, 'x'),
         std::string(63, 'x') + "\n\nKORTAB>x",
         {std::string(63, 'x')}},
    };
    for (const console_case& c : cases) {
        SCOPED_TRACE(c.name);
        // The framework runs SetUp once for the whole test, so it is repeated here: otherwise the
        // remembered command, the screen and the settings of one case would reach the next.
        // c.set() has to follow it, or its settings would be wiped.
        SetUp();
        c.set();
        type(c.keys);
        EXPECT_EQ(fake::screen(), c.screen);
        EXPECT_EQ(fake::commands(), c.commands);
    }
}

TEST_F(console_test, substitution_is_cut_at_63_bytes)
{
    const std::string name(40, 'L');
    file_names[0] = name.c_str();
    type("x $$ $$\r");
    // Fully expanded the line has 2 + 40 + 1 + 40 + 1 = 84 bytes. The cut at 63 leaves 20 L of the
    // second name and loses the \r.
    std::string full = "x " + name + " " + name + "\r";
    ASSERT_EQ(fake::commands().size(), 1u);
    EXPECT_EQ(fake::commands()[0], full.substr(0, 63));

    // Eight bytes hold seven characters and the terminator. "12345" and "ab" fill all seven, so
    // nothing remains of the second marker.
    char text[8] = "$$ab$$";
    replace_marker(text, sizeof text, "12345");
    EXPECT_STREQ(text, "12345ab");
}

TEST_F(console_test, a_key_right_after_a_taken_key_is_dropped_on_dos)
{
    machine_code = 0x9800;
    fake::push_keys("abc");
    // The four polls take a, drop b, take c and find nothing. Without the empty fourth poll the \r
    // would be dropped as b was, and no command would run.
    console_poll();
    console_poll();
    console_poll();
    console_poll(); // no key: the next one is taken again
    fake::push_keys("\r");
    console_poll();
    EXPECT_EQ(fake::screen(), "ac\r\n\nKORTAB>");
    EXPECT_EQ(fake::commands(), std::vector<std::string>{"ac\r"});
}

// A POSIX terminal queues keys: a burst (a paste, a pipe) arrives at
// consecutive polls, and every key counts, Ctrl-X too.
TEST_F(console_test, every_key_of_a_burst_is_taken_on_a_posix_host)
{
    machine_code = 0x5000;
    fake::push_keys("touch ABCDEFGH\r");
    // Fifteen polls for fifteen bytes, \r included: one lost key, or one poll that takes nothing,
    // and the command is incomplete.
    for (int i = 0; i < 15; ++i)
        console_poll();
    EXPECT_EQ(fake::commands(), std::vector<std::string>{"touch ABCDEFGH\r"});
    // The n answers the stop prompt so that the run goes on; a y would end it through the faked
    // exit, in the middle of the test.
    fake::push_keys("q\x18n");
    console_poll();
    console_poll();
    console_poll();
    EXPECT_NE(fake::screen().find("*** STOP ? ***"), std::string::npos)
        << "Ctrl-X right after a key brings the stop prompt";
}

TEST_F(console_test, completed_line_flushes_the_log)
{
    log_open("korta");
    report("before\n", "before\n");
    type("\r");
    // The log is still open at this point, so the text can be in the file only because Enter wrote
    // it out.
    EXPECT_EQ(dir_.read("korta.LOG"), "before\r\n");
}

// While receiving, a command waits until the line has gone quiet: a second
// after Enter, then until two readings of the waiting count agree, then one
// second more; after it, the transfer waits one second again.
uint32_t command_ran_at;
int timer_not_yet; // readings of the timer before its time

// Stands in for the timer and moves the fake clock on by 1 ms at each reading, so a loop that
// waits for the timer comes to an end. It also notes the clock at the first reading after a
// command has run; 0 in command_ran_at means none seen yet.
int16_t ticking_timer(int16_t n)
{
    ++fake::now_ms();
    if (command_ran_at == 0 && !fake::commands().empty())
        command_ran_at = fake::now_ms();
    int16_t done = elapsed_check_host(n);
    // Only readings with a positive n that report "not yet" count; the test expects one pause for
    // each of them.
    if (n > 0 && done == 0)
        ++timer_not_yet;
    return done;
}

TEST_F(console_test, receiving_waits_for_a_quiet_line)
{
    // With a silent NC the command comes after 1000 + 1000 ms plus a few readings. With bytes
    // until 3500 it comes about 1000 ms after the last one, near 4500. The 3500 is a time on the
    // fake clock while the window counts from Enter, so its lower edge lies a little below 4500.
    struct quiet_case {
        uint32_t nc_sends_until_ms;              // the NC sends a byte at every reading until then
        uint32_t command_from_ms, command_to_ms; // after Enter
    } cases[] = {{0, 2000, 2010}, {3500, 4495, 4510}};
    for (const quiet_case& c : cases) {
        SCOPED_TRACE(c.nc_sends_until_ms);
        SetUp();
        run_config.transfer_mode = MODE_RECEIVE;
        run_config.elapsed_check = ticking_timer;
        command_ran_at = 0;
        timer_not_yet = 0;
        size_t sent = 0;
        uint32_t until = c.nc_sends_until_ms;
        // The peer refers to until and sent of this pass of the loop, so it must not be called
        // once the pass is over.
        script::line().peer = [&] {
            if (fake::now_ms() < until) {
                script::push_rx("G");
                ++sent;
            }
        };
        type("d");
        uint32_t enter_at = fake::now_ms();
        fake::push_keys("\r");
        // Both waits and the command happen inside this one poll, so the clock before and after it
        // bounds them.
        console_poll();
        uint32_t back_at = fake::now_ms();
        ASSERT_EQ(fake::commands(), std::vector<std::string>{"d\r"});
        EXPECT_GE(command_ran_at - enter_at, c.command_from_ms);
        EXPECT_LE(command_ran_at - enter_at, c.command_to_ms);
        EXPECT_GE(back_at - command_ran_at, 1000u);
        EXPECT_LE(back_at - command_ran_at, 1005u);
        EXPECT_EQ(script::line().rx.size(), sent) << "the ring keeps what the NC sent";
        EXPECT_EQ(fake::pause_count(), timer_not_yet)
            << "each wait for the timer gives the processor away";
    }
}

TEST_F(console_test, sending_runs_the_command_at_once)
{
    run_config.elapsed_check = ticking_timer;
    type("d");
    uint32_t enter_at = fake::now_ms();
    fake::push_keys("\r");
    console_poll();
    EXPECT_EQ(fake::commands().size(), 1u);
    // The timer may be read once at most, which is 1 ms; any wait for a quiet line would show up
    // as 1000 or more.
    EXPECT_LE(fake::now_ms() - enter_at, 1u);
}

} // namespace
