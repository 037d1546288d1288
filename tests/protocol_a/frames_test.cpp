// The frame on the wire: what the writers send byte for byte, and what the
// reader makes of correct, damaged, shortened and late frames.
#include "protocol_a/frames.h"

#include <algorithm>
#include <vector>

#include "pa_fixture.h"

namespace {

using pa_test::wire;
using pa_test::with_check;

// A null text and an empty one are separate rows because both must give the bare frame.
struct send_case {
    const char* name;
    int16_t token;
    const char* text;
    std::vector<uint8_t> bytes;
};

class frames : public pa_test::fixture {};

// A frame is two hex digits of check, three letters of token, the data and ETX. The check is the
// low byte of the sum from the token through ETX: for SYN 0x53 + 0x59 + 0x4E + 0x03 = 0xFD, sent
// as "FD".
TEST_F(frames, writers_send_the_frames_byte_for_byte)
{
    // The text is treated by token: SAT ignores it, RTY sends "1" whatever it is given, and GTD
    // and RTD send it as it stands. DAT alone leaves out CR and adds parity, and the check is
    // taken over the coded bytes: with 0xB1 for the 1, "G01\n" sums to 0x20E and goes as "0E".
    const send_case cases[] = {
        {"SYN", TOKEN_SYN, nullptr, {0x46, 0x44, 0x53, 0x59, 0x4E, 0x03}},
        {"RDY", TOKEN_RDY, nullptr, {0x46, 0x32, 0x52, 0x44, 0x59, 0x03}},
        {"RST", TOKEN_RST, nullptr, {0x46, 0x43, 0x52, 0x53, 0x54, 0x03}},
        {"SAT", TOKEN_SAT, "ignored", {0x45, 0x42, 0x53, 0x41, 0x54, 0x03}},
        {"SET", TOKEN_SET, nullptr, {0x45, 0x46, 0x53, 0x45, 0x54, 0x03}},
        {"GTD null", TOKEN_GTD, nullptr, {0x45, 0x32, 0x47, 0x54, 0x44, 0x03}},
        {"GTD empty", TOKEN_GTD, "", {0x45, 0x32, 0x47, 0x54, 0x44, 0x03}},
        {"EOD", TOKEN_EOD, nullptr, {0x44, 0x42, 0x45, 0x4F, 0x44, 0x03}},
        {"ARS", TOKEN_ARS, nullptr, {0x45, 0x39, 0x41, 0x52, 0x53, 0x03}},
        {"RTY", TOKEN_RTY, "x", {0x33, 0x33, 0x52, 0x54, 0x59, 0x31, 0x03}},
        {"GTD ABC", TOKEN_GTD, "ABC", {0x41, 0x38, 0x47, 0x54, 0x44, 0x41, 0x42, 0x43, 0x03}},
        {"DAT G01", TOKEN_DAT, "G01\n", {0x30, 0x45, 0x44, 0x41, 0x54, 0x47, 0x30, 0xB1, 0x0A, 0x03}},
        {"DAT drops CR", TOKEN_DAT, "G01\r\n",
         {0x30, 0x45, 0x44, 0x41, 0x54, 0x47, 0x30, 0xB1, 0x0A, 0x03}},
        {"RTD keeps bytes", TOKEN_RTD, "a1\r", {0x38, 0x43, 0x52, 0x54, 0x44, 0x61, 0x31, 0x0D, 0x03}},
    };
    for (const send_case& c : cases) {
        // Empties the record of sent bytes, so that the comparison sees one frame only.
        script::reset();
        frame_send(c.token, c.text);
        EXPECT_EQ(script::line().tx, c.bytes) << c.name;
    }
}

TEST_F(frames, data_writer_keeps_carriage_returns_and_counts_lines)
{
    // Starts at a value no count can have, which shows that the writer sets it.
    int16_t lines = -1;
    frame_send_data("G01\r\n", 5, &lines);
    // Here CR stays and counts in the check as 0x8D: 0x20E + 0x8D = 0x29B gives "9B".
    EXPECT_EQ(script::tx_string(), "9BDATG0\xB1\x8D\n\x03");
    EXPECT_EQ(lines, 1);

    script::reset();
    // DEL is replaced by a space, whose single one bit makes it 0xA0 on the wire. The two LFs give
    // the count of 2.
    frame_send_data("A\nB\n\x7F", 5, &lines);
    EXPECT_EQ(script::tx_string(), wire("DAT", "A\nB\n\xA0"));
    EXPECT_EQ(lines, 2);

    script::reset();
    // No data still makes a frame, and the count of 2 from the call before must be overwritten
    // with 0.
    frame_send_data("", 0, &lines);
    EXPECT_EQ(script::tx_string(), wire("DAT"));
    EXPECT_EQ(lines, 0);
}

// What the peer stores of a data byte: the byte itself, or a space for the
// bytes without an ISO code (bit 7 set) and those whose code would be a
// frame byte (ETX, and DEL, whose code is 0xFF).
char stored_as(unsigned char b)
{
    // The parameter has to be unsigned: as a signed char, 0x80 and above would be negative and
    // fail the first comparison.
    return b >= 0x80 || b == 0x03 || b == 0x7F ? ' ' : static_cast<char>(b);
}

// Reads the frame korta sent back as a peer would: one frame, its check
// right, every byte of it taken, its data with the parity bits cleared.
std::string peer_reads(size_t data_len)
{
    // Copied because the reset below clears the record, and the same bytes are then fed back as
    // received ones.
    std::vector<uint8_t> sent = script::line().tx;
    // The six bytes around the data are two of check, three of token and the ETX.
    EXPECT_EQ(sent.size(), data_len + 6);
    // A second ETX would end the frame early for the reader, and 0xFF is what it takes for a
    // missing byte, so neither may occur in the data.
    EXPECT_EQ(std::count(sent.begin(), sent.end(), 0x03), 1);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), 0xFF), 0);
    script::reset();
    script::line().rx.assign(sent.begin(), sent.end());
    int16_t status = 1, len = 0, token = 0;
    std::vector<char> data(FRAME_DATA_SIZE);
    frame_read(&status, data.data(), &len, &token);
    EXPECT_EQ(status, FRAME_OK);
    EXPECT_EQ(token, TOKEN_DAT);
    EXPECT_TRUE(script::line().rx.empty());
    std::string stored;
    for (int16_t i = 0; i < len; ++i)
        stored += static_cast<char>(data[i] & 0x7F);
    return stored;
}

