// The whole run through korta_main: start-up, one protocol B send, the
// final wait, and the exit codes of every ending.
#include <sys/stat.h>

#include "frame/entry.h"
#include "frame/report.h"
#include "frame/run_config.h"
#include "frame_fixture.h"

namespace {

class entry_test : public frame_test::frame_fixture {
};

TEST_F(entry_test, exit_codes)
{
    // args leaves out the program name, which run_korta puts in front. set prepares what the run
    // will meet: a refused line, keys already waiting, or a directory that occupies the log's
    // name.
    struct exit_case {
        const char* name;
        std::vector<std::string> args;
        std::function<void()> set;
        int code;
        const char* log_holds; // nullptr: no log file is written
    } cases[] = {
        {"help", {}, [] {}, 1, nullptr},
        {"English help", {"-h", "F"}, [] {}, 1, nullptr},
        {"speed refused", {"-b110", "F"}, [] {}, 1, " 110bps CAN NOT SET SPEED.\r\n"},
        {"machine not supported",
         {"F"},
         [] { fake::set_machine_code(0x00FF); },
         1,
         "KORTA42 NO SUPORT MACHINE.\r\n"},
        {"line cannot be initialised",
         {"F"},
         [] { script::line().open_result = -1; },
         1,
         "RS-232C CAN NOT INIT.\r\n"},
        {"log cannot be opened", {"F"}, [] { mkdir("korta.LOG", 0755); }, 1, nullptr},
        {"normal send", {"-n", "F"}, [] {}, 0, "END OF KRT"},
        {"Ctrl-X y during the send",
         {"-n", "F"},
         [] { fake::push_keys("\x18y"); },
         2,
         "*** STOP ***"},
        {"Ctrl-X n during the send",
         {"-n", "F"},
         [] { fake::push_keys("\x18n"); },
         0,
         "END OF KRT"},
        {"failed send, orderly end", {"-n", "MISSING"}, [] {}, 1, "END OF KRT"},
    };
    for (const exit_case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // The last case may have left a directory or a file under this name, and each call removes
        // one kind. A file left behind would make the mkdir of the log case fail; a directory left
        // behind would keep the following run from opening its log.
        rmdir("korta.LOG");
        unlink("korta.LOG");
        dir_.write("F", "%\nG01X1\n%\n");
        // This comes after SetUp, which would throw away the queued keys and the scripted line,
        // and after the clean-up, so that mkdir finds the name free.
        c.set();
        EXPECT_EQ(run_korta(c.args), c.code);
        std::string log = dir_.read("korta.LOG");
        if (c.log_holds == nullptr)
            EXPECT_TRUE(log == "<missing>" || log == "") << log;
        else
            EXPECT_NE(log.find(c.log_holds), std::string::npos) << log;
    }
}

TEST_F(entry_test, normal_run_from_banner_to_final_wait)
{
    dir_.write("F", "%\nG01X1\n%\n");
    script::line().tx_busy_polls = 3;
    ASSERT_EQ(run_korta({"-a", "-n", "F"}), 0);
    const std::string& screen = fake::screen();
    // rfind with position 0 only matches at the start, so this checks that the screen begins with
    // the banner.
    EXPECT_EQ(screen.rfind("korta IBM/98 for NC Vr4.2\nKORTA42 POSIX /dev/script  4800bps INIT. "
                           "CTRL-X to END\nPROTOCOL-B MODE NO SUB MODE\n",
                           0),
              0u)
        << screen;
    size_t end_line = screen.find("END OF KRT  10:20:");
    ASSERT_NE(end_line, std::string::npos) << screen;
    // "END OF KRT  10:20:" has 18 characters and the seconds take 2 more; only the newline may
    // follow.
    EXPECT_EQ(screen.substr(end_line + 18 + 2), "\n") << "END OF KRT is the last line";
    std::string log = dir_.read("korta.LOG");
    EXPECT_EQ(log.rfind("KORTA42 POSIX /dev/script  4800bps INIT.\r\n", 0), 0u) << log;
    EXPECT_NE(log.find("END OF KRT  10:20:"), std::string::npos) << log;
    EXPECT_NE(script::tx_string().find("G01X1"), std::string::npos);
    EXPECT_EQ(fake::traps_set_count(), 1);
    EXPECT_EQ(fake::traps_restored_count(), 1);
    EXPECT_EQ(script::line().closes.back(), 0);
}

TEST_F(entry_test, ignored_file_names_are_reported_once_the_log_is_open)
{
    // The table takes 63 names, so 65 leave 2 ignored. The refused speed then ends the run with 1,
    // and both messages have to stand in the log in the order of the screen.
    std::vector<std::string> args = {"-b110"};
    for (int i = 0; i < 65; ++i)
        args.push_back("F" + std::to_string(i));
    EXPECT_EQ(run_korta(args), 1);
    EXPECT_EQ(fake::screen(), "korta IBM/98 for NC Vr4.2\n 2 FILE NAMES IGNORED (MAX 63)\n"
                              " 110bps CAN NOT SET SPEED.\n");
    EXPECT_EQ(dir_.read("korta.LOG"),
              " 2 FILE NAMES IGNORED (MAX 63)\r\n 110bps CAN NOT SET SPEED.\r\n");
}

TEST_F(entry_test, clean_exit_closes_log_and_line_and_puts_the_traps_back)
{
    // A recorded failure turns code 0 into 1 but leaves 2 as it is, so an operator's stop stays
    // distinguishable from a failed transfer.
    struct clean_case {
        int16_t code;
        bool failed;
        int result;
    } cases[] = {{0, false, 0}, {0, true, 1}, {1, false, 1}, {2, false, 2}, {2, true, 2}};
    for (const clean_case& c : cases) {
        // Besides the doubles this clears the failure mark, which would otherwise turn the later
        // {1, false} and {2, false} rows into failed ones.
        SetUp();
        log_open("korta");
        if (c.failed)
            exit_status_fail();
        EXPECT_EQ(exit_status_failed(), c.failed ? 1 : 0);
        report("last\n", "last\n");
        int16_t code = c.code;
        EXPECT_EQ(frame_test::exit_code_of([code] { clean_exit(code); }), c.result);
        EXPECT_EQ(dir_.read("korta.LOG"), "last\r\n");
        // Exactly one close, with argument 0: a second close in the exit path would fail here.
        EXPECT_EQ(script::line().closes, std::vector<int16_t>{0});
        EXPECT_EQ(fake::traps_restored_count(), 1);
    }
}

// Which transfer routine runs, told by what each shows first; Ctrl-X and y
// at the first poll then end the run.
TEST_F(entry_test, run_mode_choice)
{
    const char* a_send = " prota <--- senda";
    const char* a_receive = " prota ---> senda";
    const char* b_transfer = "PROT(B) NEED FILE NAME";
    // -R or -r selects receiving even when -S follows or -g comes first, and -G with -s receives
    // too. -S without -g or -G shows none of the three texts, and -s, -r or -q alone reach
    // protocol B, which asks for a file name.
    struct mode_case {
        std::vector<std::string> args;
        const char* shown; // nullptr: none of the three
    } cases[] = {
        {{"-g", "F"}, a_send},          {{"-G", "F"}, a_send},
        {{"-S", "-g", "F"}, a_send},    {{"-R", "F"}, a_receive},
        {{"-g", "-r", "F"}, a_receive}, {{"-R", "-S", "F"}, a_receive},
        {{"-G", "-s", "F"}, a_receive}, {{"-S"}, nullptr},
        {{"-s", "-S"}, nullptr},        {{"-s"}, b_transfer},
        {{"-r"}, b_transfer},           {{"-q"}, b_transfer},
    };
    for (const mode_case& c : cases) {
        SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
        SetUp();
        dir_.write("F", "%\nG01\n%\n");
        fake::push_keys("\x18y");
        EXPECT_EQ(run_korta(c.args), 2);
        const std::string& screen = fake::screen();
        for (const char* marker : {a_send, a_receive, b_transfer}) {
            // This compares addresses, not text. It works because the table and this loop use the
            // same three pointers; a literal written into the table could fail to match.
            bool expected = c.shown != nullptr && marker == c.shown;
            EXPECT_EQ(screen.find(marker) != std::string::npos, expected) << marker << "\n"
                                                                          << screen;
        }
        // The y at the stop prompt leaves at once with code 2 and skips the orderly end and its
        // message.
        EXPECT_EQ(screen.find("END OF KRT"), std::string::npos);
    }
}

} // namespace
