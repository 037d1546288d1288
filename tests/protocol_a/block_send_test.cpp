// The block send: one DAT frame for the pending block and every reply the
// peer may give to it, including the exchange after SAT.
#include <string.h>

#include "frame/counters.h"
#include "frame/report.h"
#include "pa_fixture.h"
#include "protocol_a/protocol_a.h"
#include "tape/pending.h"
#include "temp_dir.h"

namespace {

using pa_test::wire;

// One scripted conversation: the peer gives its replies in order, and the other fields hold what
// send_pending_block() must leave behind. A failed exchange does not by itself keep the block:
// only the rows that expect a restart of the line also expect the block to stay pending.
struct block_case {
    const char* name;
    std::vector<std::string> replies;
    std::string sent;        // tokens korta sent
    int16_t result;
    std::string screen;      // with colour off, escapes dropped
    std::string log;         // the log copy
    int restarts;
    int32_t counted;         // added to xfer_bytes: the bytes of the block the peer took
    bool block_kept;
};

const char* const T = "  10:20:30\n";  // the blank of the format, then the time stamp

std::string msg(const std::string& text) { return text + T; }

class block_send : public pa_test::fixture {};

// The fst number in a message follows the token that was read, even when its check was wrong: GTD
// with check 00 gives fst=6, while a reply without a known token gives 99. After SAT the sender
// answers SET, once for each SAT, and a following RTY brings the DAT frame again instead of
// another SET.
TEST_F(block_send, replies_to_a_block_decide_the_exchange)
{
    const std::string gtd = wire("GTD"), sat = wire("SAT"), rty = wire("RTY", "1");
    const block_case cases[] = {
        {"GTD", {gtd}, "DAT", 0, "", "", 0, 4, false},
        {"RTY three times then GTD", {rty, rty, rty, gtd}, "DAT DAT DAT DAT", 0,
         msg("GET RTY fst=7") + msg("GET RTY fst=7") + msg("GET RTY fst=7"),
         msg("GET RTY fst=7") + msg("GET RTY fst=7") + msg("GET RTY fst=7"), 0, 4, false},
        {"ALM", {wire("ALM")}, "DAT SAT", -1, msg("GET ALM fst=3"), msg("GET ALM fst=3"), 0, 0, false},
        {"RST", {wire("RST")}, "DAT ARS", -1, msg("GET RST fst=2"), msg("GET RST fst=2"), 0, 0, false},
        {"SYN", {wire("SYN")}, "DAT SYN", -1, msg("GET SYN fst=0"), msg("GET SYN fst=0"), 0, 0, false},
        {"EOD", {wire("EOD")}, "DAT SYN", -1, msg("GET UNKNOWN fst=10"), msg("GET UNKNOWN fst=10"), 0,
         0, false},
        {"WAT", {wire("WAT")}, "DAT SYN", -1, msg("GET UNKNOWN fst=12"), msg("GET UNKNOWN fst=12"), 0,
         0, false},
        {"garbage", {"zz%%\x03"}, "DAT SYN", -1, msg("RECV ERROR fst=99"), msg("RECV ERROR fst=99"), 1,
         0, true},
        {"unknown token, good check", {"8AXYZ\x03"}, "DAT SYN", -1, msg("RECV ERROR fst=99"),
         msg("RECV ERROR fst=99"), 1, 0, true},
        {"GTD with a bad check", {"00GTD\x03"}, "DAT SYN", -1, msg("RECV ERROR fst=6"),
         msg("RECV ERROR fst=6"), 1, 0, true},
        {"no frame", {"\xFF"}, "DAT SYN", -1, msg("RECV ERROR fst=99"), msg("RECV ERROR fst=99"), 1, 0,
         true},
        {"SAT SAT GTD", {sat, sat, gtd}, "DAT SET SET", 0, "", msg("GET SAT(S) fst=5"), 0, 0, false},
        {"SAT RTY GTD", {sat, rty, gtd}, "DAT SET DAT", 0, msg("GET RTY(S) fst=7"),
         msg("GET RTY(S) fst=7"), 0, 0, false},
        {"SAT bad", {sat, "00SYN\x03"}, "DAT SET", -1, msg("GET BAD SEND RESET(S)fst=0"),
         msg("GET BAD SEND RESET(S)fst=0"), 0, 0, false},
        {"SAT ALM", {sat, wire("ALM")}, "DAT SET SAT", -1, msg("GET ALM(S) fst=3"),
         msg("GET ALM(S) fst=3"), 0, 0, false},
        {"SAT RST", {sat, wire("RST")}, "DAT SET ARS", -1, msg("GET RST(S) fst=2"),
         msg("GET RST(S) fst=2"), 0, 0, false},
        {"SAT SYN", {sat, wire("SYN")}, "DAT SET SYN", -1, msg("GET SYN(S) fst=0"),
         msg("GET SYN(S) fst=0"), 0, 0, false},
        {"SAT EOD", {sat, wire("EOD")}, "DAT SET RST", -1, msg("GET NON(S) fst=10"),
         msg("GET NON(S) fst=10"), 0, 0, false},
        {"SAT unknown, good check", {sat, "8AXYZ\x03"}, "DAT SET RST", -1, msg("GET NON(S) fst=99"),
         msg("GET NON(S) fst=99"), 0, 0, false},
    };
    for (const block_case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row needs the fake clock, screen and line back at their start, because the checks
        // below compare absolute values such as 1000 ms.
        fake::reset();
        script::reset();
        fake::temp_dir dir;
        log_open("korta");
        pending_clear();
        pending_append("G01\n");
        // A start other than zero tells adding from overwriting: an acknowledged "G01\n" must give
        // 104, a refused one must leave 100.
        xfer_bytes = 100;
        progress_total = 0;
        pa_test::scripted_peer peer(c.replies);
        EXPECT_EQ(send_pending_block(), c.result);
        EXPECT_EQ(peer.tokens(), c.sent);
        // A reply left over would mean that the exchange ended before the script did.
        EXPECT_EQ(peer.replies_left(), 0u);
        EXPECT_EQ(fake::screen(), c.screen);
        // Closed before the file is read, so that no text is still waiting to be written.
        log_close();
        std::string log = dir.read("korta.LOG");
        // Log lines end in CR LF, the expected texts in LF alone. remove() only moves the kept
        // characters forward, so erase() has to cut off the tail.
        log.erase(std::remove(log.begin(), log.end(), '\r'), log.end());
        EXPECT_EQ(log, c.log);
        EXPECT_EQ(script::line().opens, c.restarts);
        // One close with argument 0 for each restart; without a restart the expected list is
        // empty.
        EXPECT_EQ(script::line().closes, std::vector<int16_t>(c.restarts, 0));
        EXPECT_EQ(xfer_bytes, 100 + c.counted);
        EXPECT_EQ(std::string(pending_block, pending_len), c.block_kept ? "G01\n" : "");
        // A restart has to let at least one second pass on the fake clock.
        if (c.restarts != 0) {
            EXPECT_GE(fake::now_ms(), 1000u);
        }
    }
}

TEST_F(block_send, block_goes_out_with_parity_and_is_sent_again_unchanged)
{
    pending_clear();
    pending_append("G01\r\nX");
    pa_test::scripted_peer peer({wire("RTY", "1"), wire("GTD")});
    EXPECT_EQ(send_pending_block(), 0);
    // Even parity sets bit 7 where the count of one bits is odd: 1 (0x31) goes as 0xB1 and CR as
    // 0x8D, while G, 0 and LF stay. Two equal frames show that the repeat does not code the bytes
    // a second time.
    const std::string dat = wire("DAT", pa_test::parity("G01\r\nX"));
    EXPECT_EQ(peer.frames(), (std::vector<std::string>{dat, dat}));
}

TEST_F(block_send, an_acknowledged_block_advances_the_progress)
{
    std::string block;
    // Twenty lines of 50 bytes make 1000, half of the total of 2000 set below, hence the 50% on
    // the screen.
    for (int i = 0; i < 20; ++i)
        block += std::string(49, 'A') + "\n";
    pending_clear();
    pending_append(block.c_str());
    ASSERT_EQ(pending_len, 1000);
    xfer_bytes = 0;
    progress_total = 2000;
    progress_reset();
    pa_test::scripted_peer peer({wire("GTD")});
    EXPECT_EQ(send_pending_block(), 0);
    // The bytes of the block, each LF once.
    EXPECT_EQ(xfer_bytes, 1000);
    EXPECT_EQ(progress_bytes, 1000);
    EXPECT_EQ(fake::screen(), "\r50%");
}

}  // namespace