TEST_F(frames, every_byte_value_keeps_the_frame_whole)
{
    std::string all, expected;
    // Of the 256 values only 0x0A counts as a line. 0x8A, which is LF with bit 7 set, goes as a
    // space and must not be counted, so lines ends at 1.
    for (int b = 0; b < 256; ++b) {
        all += static_cast<char>(b);
        expected += stored_as(static_cast<unsigned char>(b));
    }
    int16_t lines = 0;
    frame_send_data(all.data(), static_cast<int16_t>(all.size()), &lines);
    EXPECT_EQ(lines, 1);
    EXPECT_EQ(peer_reads(256), expected);

    // The text writer ends at NUL and leaves out CR; every other byte the same.
    std::string text = all.substr(1), text_expected;
    for (unsigned char b : text)
        if (b != '\r')
            text_expected += stored_as(b);
    script::reset();
    // The text has 255 bytes after the NUL is cut off, and without its one CR 254 go out.
    frame_send(TOKEN_DAT, text.c_str());
    EXPECT_EQ(peer_reads(254), text_expected);

    // A Shift JIS comment "(ア)": the lead byte 0x83 would be ETX; it goes
    // as a space and the trail byte, an "A", as it is.
    script::reset();
    frame_send_data("(\x83\x41)\n", 5, &lines);
    EXPECT_EQ(peer_reads(5), "( A)\n");
}

// Longer data is cut, not split over several frames. The whole frame is 4096 bytes, which leaves
// 4090 for data beside the six of check, token and ETX.
TEST_F(frames, writers_never_build_more_than_one_frame_of_data)
{
    std::string text(5000, 'A');
    frame_send(TOKEN_DAT, text.c_str());
    EXPECT_EQ(script::tx_string(), wire("DAT", std::string(FRAME_DATA_MAX, 'A')));

    script::reset();
    int16_t lines = 0;
    frame_send_data(text.c_str(), 5000, &lines);
    EXPECT_EQ(script::line().tx.size(), 4096u);
}

TEST_F(frames, check_stamps_the_computed_field_and_says_whether_it_matched)
{
    // The Z behind the ETX must not enter the sum, so the check is still FD. The first call finds
    // "00", reports -1 and writes the right digits; the second call then finds them matching.
    uint8_t frame[] = {'0', '0', 'S', 'Y', 'N', 0x03, 'Z'};
    EXPECT_EQ(frame_check(frame, sizeof frame), -1);
    EXPECT_EQ(frame[0], 'F');
    EXPECT_EQ(frame[1], 'D');
    EXPECT_EQ(frame_check(frame, sizeof frame), 0);

    // The digits are right for SYN, but without an ETX there is no end to sum to, so the result is
    // -1.
    uint8_t no_etx[] = {'F', 'D', 'S', 'Y', 'N'};
    EXPECT_EQ(frame_check(no_etx, sizeof no_etx), -1);
}

// One read: what the ring holds at the start, what arrives later, and what frame_read() must
// return and leave behind for the next read.
struct read_case {
    const char* name;
    std::string sent;       // in the ring at the start
    std::string late;       // arrives once the clock reaches late_at_ms
    uint32_t late_at_ms;
    int16_t status;
    int16_t token;
    std::string data;       // expected only when a frame was read
    std::string left;       // what stays in the ring afterwards
};

