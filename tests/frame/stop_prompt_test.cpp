// The stop prompt in its three forms, and the host's request to stop.
#include "frame/console.h"
#include "frame/entry.h"
#include "frame/report.h"
#include "frame/run_config.h"
#include "frame_fixture.h"

namespace {

using frame_test::exit_code_of;
using frame_test::RETURNED;

// Only the operator prompt offers s and z. The stop message reaches the screen after a line break
// and ends in LF, while the log gets it without that break and with CR LF.
const char operator_prompt[] = "\n*** STOP ? *** y/[n]/c/s/z";
const char final_prompt[] = "\n*** STOP ? *** y/[n]/c";
const char stop_screen[] = "\n*** STOP ***  10:20:30\n";
const char stop_log[] = "*** STOP ***  10:20:30\r\n";

class stop_prompt_test : public frame_test::frame_fixture {
protected:
    // googletest calls this once before a test body, and the table-driven bodies call it again for
    // each row, so it must give a fresh state and an open log every time.
    void SetUp() override
    {
        frame_fixture::SetUp();
        log_open("korta");
    }
    std::string log_text()
    {
        // Closing comes before reading, so a row may ask for the log text only after everything
        // that could write to it.
        log_close();
        return dir_.read("korta.LOG");
    }
};

TEST_F(stop_prompt_test, operator_answers)
{
    const std::string restart = std::string(operator_prompt) + "\n*** RE-START *** \n";
    struct answer_case {
        const char* name;
        // Where c is the answer, the literal is split after \x18, since the compiler would
        // otherwise take the c as one more hex digit of the escape.
        std::string keys; // Ctrl-X and what follows, taken by one console poll
        int16_t monitor_before;
        int code;
        std::string screen;
        std::string out;
        // s sets 2. z switches between off and on: 0 becomes 1, while both 1 and 2 become 0, so z
        // after s leaves the echo off.
        int16_t monitor_after;
        std::vector<std::string> commands;
    } cases[] = {
        {"n goes on", "\x18n", 0, RETURNED, restart, "", 0, {}},
        {"Enter goes on", "\x18\r", 0, RETURNED, restart, "", 0, {}},
        {"other keys are ignored, then N", "\x18q\x18\x7fN", 1, RETURNED, restart, "", 1, {}},
        {"y ends with code 2",
         "\x18y",
         0,
         2,
         std::string(operator_prompt) + stop_screen,
         "",
         0,
         {}},
        {"Y too", "\x18Y", 0, 2, std::string(operator_prompt) + stop_screen, "", 0, {}},
        {"s quietens the screen",
         "\x18s",
         1,
         RETURNED,
         operator_prompt,
         "*** GET CTRL S ***\n\n",
         2,
         {}},
        {"z turns the echo on",
         "\x18z",
         0,
         RETURNED,
         operator_prompt,
         "*** GET CTRL Z ***\n\n",
         1,
         {}},
        {"z turns the echo off",
         "\x18Z",
         1,
         RETURNED,
         operator_prompt,
         "*** GET CTRL Z ***\n\n",
         0,
         {}},
        {"z after s", "\x18z", 2, RETURNED, operator_prompt, "*** GET CTRL Z ***\n\n", 0, {}},
        {"c runs the interpreter, then asks again",
         "\x18"
         "cn",
         0,
         RETURNED,
         std::string(operator_prompt) + restart,
         "",
         0,
         {""}},
    };
    for (const answer_case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        run_config.monitor = c.monitor_before;
        fake::push_keys(c.keys);
        int code = exit_code_of([] { console_poll(); });
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(fake::screen(), c.screen);
        EXPECT_EQ(fake::out(), c.out);
        EXPECT_EQ(run_config.monitor, c.monitor_after);
        EXPECT_EQ(fake::commands(), c.commands);
        EXPECT_EQ(log_text(), c.code == 2 ? stop_log : "");
        // Only y takes the exit path, which closes the line once with 0 and restores the traps
        // once. The other answers leave the log empty.
        if (c.code == 2) {
            EXPECT_EQ(script::line().closes, std::vector<int16_t>{0});
            EXPECT_EQ(fake::traps_restored_count(), 1);
        }
    }
}

TEST_F(stop_prompt_test, fatal_stop_ends_with_code_1)
{
    // No keys are queued, because the fatal form asks nothing and goes straight to the stop
    // message.
    EXPECT_EQ(exit_code_of([] { stop_prompt(STOP_FATAL); }), 1);
    EXPECT_EQ(fake::screen(), stop_screen);
    EXPECT_EQ(log_text(), stop_log);
    EXPECT_EQ(script::line().closes, std::vector<int16_t>{0});
}

// The final wait: the transmitter stays busy for busy_polls readings.
TEST_F(stop_prompt_test, final_wait)
{
    struct final_case {
        const char* name;
        int busy_polls;
        std::string keys;
        bool failed_before;
        // Unlike at the operator prompt, y does not give 2 here: the code is 1 when a transfer
        // failed before and 0 otherwise.
        int code;
        std::string screen;
        std::vector<std::string> commands;
        // Shows how far the wait read. With the transmitter empty at once, both queued keys stay,
        // so it is checked before any key is taken. In the last row seven keys are queued and
        // three busy readings leave three of them, which shows that the open prompt also watches
        // the transmitter.
        size_t keys_left;
    } cases[] = {
        {"transmitter empty at once", 0, "\x18y", false, 0, "", {}, 2},
        {"a failed transfer gives 1", 0, "", true, 1, "", {}, 0},
        {"keys other than Ctrl-X are ignored", 5, "yyy", false, 0, "", {}, 0},
        {"Ctrl-X y still gives 0",
         50,
         "\x18y",
         false,
         0,
         std::string(final_prompt) + stop_screen,
         {},
         0},
        {"Ctrl-X y after a failed transfer gives 1",
         50,
         "\x18Y",
         true,
         1,
         std::string(final_prompt) + stop_screen,
         {},
         0},
        {"Ctrl-X n goes back to waiting", 50, "\x18nyy", false, 0, final_prompt, {}, 0},
        {"Ctrl-X c runs the interpreter",
         50,
         "\x18"
         "c\r",
         false,
         0,
         std::string(final_prompt) + final_prompt,
         {""},
         0},
        {"the prompt ends when the transmitter empties",
         3,
         "\x18zzzzzz",
         false,
         0,
         final_prompt,
         {},
         3},
    };
    for (const final_case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        script::line().busy_left = c.busy_polls;
        // This must follow SetUp, which has to clear the mark again: rows after a failed one
        // expect code 0.
        if (c.failed_before)
            exit_status_fail();
        fake::push_keys(c.keys);
        EXPECT_EQ(exit_code_of([] { stop_prompt(STOP_FINAL); }), c.code);
        EXPECT_EQ(fake::screen(), c.screen);
        EXPECT_EQ(fake::commands(), c.commands);
        EXPECT_EQ(fake::keys_left(), c.keys_left);
        EXPECT_EQ(script::line().closes, std::vector<int16_t>{0});
        // The prompt has a question mark between STOP and the asterisks, so this search matches
        // only the stop message, and rows that merely prompted expect an empty log.
        EXPECT_EQ(log_text(), c.screen.find("STOP ***") != std::string::npos ? stop_log : "");
    }
}

// A terminate or hang-up signal ends the run like Ctrl-X and y, wherever
// the run waits for a key.
TEST_F(stop_prompt_test, host_request_to_stop)
{
    struct request_case {
        const char* name;
        std::function<void()> wait;
        std::string keys;
        std::string screen;
    } cases[] = {
        {"console poll", [] { console_poll(); }, "", stop_screen},
        {"operator prompt", [] { console_poll(); }, "\x18",
         std::string(operator_prompt) + stop_screen},
        {"final wait", [] { stop_prompt(STOP_FINAL); }, "", stop_screen},
        {"final prompt", [] { stop_prompt(STOP_FINAL); }, "\x18",
         std::string(final_prompt) + stop_screen},
    };
    for (const request_case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // Large enough that the final wait cannot end because the transmitter ran empty; only the
        // request can end it.
        script::line().busy_left = 1000000;
        fake::push_keys(c.keys);
        int polls = 0;
        fake::on_poll([&polls] {
            // The equality makes the request once per row, at the twentieth poll, when any queued
            // Ctrl-X has long opened its prompt.
            if (++polls == 20)
                fake::request_stop();
        });
        EXPECT_EQ(exit_code_of([&] {
                      // console_poll comes back when no key waits, so it takes repeated calls to
                      // reach the twentieth poll. The bound ends the row if the request goes
                      // unnoticed, and the code is then not 2. The final wait must give 2 as well,
                      // although a typed y gives 0 there.
                      for (int i = 0; i < 100; ++i)
                          c.wait();
                  }),
                  2);
        EXPECT_EQ(fake::screen(), c.screen);
        EXPECT_EQ(log_text(), stop_log);
        EXPECT_EQ(fake::traps_restored_count(), 1);
    }
}

} // namespace
