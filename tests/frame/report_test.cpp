// Screen and log copies, the log's name and open modes, the time stamp.
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "frame/report.h"
#include "frame/run_config.h"
#include "frame_fixture.h"

namespace {

using frame_test::exit_code_of;
using frame_test::RETURNED;

// The tests that loop over cases call SetUp() again by hand. They rely on it to empty the fake
// screen and to put run_config.log_append back to 0, while files already in the directory stay.
class report_test : public frame_test::frame_fixture {
};

// Without DOS conventions the directory is dropped and the base name is cut at its first dot, so
// korta.test.bin gives korta.LOG. With them the directory stays and the cut is at the first dot of
// the whole path, so C:\NC.V2\KORTA.EXE gives C:\NC.LOG.
TEST_F(report_test, log_name_rules)
{
    // The size counts the closing NUL: korta.LOG has 9 characters, so it fits in 10 bytes and is
    // refused in 9. A directory of 300 characters does no harm where it is dropped, but makes the
    // DOS name too long.
    struct name_case {
        int16_t dos;
        std::string path;
        uint16_t size;
        const char* name; // nullptr: does not fit
    } cases[] = {
        {0, "korta", 128, "korta.LOG"},
        {0, "/usr/local/bin/korta", 128, "korta.LOG"},
        {0, "./korta.exe", 128, "korta.LOG"},
        {0, "/opt/nc.v2/korta.test.bin", 128, "korta.LOG"},
        {0, "/" + std::string(300, 'd') + "/korta", 128, "korta.LOG"},
        {0, std::string(200, 'k'), 128, nullptr},
        {0, "korta", 10, "korta.LOG"},
        {0, "korta", 9, nullptr},
        {1, "A:\\KORTA.EXE", 128, "A:\\KORTA.LOG"},
        {1, "C:\\NC.V2\\KORTA.EXE", 128, "C:\\NC.LOG"},
        {1, "C:\\NC\\KORTA", 128, "C:\\NC\\KORTA.LOG"},
        {1, "C:/NC/KORTA.EXE", 128, "C:/NC/KORTA.LOG"},
        {1, "C:\\" + std::string(300, 'D') + "\\KORTA.EXE", 128, nullptr},
    };
    for (const name_case& c : cases) {
        SCOPED_TRACE(c.path);
        dos_conventions = c.dos;
        // Larger than the largest size in the table, so at least 140 - 128 = 12 filler bytes lie
        // behind the room and show a write past it, also when the name was refused.
        char buffer[140];
        memset(buffer, '#', sizeof buffer);
        int16_t result = log_name(c.path.c_str(), buffer, c.size);
        if (c.name == nullptr) {
            EXPECT_EQ(result, -1);
        } else {
            EXPECT_EQ(result, 0);
            EXPECT_STREQ(buffer, c.name);
        }
        for (size_t i = c.size; i < sizeof buffer; ++i)
            ASSERT_EQ(buffer[i], '#') << "written past the name at " << i;
    }
}

TEST_F(report_test, both_copies_screen_first_log_as_dos_text)
{
    dir_.write("korta.LOG", "old run\r\n");
    log_open("/usr/bin/korta");
    fake::set_colour(true, false);
    // One argument list serves both formats, so the two must take the same arguments in the same
    // order. The log gets CR LF for the newline, and the old run is gone because log_append is 0.
    report("\n\033[31m bad %s %d\033[m\n", " bad %s %d\n", "O1234", 7);
    EXPECT_EQ(fake::screen(), "\n\033[31m bad O1234 7\033[m\n");
    log_close();
    EXPECT_EQ(dir_.read("korta.LOG"), " bad O1234 7\r\n");
}

TEST_F(report_test, append_mode_keeps_the_old_log)
{
    dir_.write("korta.LOG", "old run\r\n");
    run_config.log_append = 1;
    log_open("korta");
    report("new %s\n", "new %s\n", "line");
    // The log is still open when it is read back, so the flush has to bring the text into the
    // file.
    log_flush();
    EXPECT_EQ(dir_.read("korta.LOG"), "old run\r\nnew line\r\n");
}

TEST_F(report_test, colour_sequences_only_where_the_stream_shows_colour)
{
    // Only complete sequences ending in m count as colour: the third row loses its colours but
    // keeps ESC [ K, which erases to the end of the line. The last row ends inside a sequence, and
    // that unfinished rest goes out unchanged.
    struct colour_case {
        bool colour;
        const char* screen_fmt;
        const char* log_fmt;
        const char* screen;
        const char* log;
    } cases[] = {
        {false, "\r\033[36mSEND %s\033[m\n", "SEND %s\n", "\rSEND x\n", "SEND x\r\n"},
        {true, "\r\033[36mSEND %s\033[m\n", "SEND %s\n", "\r\033[36mSEND x\033[m\n", "SEND x\r\n"},
        {false, "\033[1;33mA\033[mB\033[K%s", "\033[31m%s\033[m",
         "AB\033[K"
         "x",
         "x"},
        {false, "\033[", "\033[3", "\033[", "\033[3"},
    };
    for (const colour_case& c : cases) {
        SCOPED_TRACE(c.screen_fmt);
        // Without this the screen would still hold the text of the case before, and the exact
        // comparison below would fail.
        SetUp();
        fake::set_colour(c.colour, c.colour);
        log_open("korta");
        report(c.screen_fmt, c.log_fmt, "x");
        log_close();
        EXPECT_EQ(fake::screen(), c.screen);
        EXPECT_EQ(dir_.read("korta.LOG"), c.log);
    }
}

TEST_F(report_test, screen_and_standard_output_alone)
{
    log_open("korta");
    screen_printf("\033[33m%d%%\033[m", 30);
    stdout_printf("\033[33m*** GET CTRL %c ***\033[m\n", 'S');
    const char echo[] = "\033[31mG01\n";
    // The formatted calls above lose their colour sequences, but stdout_write() passes these bytes
    // on as they are. The - 1 leaves out the literal's closing NUL. None of the three calls writes
    // to the log, which stays empty although it is open.
    stdout_write(echo, sizeof echo - 1);
    log_close();
    EXPECT_EQ(fake::screen(), "30%");
    EXPECT_EQ(fake::out(), "*** GET CTRL S ***\n\033[31mG01\n");
    EXPECT_EQ(dir_.read("korta.LOG"), "");
}

TEST_F(report_test, a_long_message_is_cut_not_overflowed)
{
    std::string name(3000, 'N');
    log_open("korta");
    report("<%s>", "[%s]", name.c_str());
    log_close();
    // The opening bracket and 510 letters make 511 characters, which with a NUL fill 512 bytes.
    // The closing bracket is lost in the cut, on the screen and in the log alike.
    EXPECT_EQ(fake::screen(), "<" + std::string(510, 'N'));
    EXPECT_EQ(dir_.read("korta.LOG"), "[" + std::string(510, 'N'));
}

TEST_F(report_test, messages_before_the_log_opens_reach_the_screen)
{
    // No log_open() comes before this, so report() has to work without a log.
    report("early %d\n", "early %d\n", 1);
    EXPECT_EQ(fake::screen(), "early 1\n");
}

TEST_F(report_test, time_stamp_is_a_blank_and_hh_mm_ss)
{
    struct time_case {
        int hour, minute, second;
        const char* text;
    } cases[] = {{9, 5, 7, " 09:05:07"}, {23, 59, 59, " 23:59:59"}, {0, 0, 0, " 00:00:00"}};
    for (const time_case& c : cases) {
        fake::set_time_of_day(c.hour, c.minute, c.second);
        EXPECT_STREQ(time_stamp(), c.text);
    }
    fake::set_time_of_day(12, 0, 59);
    const char* first = time_stamp();
    EXPECT_STREQ(first, " 12:00:59");
    fake::now_ms() += 1000;
    // This compares the addresses, not the texts. A caller that keeps the pointer sees it change
    // with the next call: one second on, 12:00:59 has become 12:01:00 under first.
    EXPECT_EQ(time_stamp(), first) << "one buffer, overwritten";
    EXPECT_STREQ(first, " 12:01:00");
}

TEST_F(report_test, log_that_cannot_be_opened_ends_with_code_1)
{
    struct fail_case {
        int16_t append;
        const char* message;
    } cases[] = {{0, "Can Not Open NEW LOGFILE !!\n"}, {1, "Can Not Open ADD LOGFILE !!\n"}};
    mkdir("korta.LOG", 0755); // a directory of that name cannot be opened as a file
    for (const fail_case& c : cases) {
        SetUp();
        run_config.log_append = c.append;
        EXPECT_EQ(exit_code_of([] { log_open("korta"); }), 1);
        EXPECT_EQ(fake::screen(), c.message);
    }
    // Brings log_append back to 0 after the last case, hence the NEW message below.
    SetUp();
    dos_conventions = 1;
    // DOS conventions keep the directory, so the log's name would have 3 + 200 + 10 = 213
    // characters. A name that does not fit ends the run just like a failed open.
    std::string long_path = "C:\\" + std::string(200, 'D') + "\\KORTA.EXE";
    EXPECT_EQ(exit_code_of([&] { log_open(long_path.c_str()); }), 1);
    EXPECT_EQ(fake::screen(), "Can Not Open NEW LOGFILE !!\n");
}

// Each message is in the file as soon as it is on the screen: a crash of
// korta loses none of them.
TEST_F(report_test, each_message_reaches_the_log_as_it_is_reported)
{
    log_open("korta");
    report("\033[33mRECV(B) START %s\033[m\n", "RECV(B) START %s\n", "O1");
    // Read with the log still open and no log_flush() before it, so report() itself must have
    // brought the line into the file.
    EXPECT_EQ(dir_.read("korta.LOG"), "RECV(B) START O1\r\n");
    report("RECV(B) END %s\n", "RECV(B) END %s\n", "O1");
    EXPECT_EQ(dir_.read("korta.LOG"), "RECV(B) START O1\r\nRECV(B) END O1\r\n");
    log_close();
}

// The log is never opened through a link, wherever it points: the run
// ends as for a log that cannot be opened, and the file pointed to keeps
// what it held.
TEST_F(report_test, the_log_is_never_opened_through_a_link)
{
    mkdir("victim", 0755);
    for (int16_t append : {0, 1}) {
        // One target exists and must keep its text; the other does not, and opening the log must
        // not create it through the dangling link.
        for (const char* points_to : {"victim/other.txt", "victim/new.txt"}) {
            SCOPED_TRACE(std::string(points_to) + (append != 0 ? " -l" : ""));
            SetUp();
            dir_.write("victim/other.txt", "OTHER\n");
            ASSERT_EQ(symlink(points_to, "korta.LOG"), 0);
            run_config.log_append = append;
            EXPECT_EQ(exit_code_of([] { log_open("korta"); }), 1);
            EXPECT_EQ(fake::screen(), append != 0 ? "Can Not Open ADD LOGFILE !!\n"
                                                  : "Can Not Open NEW LOGFILE !!\n");
            EXPECT_EQ(dir_.read("victim/other.txt"), "OTHER\n");
            EXPECT_EQ(dir_.read("victim/new.txt"), "<missing>");
            // Removes the link, not its target. The next round's symlink() would fail if the name
            // were still taken.
            unlink("korta.LOG");
        }
    }
}

// A new log empties no file that another name shares: the name gets a new
// file and the other keeps its data; appending to such a file is refused.
TEST_F(report_test, a_new_log_empties_no_file_another_name_shares)
{
    mkdir("victim", 0755);
    dir_.write("victim/other.txt", "OTHER\n");
    ASSERT_EQ(link("victim/other.txt", "korta.LOG"), 0);
    // Appending comes first, while korta.LOG still shares its file with other.txt; the new log
    // further down ends that sharing.
    run_config.log_append = 1;
    EXPECT_EQ(exit_code_of([] { log_open("korta"); }), 1);
    EXPECT_EQ(dir_.read("victim/other.txt"), "OTHER\n");
    SetUp();
    log_open("korta");
    report("new %s\n", "new %s\n", "run");
    log_close();
    EXPECT_EQ(dir_.read("korta.LOG"), "new run\r\n");
    EXPECT_EQ(dir_.read("victim/other.txt"), "OTHER\n");
    struct stat st {};
    ASSERT_EQ(stat("korta.LOG", &st), 0);
    // A count of 1 shows that korta.LOG is now a file of its own and not the shared one emptied
    // and written again.
    EXPECT_EQ(st.st_nlink, 1u);
}

} // namespace
