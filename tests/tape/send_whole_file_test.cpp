// The whole-file sender: chunks of 1000 bytes of text to the tape, or into
// protocol A blocks when korta serves protocol A.
#include <vector>

#include "line/line.h"
#include "tape/protocol_b.h"
#include "tape_fixture.h"

namespace {

// 100 lines of 23 characters and CR LF: 2500 bytes on the disk.
std::string hundred_lines()
{
    std::string text;
    for (int i = 0; i < 100; ++i) {
        char line[32];
        snprintf(line, sizeof line, "N%04dG01X%05dY%05dF10\r\n", i, i * 7, i * 3);
        text += line;
    }
    return text;
}

std::string without_cr(std::string text)
{
    std::erase(text, '\r');
    return text;
}

// How much had gone out each time the writer looked for a break code, that
// is at the end of each chunk.
std::vector<size_t> chunk_ends;
int16_t (*scripted_rx_count)(int16_t);
int16_t recording_rx_count(int16_t channel)
{
    chunk_ends.push_back(script::line().tx.size());
    return scripted_rx_count(channel);
}

class SendWholeFile : public TapeTest {
protected:
    void SetUp() override
    {
        TapeTest::SetUp();
        chunk_ends.clear();
        scripted_rx_count = line_ops.rx_count;
        line_ops.rx_count = recording_rx_count;
    }
};

TEST_F(SendWholeFile, SendsChunksOf1000Characters)
{
    const std::string text = hundred_lines();
    ASSERT_EQ(text.size(), 2500u);
    dir.write("P.NC", text);
    EXPECT_EQ(send_whole_file("P.NC"), 0);
    EXPECT_EQ(script::tx_string(), iso(without_cr(text)));
    EXPECT_EQ(chunk_ends, (std::vector<size_t>{1000, 2000, 2400}));
    // The bytes that went out: the CR of the file are not sent.
    EXPECT_EQ(xfer_bytes, 2400);
    EXPECT_EQ(progress_shown, 100);
    EXPECT_NE(fake::screen().find("FILE P.NC : 2500Byte\n"), std::string::npos);
}

TEST_F(SendWholeFile, PercentageEndsAt100WhateverTheLineEnds)
{
    const std::string crlf = hundred_lines();
    struct line_end_case {
        const char* what;
        std::string text;
    } cases[] = {{"CR LF", crlf},
                 {"LF only", without_cr(crlf)},
                 {"26 bytes, LF only", "%\nO1\nG01X1.\nG01Y2.\nM30\n%\n"}};
    for (const line_end_case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        run_config.monitor = 0;
        dir.write("P.NC", c.text);
        EXPECT_EQ(send_whole_file("P.NC"), 0);
        EXPECT_EQ(progress_shown, 100);
        const std::string& screen = fake::screen();
        EXPECT_EQ(screen.substr(screen.size() - 4), "100%");
        EXPECT_EQ(screen.find("10"), screen.size() - 4) << screen;
    }
}

// The count the END line shows is what went out on the line, whatever the
// file's line ends and -f; the display still ends at 100 % with the text.
TEST_F(SendWholeFile, TheCountIsTheBytesThatWentOut)
{
    const std::string lf = without_cr(hundred_lines());
    struct count_case {
        const char* what;
        std::string text;
        int16_t code;
        int16_t crlf;
        int32_t sent;
    } cases[] = {
        {"LF file", lf, TAPE_ISO, 0, 2400},
        {"CR LF file", hundred_lines(), TAPE_ISO, 0, 2400},
        {"-f: blank and CR before each LF", lf, TAPE_ISO, 1, 2600},
        {"-f in ASCII", lf, TAPE_ASCII, 1, 2600},
        {"-f in EIA: no CR", lf, TAPE_EIA, 1, 2400},
    };
    for (const count_case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        run_config.tape_code = c.code;
        run_config.crlf = c.crlf;
        dir.write("P.NC", c.text);
        EXPECT_EQ(send_whole_file("P.NC"), 0);
        EXPECT_EQ(script::line().tx.size(), static_cast<size_t>(c.sent));
        EXPECT_EQ(xfer_bytes, c.sent);
        EXPECT_EQ(progress_total, static_cast<uint32_t>(c.sent));
        EXPECT_EQ(progress_shown, 100);
    }
}

// A line that fails in the middle of a chunk (the adapter pulled out):
// the count holds the bytes the line took before.
TEST_F(SendWholeFile, ALineFaultCountsWhatWentOutBeforeIt)
{
    dir.write("P.NC", hundred_lines());
    script::line().accept = [](uint8_t) {
        if (script::line().tx.size() < 887)
            return true;
        script::line().status = LINE_DSR_OFF;
        return false;
    };
    EXPECT_EQ(send_whole_file("P.NC"), -1);
    EXPECT_EQ(script::line().tx.size(), 887u);
    EXPECT_EQ(xfer_bytes, 887);
    EXPECT_EQ(progress_shown, 36);  // of 2400
    EXPECT_NE(fake::screen().find("DSR(DR) not ready"), std::string::npos) << fake::screen();
}

TEST_F(SendWholeFile, ReadErrorFailsTheSend)
{
    if (!fake::read_faults_available())
        GTEST_SKIP() << "this host has no file whose reads fail (/proc/self/mem)";
    std::string text;
    while (text.size() < 40000)
        text += hundred_lines();
    dir.write("P.NC", text);
    read_fault fault("P.NC", 1000);
    EXPECT_EQ(send_whole_file("P.NC"), -1);
    ASSERT_TRUE(fault.broken);
    EXPECT_LT(script::line().tx.size(), 20000u);
    EXPECT_NE(fake::screen().find("\rNO_SUB MODE READ ERROR P.NC  10:20:3"), std::string::npos)
        << fake::screen();
}

TEST_F(SendWholeFile, EmptyFileSendsNothing)
{
    dir.write("E.NC", "");
    EXPECT_EQ(send_whole_file("E.NC"), 0);
    EXPECT_TRUE(script::tx_string().empty());
    EXPECT_EQ(xfer_bytes, 0);
    EXPECT_EQ(progress_total, 100000u);
    EXPECT_NE(fake::screen().find("FILE E.NC : 0Byte\n"), std::string::npos);
}

TEST_F(SendWholeFile, TextEndsAtControlZ)
{
    dir.write("Z.NC", "G1\r\nM30\r\n\x1AJUNK\r\n");
    EXPECT_EQ(send_whole_file("Z.NC"), 0);
    EXPECT_EQ(script::tx_string(), iso("G1\nM30\n"));
}

TEST_F(SendWholeFile, MissingOrOverlongNameIsNoFile)
{
    const std::string name63(63, 'L');
    dir.write(name63, "G1\n");
    const std::string names[] = {"MISSING.NC", name63 + "X"};
    for (const std::string &name : names) {
        SetUp();
        EXPECT_EQ(send_whole_file(name.c_str()), -1);
        EXPECT_TRUE(script::tx_string().empty());
        EXPECT_EQ(fake::screen().rfind("NO_SUB MODE NO FILE " + name + "  10:20:30\n", 0), 0u)
            << fake::screen();
    }
    SetUp();
    EXPECT_EQ(send_whole_file(name63.c_str()), 0);
    EXPECT_EQ(script::tx_string(), iso("G1\n"));
}

TEST_F(SendWholeFile, RefusedChunkGivesUpTheFile)
{
    dir.write("P.NC", hundred_lines());
    // The controller breaks off during the second chunk.
    script::line().accept = [](uint8_t) {
        if (script::line().tx.size() == 1500)
            script::push_rx({0xA5});
        return true;
    };
    EXPECT_EQ(send_whole_file("P.NC"), -1);
    EXPECT_EQ(script::line().tx.size(), 2000u);
}

// Protocol A: a peer that answers each DAT frame (they end with ETX) with
// the GTD frame that asks for the next block, or with EOD at frame
// refuse_at.
class SendWholeFileToProtocolA : public SendWholeFile {
protected:
    void SetUp() override
    {
        SendWholeFile::SetUp();
        run_config.a_server = 1;
        script::line().peer = [this] {
            const auto &tx = script::line().tx;
            for (; scanned < tx.size(); ++scanned) {
                if (tx[scanned] != 0x03)
                    continue;
                ++frames;
                script::push_rx(frames == refuse_at ? "DBEOD\x03" : "E2GTD\x03");
            }
        };
    }