std::string bytes(const char* text, size_t len) { return std::string(text, len); }

// An unknown token is replaced by "---" before the check is computed: three hyphens and ETX sum to
// 0x8A, so "8AXYZ" passes as FRAME_OK with TOKEN_NONE, while SET with its own check is FRAME_BAD.
// Some literals are split after \x03 or \xFF because a hex escape would swallow a following letter
// such as F or B.
TEST_F(frames, reader_reports_status_token_and_data)
{
    // With no ETX the reader stops after 4096 bytes. Five are check and token, so 4091 of the 5000
    // data bytes leave the ring and 909 stay; the 4091st is taken but not stored, as the data ends
    // at FRAME_DATA_MAX.
    const std::string long_dat = "00DAT" + std::string(5000, 'A');
    // The 0xFF is byte 4096, just behind a full 4090 bytes of data. The reader still takes the B
    // and ETX after it but must not store them.
    const std::string ff_at_end = "00DAT" + std::string(4090, 'A') + "\xFF" + "B\x03";
    const read_case cases[] = {
        {"SYN", "FDSYN\x03", "", 0, FRAME_OK, TOKEN_SYN, "", ""},
        {"SYN bad check", "FESYN\x03", "", 0, FRAME_BAD, TOKEN_SYN, "", ""},
        {"next frame stays", "FDSYN\x03" "F2RDY\x03", "", 0, FRAME_OK, TOKEN_SYN, "", "F2RDY\x03"},
        {"RTY data ignored", "33RTY1\x03", "", 0, FRAME_OK, TOKEN_RTY, "", ""},
        {"GTD ABC", "A8GTDABC\x03", "", 0, FRAME_OK, TOKEN_GTD, "ABC", ""},
        {"GTD empty", "E2GTD\x03", "", 0, FRAME_OK, TOKEN_GTD, "", ""},
        {"SAT data", wire("SAT", "xy"), "", 0, FRAME_OK, TOKEN_SAT, "xy", ""},
        {"RTD", wire("RTD", "O1234 X"), "", 0, FRAME_OK, TOKEN_RTD, "O1234 X", ""},
        {"EOD", wire("EOD"), "", 0, FRAME_OK, TOKEN_EOD, "", ""},
        {"WAT", wire("WAT"), "", 0, FRAME_OK, TOKEN_WAT, "", ""},
        {"ALM", wire("ALM"), "", 0, FRAME_OK, TOKEN_ALM, "", ""},
        {"DAT keeps parity", "0EDATG0\xB1\n\x03", "", 0, FRAME_OK, TOKEN_DAT, "G0\xB1\n", ""},
        {"XYZ wrong check", "00XYZ\x03", "", 0, FRAME_BAD, TOKEN_NONE, "", ""},
        {"XYZ check of hyphens", "8AXYZ\x03", "", 0, FRAME_OK, TOKEN_NONE, "", ""},
        {"SET not read", wire("SET"), "", 0, FRAME_BAD, TOKEN_NONE, "", ""},
        {"lower case", wire("syn"), "", 0, FRAME_BAD, TOKEN_NONE, "", ""},
        {"bit 7 set", wire("SY\xCE"), "", 0, FRAME_BAD, TOKEN_NONE, "", ""},
        {"first byte FF", "\xFF" "FDSYN\x03", "", 0, FRAME_NONE, TOKEN_NONE, "", "FDSYN\x03"},
        {"stray byte shifts", "xFDSYN\x03", "", 0, FRAME_BAD, TOKEN_NONE, "", ""},
        {"ETX inside DAT", with_check("DATA\x03") + "B\x03", "", 0, FRAME_OK, TOKEN_DAT, "A", "B\x03"},
        {"7F inside DAT", with_check(bytes("DATA\xFF" "B\x03", 7)), "", 0, FRAME_BAD, TOKEN_DAT, "AB", ""},
        {"last bytes late", "FDSY", "N\x03", 1500, FRAME_OK, TOKEN_SYN, "", ""},
        {"gap inside token", "FD", "SYN\x03", 1500, FRAME_BAD, TOKEN_NONE, "", "N\x03"},
        {"gap inside data", wire("GTD", "ABC").substr(0, 6), "BC\x03", 2500, FRAME_BAD, TOKEN_GTD,
         "A\xFF" "B", "C\x03"},
        {"too short", "F", "", 0, FRAME_BAD, TOKEN_NONE, "", ""},
        {"no ETX in 4096", long_dat, "", 0, FRAME_BAD, TOKEN_DAT, std::string(FRAME_DATA_MAX, 'A'),
         std::string(5000 - 4091, 'A')},
        {"FF at last place", ff_at_end, "", 0, FRAME_BAD, TOKEN_DAT, std::string(FRAME_DATA_MAX, 'A'), ""},
    };
    for (const read_case& c : cases) {
        SCOPED_TRACE(c.name);
        fake::reset();
        script::reset();
        script::push_rx(c.sent);
        bool late_sent = c.late.empty();
        // Late bytes enter the ring only once the fake clock has reached their time, and only
        // once. A row without any counts as delivered from the start.
        script::line().peer = [&] {
            if (!late_sent && fake::now_ms() >= c.late_at_ms) {
                script::push_rx(c.late);
                late_sent = true;
            }
        };
        // The 16 extra bytes of Z lie behind the size the reader may use; a change in them,
        // checked below, means it wrote too far.
        std::vector<char> data(FRAME_DATA_SIZE + 16, 'Z');
        // None of these is a result the rows expect, so a value the reader fails to set shows up.
        // The -7 also proves that len is left alone when there is no frame.
        int16_t status = 5, len = -7, token = 5;
        frame_read(&status, data.data(), &len, &token);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(token, c.token);
        if (c.status != FRAME_NONE) {
            // Stops the test on a wrong length, since the next lines use len to read the buffer.
            ASSERT_EQ(len, static_cast<int16_t>(c.data.size()));
            EXPECT_EQ(std::string(data.data(), len), c.data);
            EXPECT_EQ(data[len], '\0');
        } else {
            EXPECT_EQ(len, -7);
        }
        EXPECT_EQ(std::string(data.begin() + FRAME_DATA_SIZE, data.end()), std::string(16, 'Z'));
        // The hook refers to variables of this pass of the loop and must not outlive them.
        script::line().peer = nullptr;
        std::string left(script::line().rx.begin(), script::line().rx.end());
        // Late bytes that were never delivered count as left over too, so a reader that gives up
        // early is compared with the same text.
        EXPECT_EQ(left + (late_sent ? "" : c.late), c.left);
    }
}

