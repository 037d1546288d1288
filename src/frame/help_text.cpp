// The two help texts, each stored as UTF-8 (POSIX terminals) and as Shift
// JIS, code page 932 (the DOS console). The option lines are fixed; each text
// opens with three title lines and an empty line. The DOS build, whose
// console reads Shift JIS alone, leaves the UTF-8 copies out.
#include "frame/help.h"

#include "platform/platform.h"

namespace {

#if PLAT_DOS_CONVENTIONS == 0
// Each entry is one whole output line with its own "\n", because show_help prints the entries one
// by one through "%s" and adds nothing between them. That "%s" also means a percent sign in an
// entry would be printed as it stands. The closing nullptr is what ends the loop, so new lines go
// above it. The title colour opens in the first entry and is reset only at the end of the third,
// so those three belong together. A change here needs the same change in help_en_sjis, since
// nothing ties the two copies together.
const char* const help_en_utf8[] = {
    "\033[36mkorta Vr4.2  NC data transfer between PC-98/IBM-PC and NC\n",
    " Copyright (C) korta developers\n",
    " Written and maintained by korta developers\033[m\n",
    "\n",
    "korta [-b<boud>c<channel>rRoeaidfDkmnhtlqsSg][<file_name>]\n",
    " \033[33m-bbaud\033[m  ... 0 ～ 9600 ( ～ 38400 : 10MHz PC-9801)\n",
    " \033[33m-cchannel\033[m  ... channel No (default c0 )\n",
    " \033[33m-r|R\033[m  ... PROTOCOL-B|A RECV MODE ( default : B-SEND )\n",
    " \033[33m-s|S\033[m  ... PROTOCOL-B|A SERVER MODE\n",
    " \033[33m-g\033[m  ... PROTOCOL-A SEND MODE \n",
    " \033[33m-o\033[m  ... monitor ( default　:　no monitor )\n",
    " \033[33m-l\033[m  ... LOG FILE OVER NOT WRITE ( default : OVER WRITE )\n",
    " \033[33m-a|e\033[m  ... ASCII|EIA code out ( default : ISO code )\n",
    " \033[33m-d\033[m  ... soft flow(DC3=0x13) (default :no DC flow)\n",
    " \033[33m-D\033[m  ... NC soft flow(DC3=0x93)\n",
    " \033[33m-q\033[m  ... NC soft flow(DC3=0x93) NO Wait DC1 code on Output\n",
    " \033[33m-k|K\033[m  ... comment not output (send) (default : out )\n",
    " \033[33m-n\033[m  ... sub program call (send) (default : yes )\n",
    " \033[33m-p\033[m  ... no stop code mode (recv) (defualt : yes)\n",
    " \033[33m-f\033[m  ... CR+LF code send (default : LF only )\n",
    " \033[33m-t\033[m  ... paper tape out feed DC2,DC4 code (default : NO )\n",
    " \033[33m-h\033[m  ... This message (English)\n",
    nullptr,
};

// The characters stand directly in the source, so the file has to be saved and compiled as UTF-8
// for a terminal to read them. The half-width katakana take three bytes each here but one in code
// page 932: the six characters of the -b argument are 18 bytes here and 6 in help_ja_sjis. Line up
// the columns by shown width, not by byte count. stdout_printf cuts a formatted message at 511
// bytes, and these longer UTF-8 lines count against that limit in bytes.
const char* const help_ja_utf8[] = {
    "\033[36mkorta Vr4.2  PC-98/IBM-PC と NC の間の NC データ転送\n",
    " Copyright (C) korta developers\n",
    " 作成・保守 : korta developers\033[m\n",
    "\n",
    "korta [-b<ﾎﾞｰﾚｰﾄ>c<ﾁｬﾝﾈﾙ>rRoaeidfDkmnhtlqsSg][<ﾌｧｲﾙ名>]\n",
    " \033[33m-bﾎﾞｰﾚｰﾄ\033[m   ... 0 ～ 9600 ( ～ 38400 : 10MHz PC98)\n",
    " \033[33m-cﾁｬﾝﾈﾙ\033[m    ... ﾁｬﾝﾈﾙ番号( ﾃﾞﾌｫﾙﾄ : c0 )\n",
    " \033[33m-r|R\033[m  ... プロトコルB|A 受信モード( ﾃﾞﾌｫﾙﾄ : B 送信 )\n",
    " \033[33m-s|S\033[m  ... プロトコルB|A サーバーモード \n",
    " \033[33m-g\033[m  ... プロトコルA 送信モード\n",
    " \033[33m-o\033[m  ... モニター表示 ( ﾃﾞﾌｫﾙﾄ　:　ﾓﾆﾀｰ しない)\n",
    " \033[33m-l\033[m  ... ログファイルを追記する ( ﾃﾞﾌｫﾙﾄ　: 新規作成 )\n",
    " \033[33m-a|e\033[m  ... ASCII|EIA ｺｰﾄﾞ出力（ﾃﾞﾌｫﾙﾄ : ISO ｺｰﾄﾞ）\n",
    " \033[33m-d\033[m  ... ｿﾌﾄ･ﾌﾛｰ(DC3=0x13)制御 (ﾃﾞﾌｫﾙﾄ :DC制御なしﾊｰﾄﾞﾌﾛｰ)\n",
    " \033[33m-D\033[m  ... NC用ｿﾌﾄ･ﾌﾛｰ(DC3=0x93)制御\n",
    " \033[33m-q\033[m  ... NC用ｿﾌﾄ･ﾌﾛｰ(0x93)制御 出力ｽﾀｰﾄ時にDC1を待たない\n",
    " \033[33m-k|K\033[m  ... ｺﾒﾝﾄ文出力を抑制する（ﾃﾞﾌｫﾙﾄ : ｺﾒﾝﾄ文を出力する）\n",
    " \033[33m-n\033[m  ... 送信時 サブプログラム分岐をしない(ﾃﾞﾌｫﾙﾄ :する）\n",
    " \033[33m-p\033[m  ... 受信時 ストップコードを識別しない（ﾃﾞﾌｫﾙﾄ :する)\n",
    " \033[33m-f\033[m  ... 送信時 改行としてCR+LFを出力する(ﾃﾞﾌｫﾙﾄ :LFのみ)\n",
    " \033[33m-t\033[m  ... 紙テープ用のフィードとDC2,4を出力(ﾃﾞﾌｫﾙﾄ :しない)\n",
    " \033[33m-h\033[m  ... 使用方法表示　（英語 English）\n",
    nullptr,
};

#endif

// The same lines in code page 932.
const char* const help_en_sjis[] = {
    "\033[36mkorta Vr4.2  NC data transfer between PC-98/IBM-PC and NC\n",
    " Copyright (C) korta developers\n",
    " Written and maintained by korta developers\033[m\n",
    "\n",
    "korta [-b<boud>c<channel>rRoeaidfDkmnhtlqsSg][<file_name>]\n",
    " \033[33m-bbaud\033[m  ... 0 \x81` 9600 ( \x81` 38400 : 10MHz PC-9801)\n",
    " \033[33m-cchannel\033[m  ... channel No (default c0 )\n",
    " \033[33m-r|R\033[m  ... PROTOCOL-B|A RECV MODE ( default : B-SEND )\n",
    " \033[33m-s|S\033[m  ... PROTOCOL-B|A SERVER MODE\n",
    " \033[33m-g\033[m  ... PROTOCOL-A SEND MODE \n",
    " \033[33m-o\033[m  ... monitor ( default\x81@:\x81@no monitor )\n",
    " \033[33m-l\033[m  ... LOG FILE OVER NOT WRITE ( default : OVER WRITE )\n",
    " \033[33m-a|e\033[m  ... ASCII|EIA code out ( default : ISO code )\n",
    " \033[33m-d\033[m  ... soft flow(DC3=0x13) (default :no DC flow)\n",
    " \033[33m-D\033[m  ... NC soft flow(DC3=0x93)\n",
    " \033[33m-q\033[m  ... NC soft flow(DC3=0x93) NO Wait DC1 code on Output\n",
    " \033[33m-k|K\033[m  ... comment not output (send) (default : out )\n",
    " \033[33m-n\033[m  ... sub program call (send) (default : yes )\n",
    " \033[33m-p\033[m  ... no stop code mode (recv) (defualt : yes)\n",
    " \033[33m-f\033[m  ... CR+LF code send (default : LF only )\n",
    " \033[33m-t\033[m  ... paper tape out feed DC2,DC4 code (default : NO )\n",
    " \033[33m-h\033[m  ... This message (English)\n",
    nullptr,
};

// A \x escape takes in every hex digit that follows it, so a literal is closed and reopened
// wherever a second byte is one of 0-9, a-f or A-F. The pair 0x83 0x66 is written "\x83" "f";
// joined, it would be read as the single escape \x83f, too large for a char. Second bytes such as
// "v" or "[" need no split. A second byte of 0x5C is a backslash and is doubled, as in \x95\\.
// Adjacent literals without a comma form one entry, so a comma added at a split would break the
// line in two.
const char* const help_ja_sjis[] = {
    "\033[36mkorta Vr4.2  PC-98/IBM-PC \x82\xC6 NC \x82\xCC\x8A\xD4\x82\xCC NC \x83"
    "f\x81[\x83^\x93]\x91\x97\n",
    " Copyright (C) korta developers\n",
    " \x8D\xEC\x90\xAC\x81"
    "E\x95\xDB\x8E\xE7 : korta developers\033[m\n",
    "\n",
    "korta "
    "[-b<\xCE\xDE\xB0\xDA\xB0\xC4>c<\xC1\xAC\xDD\xC8\xD9>rRoaeidfDkmnhtlqsSg][<"
    "\xCC\xA7\xB2\xD9\x96\xBC>]\n",
    " \033[33m-b\xCE\xDE\xB0\xDA\xB0\xC4\033[m   ... 0 \x81` 9600 ( \x81` 38400 : 10MHz PC98)\n",
    " \033[33m-c\xC1\xAC\xDD\xC8\xD9\033[m    ... \xC1\xAC\xDD\xC8\xD9\x94\xD4\x8D\x86( "
    "\xC3\xDE\xCC\xAB\xD9\xC4 : c0 )\n",
    " \033[33m-r|R\033[m  ... \x83v\x83\x8D\x83g\x83R\x83\x8B"
    "B|A \x8E\xF3\x90M\x83\x82\x81[\x83h( \xC3\xDE\xCC\xAB\xD9\xC4 : B \x91\x97\x90M )\n",
    " \033[33m-s|S\033[m  ... \x83v\x83\x8D\x83g\x83R\x83\x8B"
    "B|A \x83T\x81[\x83o\x81[\x83\x82\x81[\x83h \n",
    " \033[33m-g\033[m  ... \x83v\x83\x8D\x83g\x83R\x83\x8B"
    "A \x91\x97\x90M\x83\x82\x81[\x83h\n",
    " \033[33m-o\033[m  ... \x83\x82\x83j\x83^\x81[\x95\\\x8E\xA6 ( "
    "\xC3\xDE\xCC\xAB\xD9\xC4\x81@:\x81@\xD3\xC6\xC0\xB0 \x82\xB5\x82\xC8\x82\xA2)\n",
    " \033[33m-l\033[m  ... \x83\x8D\x83O\x83t\x83@\x83"
    "C\x83\x8B\x82\xF0\x92\xC7\x8BL\x82\xB7\x82\xE9 ( \xC3\xDE\xCC\xAB\xD9\xC4\x81@: "
    "\x90V\x8BK\x8D\xEC\x90\xAC )\n",
    " \033[33m-a|e\033[m  ... ASCII|EIA \xBA\xB0\xC4\xDE\x8Fo\x97\xCD\x81i\xC3\xDE\xCC\xAB\xD9\xC4 "
    ": ISO \xBA\xB0\xC4\xDE\x81j\n",
    " \033[33m-d\033[m  ... \xBF\xCC\xC4\xA5\xCC\xDB\xB0(DC3=0x13)\x90\xA7\x8C\xE4 "
    "(\xC3\xDE\xCC\xAB\xD9\xC4 :DC\x90\xA7\x8C\xE4\x82\xC8\x82\xB5\xCA\xB0\xC4\xDE\xCC\xDB\xB0)\n",
    " \033[33m-D\033[m  ... NC\x97p\xBF\xCC\xC4\xA5\xCC\xDB\xB0(DC3=0x93)\x90\xA7\x8C\xE4\n",
    " \033[33m-q\033[m  ... NC\x97p\xBF\xCC\xC4\xA5\xCC\xDB\xB0(0x93)\x90\xA7\x8C\xE4 "
    "\x8Fo\x97\xCD\xBD\xC0\xB0\xC4\x8E\x9E\x82\xC9"
    "DC1\x82\xF0\x91\xD2\x82\xBD\x82\xC8\x82\xA2\n",
    " \033[33m-k|K\033[m  ... "
    "\xBA\xD2\xDD\xC4\x95\xB6\x8Fo\x97\xCD\x82\xF0\x97}"
    "\x90\xA7\x82\xB7\x82\xE9\x81i\xC3\xDE\xCC\xAB\xD9\xC4 : "
    "\xBA\xD2\xDD\xC4\x95\xB6\x82\xF0\x8Fo\x97\xCD\x82\xB7\x82\xE9\x81j\n",
    " \033[33m-n\033[m  ... \x91\x97\x90M\x8E\x9E "
    "\x83T\x83u\x83v\x83\x8D\x83O\x83\x89\x83\x80\x95\xAA\x8A\xF2\x82\xF0\x82\xB5\x82\xC8\x82\xA2("
    "\xC3\xDE\xCC\xAB\xD9\xC4 :\x82\xB7\x82\xE9\x81j\n",
    " \033[33m-p\033[m  ... \x8E\xF3\x90M\x8E\x9E \x83X\x83g\x83"
    "b\x83v\x83R\x81["
    "\x83h\x82\xF0\x8E\xAF\x95\xCA\x82\xB5\x82\xC8\x82\xA2\x81i\xC3\xDE\xCC\xAB\xD9\xC4 "
    ":\x82\xB7\x82\xE9)\n",
    " \033[33m-f\033[m  ... \x91\x97\x90M\x8E\x9E \x89\xFC\x8Ds\x82\xC6\x82\xB5\x82\xC4"
    "CR+LF\x82\xF0\x8Fo\x97\xCD\x82\xB7\x82\xE9(\xC3\xDE\xCC\xAB\xD9\xC4 :LF\x82\xCC\x82\xDD)\n",
    " \033[33m-t\033[m  ... \x8E\x86\x83"
    "e\x81[\x83v\x97p\x82\xCC\x83t\x83"
    "B\x81[\x83h\x82\xC6"
    "DC2,4\x82\xF0\x8Fo\x97\xCD(\xC3\xDE\xCC\xAB\xD9\xC4 :\x82\xB5\x82\xC8\x82\xA2)\n",
    " \033[33m-h\033[m  ... \x8Eg\x97p\x95\xFB\x96@\x95\\\x8E\xA6\x81@\x81i\x89p\x8C\xEA "
    "English\x81j\n",
    nullptr,
};

} // namespace

// The result points at a static table that the caller neither frees nor changes. It carries no
// length, so the caller walks it until the null entry, as show_help does. Any nonzero english
// picks the English text, not just 1.
const char* const* help_lines(int16_t english, int16_t sjis)
{
#if PLAT_DOS_CONVENTIONS == 0
    // This test sits under the same #if as the UTF-8 tables, because a DOS build has no such names
    // to refer to; the two conditions must change together. With english 1 and sjis 0 it returns
    // help_en_utf8, while a nonzero sjis falls through to the code page 932 tables.
    if (sjis == 0)
        return english != 0 ? help_en_utf8 : help_ja_utf8;
#else
    (void)sjis;
#endif
    // A DOS build comes here whatever sjis holds, so english 0 with sjis 0 still gives
    // help_ja_sjis there. Other builds get here only with a nonzero sjis.
    return english != 0 ? help_en_sjis : help_ja_sjis;
}