    // The data fields of the DAT frames korta sent.
    std::vector<std::string> dat_frames() const
    {
        std::vector<std::string> out;
        std::string tx = script::tx_string();
        for (size_t start = 0, end; (end = tx.find('\x03', start)) != std::string::npos;
             start = end + 1) {
            if (tx.compare(start + 2, 3, "DAT") == 0)
                out.push_back(tx.substr(start + 5, end - start - 5));
        }
        return out;
    }

    size_t scanned = 0;
    int frames = 0;
    int refuse_at = 0;
};

TEST_F(SendWholeFileToProtocolA, EachChunkIsOneBlock)
{
    const std::string text = without_cr(hundred_lines());
    dir.write("P.NC", hundred_lines());
    EXPECT_EQ(send_whole_file("P.NC"), 0);
    auto blocks = dat_frames();
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[0], iso(text.substr(0, 1000)));
    EXPECT_EQ(blocks[1], iso(text.substr(1000, 1000)));
    EXPECT_EQ(blocks[2], iso(text.substr(2000)));
    EXPECT_EQ(xfer_bytes, 2400);
}

TEST_F(SendWholeFileToProtocolA, RefusedBlockGivesUpTheFile)
{
    refuse_at = 2;
    dir.write("P.NC", hundred_lines());
    EXPECT_EQ(send_whole_file("P.NC"), -1);
    EXPECT_EQ(dat_frames().size(), 2u);
}

TEST_F(SendWholeFileToProtocolA, NulGoesOutWithTheBlock)
{
    const std::string text("\0\0%\nG1\nX\0Y\nM30\n%\n\0", 19);
    dir.write("N.NC", text);
    EXPECT_EQ(send_whole_file("N.NC"), 0);
    EXPECT_EQ(dat_frames(), std::vector<std::string>{iso(text)});
    EXPECT_EQ(xfer_bytes, 19);
}

} // namespace
