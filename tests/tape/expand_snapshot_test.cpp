// The prepared program a send with expansion goes out from: what the walk
// read is what is sent, whatever happens to the files afterwards; it is
// never seen under a name; a disk without room for it refuses the send
// before its first byte; the counts are the bytes that went out.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "expand_fixture.h"
#include "fake_platform.h"
#include "frame/counters.h"
#include "frame/run_config.h"
#include "script_line.h"
#include "tape/expand.h"

namespace {

const std::string T = "  10:20:30\n";
const std::string MAIN_N = "%\nO0001\n(C B:1001)\nM30\n%\n";
const std::string SUB = "%\nG01X1.0Y2.0\nM99\n%\n";
const std::string SENT = "%\n( MAIN)\nO0001\nN1001 \n(B:1001-001)\nG01X1.0Y2.0\nM30\n%\n";

using snapshot_test = AsciiExpandTest;

std::set<std::string> entries()
{
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator("."))
        names.insert(e.path().filename().string());
    return names;
}

TEST_F(snapshot_test, what_was_read_goes_out_whatever_happens_to_the_files)
{
    write({{"MAIN", MAIN_N}, {"B:1001", SUB}});
    const std::set<std::string> before = entries();
    ASSERT_EQ(expand_prepare("MAIN", 0), 0);
    EXPECT_EQ(entries(), before) << "the prepared program has no name";
    // The called file goes and the program changes before the send.
    ASSERT_EQ(unlink("B:1001"), 0);
    write({{"MAIN", "%\nO0002\nG01X9.\nM30\n%\n"}});
    EXPECT_EQ(expand_send_prepared(), 0);
    EXPECT_EQ(script::tx_string(), SENT);
    // It can go out again.
    EXPECT_EQ(expand_send_prepared(), 0);
    EXPECT_EQ(script::tx_string(), SENT + SENT);
    expand_release();
    EXPECT_EQ(fake::screen().find("NOFILE"), std::string::npos) << fake::screen();
    EXPECT_EQ(count_of(fake::screen(), "FILE B:1001 : 20Byte\n OPEN_ B:1001" + T), 2);
    EXPECT_EQ(expand_send_prepared(), -1) << "nothing is prepared after the release";
    EXPECT_EQ(entries(), std::set<std::string>{"MAIN"});
}

TEST_F(snapshot_test, a_disk_without_room_for_the_program_refuses_the_send)
{
    // A call sent 4000 times is more than the 64 kB the process may write.
    write({{"MAIN", "%\nO0001\n(C B:1001, 4000)\nM30\n%\n"}, {"B:1001", SUB}, {"MCATMAC", ""}});
    struct sigaction ignore {}, saved {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &saved);
    rlimit limit{}, old{};
    getrlimit(RLIMIT_FSIZE, &old);
    limit = old;
    limit.rlim_cur = 65536;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    int16_t result = expand_file("MAIN", 1, 1, 1, nullptr);
    setrlimit(RLIMIT_FSIZE, &old);
    sigaction(SIGXFSZ, &saved, nullptr);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(script::tx_string(), "");
    EXPECT_NE(fake::screen().find(" ERR-WRITE MAIN" + T +
                                  "  NO ROOM ON THE DISK FOR THE EXPANDED PROGRAM\n"),
              std::string::npos)
        << fake::screen();
    EXPECT_EQ(fake::screen().find("START"), std::string::npos);
}

TEST_F(snapshot_test, the_count_is_the_bytes_that_went_out)
{
    struct count_case {
        const char* what;
        std::string main;
        int16_t code;
        int16_t crlf;
    } cases[] = {
        {"LF file", MAIN_N, TAPE_ASCII, 0},
        {"CR LF file", "%\r\nO0001\r\n(C B:1001)\r\nM30\r\n%\r\n", TAPE_ASCII, 0},
        {"-f", MAIN_N, TAPE_ASCII, 1},
        {"-f in EIA", MAIN_N, TAPE_EIA, 1},
    };
    for (const count_case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        write({{"MAIN", c.main}, {"B:1001", SUB}});
        run_config.tape_code = c.code;
        run_config.crlf = c.crlf;
        run_config.monitor = 0;
        EXPECT_EQ(send("MAIN"), 0);
        EXPECT_EQ(xfer_bytes, static_cast<int32_t>(script::line().tx.size()));
        EXPECT_EQ(progress_total, script::line().tx.size());
        EXPECT_EQ(progress_shown, 100);
    }
}

}  // namespace