TEST_F(frames, monitor_traces_tokens_and_echoes_data_only_at_setting_one)
{
    run_config.monitor = 1;
    int16_t lines = 0;
    frame_send(TOKEN_SYN, nullptr);
    frame_send_data("G01\n", 4, &lines);
    script::push_rx("00XYZ\x03");
    char data[FRAME_DATA_SIZE];
    int16_t status, len, token;
    frame_read(&status, data, &len, &token);
    // A sent token is followed by ">", a received one by "<", and an unknown one shows as hyphens.
    // The data goes to the other output, not to the screen.
    EXPECT_EQ(fake::screen(), "SYN>DAT>---<");
    EXPECT_EQ(fake::out(), "G01\n");

    fake::reset();
    // Setting 2 traces nothing, although the frames themselves are sent and read as before.
    run_config.monitor = 2;
    frame_send(TOKEN_SYN, nullptr);
    frame_send_data("G01\n", 4, &lines);
    script::push_rx("FDSYN\x03");
    frame_read(&status, data, &len, &token);
    EXPECT_EQ(fake::screen(), "");
    EXPECT_EQ(fake::out(), "");
}

struct timed_case {
    const char* name;
    int busy_polls;     // polls the transmitter stays busy after the last byte
    uint32_t arrival_ms;
    int16_t result;
    uint32_t min_end_ms, max_end_ms;
};

// The limit of one second runs from the moment the transmitter falls idle. With 5000 busy polls,
// which take 5000 ms here, a byte at 5800 is in time and one at 6200 is not, the read giving up at
// about 6000. Counted from the call, both would be too late.
TEST_F(frames, timed_read_counts_its_limit_from_the_end_of_transmission)
{
    const timed_case cases[] = {
        {"byte in time", 0, 900, 'x', 900, 905},
        {"byte too late", 0, 1200, -1, 1000, 1010},
        {"long transmission, byte in time", 5000, 5800, 'x', 5800, 5805},
        {"long transmission, too late", 5000, 6200, -1, 6000, 6010},
    };
    for (const timed_case& c : cases) {
        SCOPED_TRACE(c.name);
        fake::reset();
        script::reset();
        script::line().tx_busy_polls = c.busy_polls;
        // Something has to be sent first, or there would be no end of transmission to count from.
        line_putc(0, 'A');
        bool sent = false;
        script::line().peer = [&] {
            if (!sent && fake::now_ms() >= c.arrival_ms) {
                script::push_rx("x");
                sent = true;
            }
        };
        EXPECT_EQ(read_byte_timed(1), c.result);
        EXPECT_GE(fake::now_ms(), c.min_end_ms);
        // The small margin allows for the clock moving on while the reader polls, yet still
        // catches a limit counted from the wrong moment.
        EXPECT_LE(fake::now_ms(), c.max_end_ms);
        script::line().peer = nullptr;
    }
}

}  // namespace
