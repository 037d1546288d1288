// Sub-program expansion when korta serves protocol A: the text goes out in
// DAT frames, a block cut once it is nearly 1024 bytes, a header on its
// own, the rest with the closing line. A peer acknowledges each frame.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "expand_fixture.h"
#include "fake_platform.h"
#include "frame/run_config.h"
#include "line/line.h"
#include "script_line.h"
#include "tape/pending.h"
#include "tape/protocol_b.h"

namespace {

const std::string GTD = "E2GTD\x03";
const std::string ALM = "DDALM\x03";

// A peer that answers the n-th frame korta sends with replies[n], GTD once
// they are used up.
class answering_peer {
public:
    explicit answering_peer(std::vector<std::string> replies) : replies_(std::move(replies))
    {
        script::line().peer = [this] { step(); };
    }
    ~answering_peer() { script::line().peer = nullptr; }

    // The text of each DAT frame korta sent, parity bits taken off.
    std::vector<std::string> blocks() const
    {
        std::vector<std::string> out;
        std::string frame;
        for (uint8_t b : script::line().tx) {
            if (b != 0x03) {
                frame += static_cast<char>(b);
                continue;
            }
            if (frame.compare(2, 3, "DAT") == 0) {
                std::string text;
                for (size_t i = 5; i < frame.size(); ++i)
                    text += static_cast<char>(frame[i] & 0x7F);
                out.push_back(text);
            }
            frame.clear();
        }
        return out;
    }

private:
    void step()
    {
        size_t frames = 0;
        for (uint8_t b : script::line().tx)
            frames += b == 0x03;
        for (; answered_ < frames; ++answered_)
            script::push_rx(answered_ < replies_.size() ? replies_[answered_] : GTD);
    }

    std::vector<std::string> replies_;
    size_t answered_ = 0;
};

class protocol_a_expand_test : public ExpandTest {
protected:
    void SetUp() override
    {
        ExpandTest::SetUp();
        run_config.elapsed_check = elapsed_check_host;
        run_config.a_server = 1;
        pending_clear();
    }
};

// Program line i: 99 characters and LF.
std::string line_of(int i)
{
    std::string text = "G01X" + std::to_string(i) + "Y";
    return text + std::string(99 - text.size(), '0') + "\n";
}

std::string lines(int first, int last)
{
    std::string text;
    for (int i = first; i <= last; ++i)
        text += line_of(i);
    return text;
}

struct block_case {
    const char* what;
    size_t sub_line;  // length of the called file's line, LF included
    std::vector<std::string> blocks;
};

TEST_F(protocol_a_expand_test, blocks_are_cut_by_the_1024_rule)
{
    const std::string header = "N1001 \n(B:1001-001)\n";
    auto sub_line = [](size_t len) { return "G01X1." + std::string(len - 7, '0') + "\n"; };
    // The called file's line and eight program lines make 874 bytes: with the
    // next line's 100 and the margin of 50 that is 1024, and the block goes.
    const block_case cases[] = {
        {"874 + 100 + 50 = 1024 sends", 74,
         {"%\n( MAIN)\n" + lines(1, 4) + header, sub_line(74) + lines(5, 12),
          lines(13, 20) + "%\n"}},
        {"873 + 100 + 50 = 1023 waits", 73,
         {"%\n( MAIN)\n" + lines(1, 4) + header, sub_line(73) + lines(5, 13),
          lines(14, 20) + "%\n"}},
    };
    for (const block_case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        write({{"MAIN", "%\n" + lines(1, 4) + "(C B:1001)\n" + lines(5, 20) + "%\n"},
               {"B:1001", "%\n" + sub_line(c.sub_line) + "M99\n%\n"}});
        answering_peer peer({});
        EXPECT_EQ(expand_file("MAIN", 1, 0, 1, nullptr), 0);
        EXPECT_EQ(peer.blocks(), c.blocks);
        EXPECT_EQ(pending_len, 0);
    }
}

TEST_F(protocol_a_expand_test, the_last_block_goes_even_without_a_closing_line)
{
    write({{"MAIN", "%\n" + lines(1, 3)}});
    answering_peer peer({});
    EXPECT_EQ(expand_file("MAIN", 1, 0, 1, nullptr), 0);
    EXPECT_EQ(peer.blocks(), std::vector<std::string>{"%\n( MAIN)\n" + lines(1, 3)});
}

TEST_F(protocol_a_expand_test, a_refused_block_ends_the_send)
{
    run_config.comment_mode = 1;  // no header: the first block is program text
    write({{"MAIN", "%\n" + lines(1, 20) + "%\n"}});
    answering_peer peer({ALM});
    EXPECT_EQ(expand_file("MAIN", 1, 0, 1, nullptr), -1);
    EXPECT_EQ(peer.blocks(), std::vector<std::string>{"%\n" + lines(1, 9)});
    EXPECT_EQ(fake::screen().find("_END_"), std::string::npos);
}

TEST_F(protocol_a_expand_test, a_refused_header_stops_the_run)
{
    write({{"MAIN", "%\nO0001\n(C B:1001)\nM30\n%\n"}, {"B:1001", "%\nG01X1.0Y2.0\nM99\n%\n"}});
    answering_peer peer({ALM});
    EXPECT_EQ(stop_code([] { expand_file("MAIN", 1, 0, 1, nullptr); }), 1);
    EXPECT_EQ(peer.blocks(), std::vector<std::string>{"%\n( MAIN)\nO0001\nN1001 \n(B:1001-001)\n"});
    EXPECT_NE(fake::screen().find("*** STOP ***"), std::string::npos);
}

}  // namespace
