// The server's reception of a file announced with RTD: storing, counting,
// retries, waits, endings and the names it refuses.
#include "protocol_a/server_receive.h"

#include <sys/stat.h>
#include <unistd.h>

#include "frame/counters.h"
#include "pa_fixture.h"
#include "temp_dir.h"

namespace {

using pa_test::parity;
using pa_test::wire;

// Runs protocol_a_server_receive against a scripted peer and checks its result, the frames it
// sent, the files it left and the screen. The scripts hold no handshake: the first frame sent is a
// GTD, and each reply decides whether the exchange stores data, waits, retries or ends. Data is
// collected apart from the target, which is replaced only when the exchange succeeds. The second
// argument tells whether the peer chose the name (1) or the command line did (0), and names from
// the peer may not lead out of the current directory. The peer has to be constructed before the
// call, since that hooks it to the line.
class server_receive : public pa_test::fixture {
protected:
    fake::temp_dir dir;
};

struct receive_case {
    const char* name;
    std::vector<std::string> replies;  // the peer's answer to each frame of korta
    // 0 when the file was stored, -1 when the exchange broke off or brought no data.
    int16_t result;
    std::string sent;
    std::string file;  // P1 after the exchange; it held "OLD" before
    std::string kept;  // what a failed exchange left beside it
    std::string screen;
    int restarts;
    // Lower bound on the fake clock, which each case starts again from 0.
    uint32_t min_ms;
};

TEST_F(server_receive, exchanges_end_by_the_peer_token)
{
    // Of these four characters only "1" (0x31, three ones) gets bit 7 and travels as 0xB1. The
    // stored file must hold the plain 0x31.
    const std::string dat = wire("DAT", parity("G01\n"));
    const std::string kept_line = "RECEIVED DATA IN KORTA000.TMP, P1 LEFT AS IT WAS\n";
    // The clock in the screen text shows the waits: each WAT costs 5 seconds, so two of them move
    // 10:20:30 to 10:20:40, and a retry costs 1 second. An EOD without any DAT counts as a
    // failure, so that an empty exchange cannot wipe out an existing file. In the last case the CR
    // sent is kept and the line feed becomes CR LF, which turns 3 bytes into 4.
    const receive_case cases[] = {
        {"DAT EOD stores without parity", {dat, wire("EOD")}, 0, "GTD GTD", "G01\r\n", "<missing>",
         "RECV(A) START P1  10:20:30\n\nRECV(A) END P1 5Byte  10:20:30\n", 0, 0},
        {"WAT WAT DAT EOD", {wire("WAT"), wire("WAT"), dat, wire("EOD")}, 0, "GTD GTD GTD GTD",
         "G01\r\n", "<missing>",
         "RECV(A) START P1  10:20:30\n READ WAT SLEEP  10:20:30\n READ WAT SLEEP  10:20:35\n"
         "\nRECV(A) END P1 5Byte  10:20:40\n",
         0, 10000},
        {"bad DAT answered by RTY", {"00DATX\x03", dat, wire("EOD")}, 0, "GTD RTY GTD", "G01\r\n",
         "<missing>",
         "RECV(A) START P1  10:20:30\nREAD RETRY  10:20:31\n\nRECV(A) END P1 5Byte  10:20:31\n", 1,
         1000},
        {"no frame answered by RTY", {"\xFF", dat, wire("EOD")}, 0, "GTD RTY GTD", "G01\r\n",
         "<missing>",
         "RECV(A) START P1  10:20:30\nREAD RETRY  10:20:31\n\nRECV(A) END P1 5Byte  10:20:31\n", 1,
         1000},
        {"SYN in the middle", {dat, wire("SYN")}, -1, "GTD GTD", "OLD", "G01\r\n",
         "RECV(A) START P1  10:20:30\nRECV(A) RESET P1 5Byte  10:20:30\n" + kept_line, 0, 0},
        {"unknown token with good check", {"8AXYZ\x03"}, -1, "GTD", "OLD", "<missing>",
         "RECV(A) START P1  10:20:30\nRECV(A) RESET P1 0Byte  10:20:30\n", 0, 0},
        {"RTD again", {dat, wire("RTD", "P2")}, -1, "GTD GTD", "OLD", "G01\r\n",
         "RECV(A) START P1  10:20:30\nRECV(A) RESET P1 5Byte  10:20:30\n" + kept_line, 0, 0},
        {"EOD alone replaces nothing", {wire("EOD")}, -1, "GTD", "OLD", "<missing>",
         "RECV(A) START P1  10:20:30\nNO DATA RECEIVED, P1 LEFT AS IT WAS\n", 0, 0},
        {"CR LF stored as CR CR LF", {wire("DAT", parity("A\r\n")), wire("EOD")}, 0, "GTD GTD",
         "A\r\r\n", "<missing>", "RECV(A) START P1  10:20:30\n\nRECV(A) END P1 4Byte  10:20:30\n", 0, 0},
    };
    for (const receive_case& c : cases) {
        SCOPED_TRACE(c.name);
        fake::reset();
        script::reset();
        dir.write("P1", "OLD");
        pa_test::scripted_peer peer(c.replies);
        EXPECT_EQ(protocol_a_server_receive("P1", 1), c.result);
        EXPECT_EQ(peer.tokens(), c.sent);
        EXPECT_EQ(peer.replies_left(), 0u);
        EXPECT_EQ(dir.read("P1"), c.file);
        EXPECT_EQ(dir.read("KORTA000.TMP"), c.kept);
        // The name is used again by the next case, and several cases expect the file to be
        // missing.
        unlink("KORTA000.TMP");
        // The progress line: drop what the kilobyte display drew.
        std::string screen = fake::screen();
        for (const char* mark : {"1KB", "\r0KB"})
            if (screen.find(mark) != std::string::npos)
                screen.erase(screen.find(mark), strlen(mark));
        EXPECT_EQ(screen, c.screen);
        EXPECT_EQ(script::line().opens, c.restarts);
        EXPECT_GE(fake::now_ms(), c.min_ms);
    }
}

TEST_F(server_receive, counts_bytes_as_stored_and_draws_kilobytes)
{
    // 60 frames of 1000 counted bytes each (999 bytes, one of them a line feed).
    std::vector<std::string> replies;
    // 999 bytes are sent per frame, and the line feed gains a CR when stored, which makes 1000.
    // Sixty frames therefore give 60000 both in xfer_bytes and on disk.
    const std::string block = std::string(998, 'A') + "\n";
    for (int i = 0; i < 60; ++i)
        replies.push_back(wire("DAT", parity(block)));
    replies.push_back(wire("EOD"));
    pa_test::scripted_peer peer(replies);
    ASSERT_EQ(protocol_a_server_receive("BIG", 0), 0);
    EXPECT_EQ(xfer_bytes, 60000);
    struct stat st {};
    ASSERT_EQ(stat("BIG", &st), 0);
    EXPECT_EQ(st.st_size, 60000);
    const std::string dots9 = ".........";
    // A kilobyte is 1000 bytes here. Multiples of ten are written as numbers and the others as
    // dots, so eight dots stand between 1KB and 10KB and nine between later numbers. The carriage
    // return before 50KB starts the line over.
    const std::string expected = "RECV(A) START BIG  10:20:30\n\r1KB........10KB" + dots9 + "20KB" +
                                 dots9 + "30KB" + dots9 + "40KB" + dots9 + "\r50KB" + dots9 +
                                 "60KB\nRECV(A) END BIG 60000Byte  10:20:30\n";
    EXPECT_EQ(fake::screen(), expected);
}

TEST_F(server_receive, monitor_one_echoes_the_data_instead_of_the_progress)
{
    run_config.monitor = 1;
    // 1200 bytes pass the first kilobyte, so the progress display would have drawn something if
    // the monitor had not replaced it.
    pa_test::scripted_peer peer({wire("DAT", parity(std::string(1200, 'B'))), wire("EOD")});
    ASSERT_EQ(protocol_a_server_receive("P1", 0), 0);
    EXPECT_EQ(fake::out(), std::string(1200, 'B'));
    EXPECT_EQ(fake::screen().find("KB"), std::string::npos);
}

TEST_F(server_receive, names_that_cannot_be_opened_send_nothing)
{
    // The directory exists, so sub/P1 could be created. Its refusal therefore comes from the check
    // on names given by the peer, while no/such/dir fails at the open itself.
    mkdir("sub", 0755);
    struct name_case {
        const char* name;
        int16_t peer_named;
    };
    const name_case cases[] = {{"", 0}, {"", 1}, {"sub/P1", 1}, {"sub\\P1", 1}, {"C:P1", 1},
                               {".", 1}, {"..", 1}, {"no/such/dir", 0}};
    for (const name_case& c : cases) {
        SCOPED_TRACE(c.name);
        fake::reset();
        script::reset();
        EXPECT_EQ(protocol_a_server_receive(c.name, c.peer_named), -1);
        EXPECT_EQ(fake::screen(), std::string("RECV(A) START ") + c.name +
                                      "  10:20:30\nCan't Open Write File " + c.name + "\n");
        EXPECT_TRUE(script::line().tx.empty());
    }
    EXPECT_EQ(dir.read("sub/P1"), "<missing>");
    // On a POSIX system C:P1 and sub\P1 are ordinary file names, so these checks make sure that no
    // such file was created in the current directory.
    EXPECT_EQ(dir.read("C:P1"), "<missing>");
    EXPECT_EQ(dir.read("sub\\P1"), "<missing>");
}

TEST_F(server_receive, names_from_the_command_line_may_hold_a_directory)
{
    mkdir("sub", 0755);
    pa_test::scripted_peer peer({wire("DAT", "X\n"), wire("EOD")});
    // The same name is refused in the test above when the second argument is 1; with 0 the
    // directory is accepted.
    EXPECT_EQ(protocol_a_server_receive("sub/P1", 0), 0);
    EXPECT_EQ(dir.read("sub/P1"), "X\r\n");
}

TEST_F(server_receive, a_failed_write_ends_the_file)
{
    // Sixteen thousand bytes in four blocks, followed by an EOD. Even if that EOD is reached, the
    // failed write must give -1 and no END line.
    std::vector<std::string> replies(4, wire("DAT", std::string(4000, 'A')));
    replies.push_back(wire("EOD"));
    pa_test::scripted_peer peer(replies);
    EXPECT_EQ(protocol_a_server_receive("/dev/full", 0), -1);
    EXPECT_NE(fake::screen().find("Can't Write Recv File /dev/full\n"), std::string::npos);
    EXPECT_EQ(fake::screen().find("RECV(A) END"), std::string::npos);
}

// The name checked when the peer announced it is the name put in place: a
// link put under it during the exchange is replaced, not written through.
TEST_F(server_receive, a_link_swapped_in_during_the_exchange_is_not_followed)
{
    mkdir("victim", 0755);
    dir.write("victim/secret.txt", "SECRET\n");
    dir.write("P1", "OLD");
    int gtds = 0;
    pa_test::scripted_peer peer([&](const std::string& frame) -> std::string {
        if (frame.substr(2, 3) != "GTD")
            return "";
        // The first GTD gets the data. The second arrives once that data has been taken, so the
        // link is put in place after the name was checked and before the EOD completes the file.
        if (++gtds == 1)
            return wire("DAT", parity("G01\n"));
        unlink("P1");
        symlink("victim/secret.txt", "P1");
        return wire("EOD");
    });
    EXPECT_EQ(protocol_a_server_receive("P1", 1), 0);
    EXPECT_EQ(dir.read("victim/secret.txt"), "SECRET\n");
    struct stat st {};
    // lstat looks at P1 itself. stat would follow a link left there and report the regular file
    // behind it, hiding the very case tested.
    ASSERT_EQ(lstat("P1", &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(dir.read("P1"), "G01\r\n");
}

}  // namespace
