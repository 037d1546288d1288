// The tape output writer: the codes put on the line, the break test, line
// errors while a character waits, and the monitor echo.
#include "tape/tape_write.h"

#include "frame/entry.h"
#include "line/line.h"
#include "tape_fixture.h"

namespace {

class TapeWrite : public TapeTest {
protected:
    int16_t write(const std::string& text)
    {
        return tape_write(text.data(), static_cast<int16_t>(text.size()));
    }
};

TEST_F(TapeWrite, CodesOnTheLine)
{
    struct row {
        int16_t code, crlf;
        std::string text, line;
    };
    const row rows[] = {
        {TAPE_CODE_NONE, 0, "G1\n", bytes({0x47, 0xB1, 0x0A})},
        {TAPE_ISO, 0, "G1\n", bytes({0x47, 0xB1, 0x0A})},
        {TAPE_CODE_NONE, 1, "G1\n", bytes({0x47, 0xB1, 0xA0, 0x8D, 0x0A})},
        {TAPE_ISO, 1, "G1\n", bytes({0x47, 0xB1, 0xA0, 0x8D, 0x0A})},
        {TAPE_EIA, 0, "G1\n", bytes({0x67, 0x01, 0x80})},
        {TAPE_EIA, 1, "G1\n", bytes({0x67, 0x01, 0x80})},
        {TAPE_ASCII, 0, "G1\n", bytes({0x47, 0x31, 0x0A})},
        {TAPE_ASCII, 1, "G1\n", bytes({0x47, 0x31, 0x20, 0x0D, 0x0A})},
        // A byte with bit 7 set has no ISO or EIA code: the code's space.
        {TAPE_ISO, 0, "(\x8A\xBF)", bytes({0x28, 0xA0, 0xA0, 0xA9})},
        {TAPE_EIA, 0, "(\x8A\xBF)", bytes({0x1A, 0x10, 0x10, 0x4A})},
        {TAPE_ASCII, 0, "(\x8A\xBF)", bytes({0x28, 0x8A, 0xBF, 0x29})},
        {TAPE_ISO, 0, "\x12 \x14", bytes({0x12, 0xA0, 0x14})},
        {TAPE_EIA, 0, "\x12 \x14", bytes({0x12, 0x10, 0x14})},
        {TAPE_ASCII, 0, "\x12 \x14", bytes({0x12, 0x20, 0x14})},
    };
    for (const row& r : rows) {
        SetUp();
        run_config.tape_code = r.code;
        run_config.crlf = r.crlf;
        EXPECT_EQ(write(r.text), 0);
        EXPECT_EQ(script::tx_string(), r.line) << "code " << r.code << " crlf " << r.crlf;
        // Each code put on the line counts once, the blank and CR of crlf
        // included.
        EXPECT_EQ(xfer_bytes, static_cast<int32_t>(r.line.size()));
        EXPECT_EQ(progress_bytes, static_cast<int32_t>(r.line.size()));
    }
}

TEST_F(TapeWrite, BreakCodeStopsAfterTheBuffer)
{
    for (uint8_t code : {0x25, 0xA5, 0x0B, 0x96}) {
        SetUp();
        // The controller breaks off as the first character goes out, and
        // sends more while korta waits its second.
        bool pushed = false;
        script::line().accept = [&](uint8_t) {
            if (!pushed)
                script::push_rx({'X', code, 'Y'});
            pushed = true;
            return true;
        };
        bool late_sent = false;
        script::line().peer = [&] {
            if (fake::now_ms() >= 1000 && !late_sent) {
                script::push_rx("late");
                late_sent = true;
            }
        };
        EXPECT_EQ(write("G01X1\nG01Y1\n"), -1) << "code " << int(code);
        EXPECT_EQ(script::tx_string(), iso("G01X1\nG01Y1\n"));
        EXPECT_EQ(count_of(fake::screen(), "BREAK CODE DEFINE \n"), 1);
        EXPECT_TRUE(late_sent);
        EXPECT_TRUE(script::line().rx.empty());
        EXPECT_EQ(xfer_bytes, 12);
    }
}

TEST_F(TapeWrite, OtherBytesFromTheControllerAreDropped)
{
    script::push_rx({0x11, 0x13, 0x93, 'A', 0x00, 0x0A, 0xA4, 0x0C});
    EXPECT_EQ(write("G1\n"), 0);
    EXPECT_TRUE(script::line().rx.empty());
    EXPECT_EQ(fake::screen().find("BREAK"), std::string::npos);
}

TEST_F(TapeWrite, EmptyBufferStillRunsTheBreakTest)
{
    EXPECT_EQ(write(""), 0);
    script::push_rx({0xA5});
    EXPECT_EQ(write(""), -1);
    EXPECT_TRUE(script::tx_string().empty());
    EXPECT_EQ(xfer_bytes, 0);
}

TEST_F(TapeWrite, LineErrorWhileWaitingStopsAtOnce)
{
    struct row {
        size_t accepted;
        int16_t status;
        const char* message;
    };
    const row rows[] = {{0, LINE_DSR_OFF, " DSR(DR) not ready !!"},
                        {2, LINE_PARITY, " parity error !!"},
                        {4, LINE_OVERFLOW, " buffer overflow !!"}};
    for (const row& r : rows) {
        SetUp();
        script::line().accept = [&](uint8_t) {
            if (script::line().tx.size() < r.accepted)
                return true;
            script::line().status = r.status;
            return false;
        };
        EXPECT_EQ(write("G01X1\n"), -1);
        EXPECT_EQ(script::line().tx.size(), r.accepted);
        EXPECT_EQ(count_of(fake::screen(), r.message), 1);
        // What the line took before the error went out, and counts.
        EXPECT_EQ(xfer_bytes, static_cast<int32_t>(r.accepted));
        EXPECT_EQ(progress_bytes, static_cast<int32_t>(r.accepted));
    }
}

// An adapter pulled out mid-buffer: the writer stops at once with what the
// line took counted, so that the sender can show it; the next console poll
// then reports the fault and ends the run.
TEST_F(TapeWrite, ADeviceThatGoesAwayStopsTheBufferWithItsCount)
{
    struct row {
        const char* what;
        bool last_taken;  // the device took the byte it went away with
        int32_t counted;
    };
    const row rows[] = {{"gone on a refusal", false, 887}, {"gone as a byte is taken", true, 888}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        SetUp();
        script::line().accept = [&](uint8_t) {
            if (script::line().tx.size() < 887)
                return true;
            line_gone = 1;
            script::line().status = LINE_DSR_OFF;
            return r.last_taken;
        };
        EXPECT_EQ(write(std::string(2000, 'G')), -1);
        EXPECT_EQ(xfer_bytes, r.counted);
        EXPECT_EQ(fake::screen().find("DSR"), std::string::npos) << "the poll reports it";
        EXPECT_THROW(console_poll(), fake::exit_called);
        EXPECT_EQ(count_of(fake::screen(), " DSR(DR) not ready !!"), 1) << fake::screen();
        line_gone = 0;
    }
}

TEST_F(TapeWrite, RefusalWithoutErrorWaitsAndPollsTheConsole)
{
    int refusals = 0;
    script::line().accept = [&](uint8_t) { return ++refusals > 500; };
    EXPECT_EQ(write("M30\n"), 0);
    EXPECT_EQ(script::tx_string(), iso("M30\n"));
    EXPECT_GE(fake::now_ms(), 500u);
}

TEST_F(TapeWrite, MonitorEchoesTheTextAsInTheBuffer)
{
    struct row {
        int16_t monitor;
        std::string out;
        uint32_t polls;
    };
    // Without refusals, the echo replaces the poll after each character;
    // the break test polls once at the end.
    const row rows[] = {{0, "", 7}, {1, "G1\nM2\n", 1}, {2, "", 7}};
    for (const row& r : rows) {
        SetUp();
        run_config.monitor = r.monitor;
        run_config.crlf = 1;
        EXPECT_EQ(write("G1\nM2\n"), 0);
        EXPECT_EQ(fake::out(), r.out);
        EXPECT_EQ(fake::now_ms(), r.polls) << "monitor " << r.monitor;
        EXPECT_EQ(script::tx_string(), iso("G1 \r\nM2 \r\n"));
    }
}

} // namespace
