// The two help texts, byte for byte, and their colour and encoding rules.
#include <iconv.h>

#include <regex>

#include "frame/help.h"
#include "frame/run_config.h"
#include "frame_fixture.h"

namespace {

// Checks the command line's help output from two sides. The first two tests run parse and compare
// what reaches standard output, with and without colour. The last one bypasses parse and compares
// the two encodings that help_lines offers. The arrays below are the expected bytes, escape
// sequences included, so a change to the program's wording, spacing or colour has to be repeated
// here.
const char english_help[] =
    "\033[36mkorta Vr4.2  NC data transfer between PC-98/IBM-PC and NC\n"
    " Copyright (C) korta developers\n"
    " Written and maintained by korta developers\033[m\n"
    "\n"
    "korta [-b<boud>c<channel>rRoeaidfDkmnhtlqsSg][<file_name>]\n"
    " \033[33m-bbaud\033[m  ... 0 ～ 9600 ( ～ 38400 : 10MHz PC-9801)\n"
    " \033[33m-cchannel\033[m  ... channel No (default c0 )\n"
    " \033[33m-r|R\033[m  ... PROTOCOL-B|A RECV MODE ( default : B-SEND )\n"
    " \033[33m-s|S\033[m  ... PROTOCOL-B|A SERVER MODE\n"
    " \033[33m-g\033[m  ... PROTOCOL-A SEND MODE \n"
    " \033[33m-o\033[m  ... monitor ( default　:　no monitor )\n"
    " \033[33m-l\033[m  ... LOG FILE OVER NOT WRITE ( default : OVER WRITE )\n"
    " \033[33m-a|e\033[m  ... ASCII|EIA code out ( default : ISO code )\n"
    " \033[33m-d\033[m  ... soft flow(DC3=0x13) (default :no DC flow)\n"
    " \033[33m-D\033[m  ... NC soft flow(DC3=0x93)\n"
    " \033[33m-q\033[m  ... NC soft flow(DC3=0x93) NO Wait DC1 code on Output\n"
    " \033[33m-k|K\033[m  ... comment not output (send) (default : out )\n"
    " \033[33m-n\033[m  ... sub program call (send) (default : yes )\n"
    " \033[33m-p\033[m  ... no stop code mode (recv) (defualt : yes)\n"
    " \033[33m-f\033[m  ... CR+LF code send (default : LF only )\n"
    " \033[33m-t\033[m  ... paper tape out feed DC2,DC4 code (default : NO )\n"
    " \033[33m-h\033[m  ... This message (English)\n";

// Small differences from the English text count too: the usage line has "oaeidf" here and "oeaidf"
// there. Half-width katakana, one byte each in CP932, stand beside two-byte characters.
const char japanese_help[] =
    "\033[36mkorta Vr4.2  PC-98/IBM-PC と NC の間の NC データ転送\n"
    " Copyright (C) korta developers\n"
    " 作成・保守 : korta developers\033[m\n"
    "\n"
    "korta [-b<ﾎﾞｰﾚｰﾄ>c<ﾁｬﾝﾈﾙ>rRoaeidfDkmnhtlqsSg][<ﾌｧｲﾙ名>]\n"
    " \033[33m-bﾎﾞｰﾚｰﾄ\033[m   ... 0 ～ 9600 ( ～ 38400 : 10MHz PC98)\n"
    " \033[33m-cﾁｬﾝﾈﾙ\033[m    ... ﾁｬﾝﾈﾙ番号( ﾃﾞﾌｫﾙﾄ : c0 )\n"
    " \033[33m-r|R\033[m  ... プロトコルB|A 受信モード( ﾃﾞﾌｫﾙﾄ : B 送信 )\n"
    " \033[33m-s|S\033[m  ... プロトコルB|A サーバーモード \n"
    " \033[33m-g\033[m  ... プロトコルA 送信モード\n"
    " \033[33m-o\033[m  ... モニター表示 ( ﾃﾞﾌｫﾙﾄ　:　ﾓﾆﾀｰ しない)\n"
    " \033[33m-l\033[m  ... ログファイルを追記する ( ﾃﾞﾌｫﾙﾄ　: 新規作成 )\n"
    " \033[33m-a|e\033[m  ... ASCII|EIA ｺｰﾄﾞ出力（ﾃﾞﾌｫﾙﾄ : ISO ｺｰﾄﾞ）\n"
    " \033[33m-d\033[m  ... ｿﾌﾄ･ﾌﾛｰ(DC3=0x13)制御 (ﾃﾞﾌｫﾙﾄ :DC制御なしﾊｰﾄﾞﾌﾛｰ)\n"
    " \033[33m-D\033[m  ... NC用ｿﾌﾄ･ﾌﾛｰ(DC3=0x93)制御\n"
    " \033[33m-q\033[m  ... NC用ｿﾌﾄ･ﾌﾛｰ(0x93)制御 出力ｽﾀｰﾄ時にDC1を待たない\n"
    " \033[33m-k|K\033[m  ... ｺﾒﾝﾄ文出力を抑制する（ﾃﾞﾌｫﾙﾄ : ｺﾒﾝﾄ文を出力する）\n"
    " \033[33m-n\033[m  ... 送信時 サブプログラム分岐をしない(ﾃﾞﾌｫﾙﾄ :する）\n"
    " \033[33m-p\033[m  ... 受信時 ストップコードを識別しない（ﾃﾞﾌｫﾙﾄ :する)\n"
    " \033[33m-f\033[m  ... 送信時 改行としてCR+LFを出力する(ﾃﾞﾌｫﾙﾄ :LFのみ)\n"
    " \033[33m-t\033[m  ... 紙テープ用のフィードとDC2,4を出力(ﾃﾞﾌｫﾙﾄ :しない)\n"
    " \033[33m-h\033[m  ... 使用方法表示　（英語 English）\n";

// The parameter part may be empty, so the closing "\033[m" goes as well: "\033[33m-h\033[m"
// becomes "-h".
std::string without_colour(const std::string& text)
{
    return std::regex_replace(text, std::regex("\033\\[[0-9;]*m"), "");
}

// The array must end with a null pointer, the only thing that stops the loop.
std::string joined(const char* const* lines)
{
    std::string text;
    for (; *lines != nullptr; ++lines)
        text += *lines;
    return text;
}

std::string cp932_to_utf8(const std::string& text)
{
    iconv_t cd = iconv_open("UTF-8", "CP932");
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
    std::string in = text;
    // One CP932 byte becomes at most three UTF-8 bytes (half-width katakana), and a two-byte
    // character needs no more than that. The extra byte keeps the buffer from being empty for
    // empty input.
    std::string out(in.size() * 3 + 1, '\0');
    char* src = in.data();
    char* dst = out.data();
    size_t in_left = in.size();
    size_t out_left = out.size();
    EXPECT_NE(iconv(cd, &src, &in_left, &dst, &out_left), static_cast<size_t>(-1));
    iconv_close(cd);
    // iconv counts out_left down as it writes, so the difference is the length of the result.
    out.resize(out.size() - out_left);
    return out;
}

class help_test : public frame_test::frame_fixture {
};

TEST_F(help_test, both_texts_byte_for_byte_with_colour)
{
    struct help_case {
        std::vector<std::string> args;
        // Expected text: -h alone gives English, while no arguments, or the unlisted -x ahead of
        // -h, give Japanese.
        const char* text;
    } cases[] = {{{"-h"}, english_help}, {{}, japanese_help}, {{"-a", "-x", "-h"}, japanese_help}};
    for (const help_case& c : cases) {
        SetUp();
        // The first flag is for the screen, the second for standard output. Only the second
        // matters to the help, as the next test shows with the flags swapped.
        fake::set_colour(false, true);
        EXPECT_EQ(parse(c.args), 1);
        EXPECT_EQ(fake::out(), c.text);
        EXPECT_EQ(fake::screen(), "");
    }
}

TEST_F(help_test, plain_text_when_standard_output_shows_no_colour)
{
    fake::set_colour(true, false);
    EXPECT_EQ(parse({"-h"}), 1);
    EXPECT_EQ(fake::out(), without_colour(english_help));
    EXPECT_EQ(fake::out().find('\033'), std::string::npos);
}

TEST_F(help_test, shift_jis_texts_say_the_same_as_utf8)
{
    for (int16_t english : {0, 1}) {
        std::string sjis = joined(help_lines(english, 1));
        EXPECT_EQ(cp932_to_utf8(sjis), joined(help_lines(english, 0)));
        // Even the English text differs between the encodings, since it holds full-width
        // characters such as ～.
        EXPECT_NE(sjis, joined(help_lines(english, 0)));
    }
}

} // namespace
