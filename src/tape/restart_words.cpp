// Reading one block of a part program into its words: blanks and
// comments skipped, letters in either case, each number read in fixed
// point; macro characters, words of letters and unknown codes refused.
#include "tape/restart_words.h"

#include <string.h>

namespace {

// The largest whole part whose fixed-point value still fits: 214747 * 10000 plus at most 10000 of
// rounded fraction is 2147480000, below the int32_t limit of 2147483647.
enum { INTEGER_MAX = 214747 };

char upper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool is_letter(char c)
{
    c = upper(c);
    return c >= 'A' && c <= 'Z';
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

bool is_blank(char c)
{
    // The carriage return counts as a blank, so lines ending in CR LF read like those ending in
    // LF.
    return c == ' ' || c == '\t' || c == '\r';
}

bool ends_block(char c)
{
    return c == '\0' || c == '\n';
}

// Copies the word at text (at most len characters) as the refusal's detail.
void set_detail(restart_state* s, const char* text, int16_t len)
{
    // Stops at RESTART_DETAIL_MAX, which leaves room for the terminator. The capitals matter
    // beyond display: is_macro_word compares this copy with its list.
    int16_t n = 0;
    for (; n < len && n < RESTART_DETAIL_MAX && !ends_block(text[n]); ++n)
        s->refusal_detail[n] = upper(text[n]);
    s->refusal_detail[n] = '\0';
}

// Reads the number at *p (blanks before it, a sign, digits, a point and
// digits) in RESTART_SCALE units, rounded at the fifth decimal; moves *p
// past it. Returns false when there is no number or it is too large.
bool read_number(const char** p, int32_t* value)
{
    const char* at = *p;
    while (is_blank(*at))
        ++at;
    bool negative = *at == '-';
    if (*at == '-' || *at == '+')
        ++at;
    int32_t whole = 0;
    int32_t fraction = 0;
    int16_t digits = 0;
    for (; is_digit(*at); ++at, ++digits) {
        // Tested before the multiplication, so whole cannot overflow. A value such as 214749 still
        // gets through here and is caught after the loop.
        if (whole > INTEGER_MAX / 10)
            return false;
        whole = whole * 10 + (*at - '0');
    }
    if (whole > INTEGER_MAX)
        return false;
    if (*at == '.') {
        ++at;
        int32_t place = RESTART_SCALE / 10;
        for (; is_digit(*at); ++at, ++digits) {
            // place runs 1000, 100, 10, 1, then 0 for the fifth decimal, which only rounds, then
            // -1, where further digits are skipped. 1.23456 gives 10000 + 2345 + 1 = 12346.
            if (place > 0)
                fraction += (*at - '0') * place;
            else if (place == 0 && *at >= '5')
                ++fraction;
            place = place > 0 ? place / 10 : -1;
        }
    }
    // Digits on either side of the point are enough, so "5." and "-.5" are numbers, while "." or a
    // lone sign is not. On failure neither *p nor *value is changed.
    if (digits == 0)
        return false;
    int32_t v = whole * RESTART_SCALE + fraction;
    *value = negative ? -v : v;
    *p = at;
    return true;
}

bool m_known(int16_t code)
{
    // M98 and M99 are let through here so that apply_words can refuse them with a reason of their
    // own.
    return (code >= 0 && code <= 9) || code == 30 || code == 98 || code == 99;
}

// Takes a code word (G or M) of the value read. Returns 0, or -1 after the
// refusal.
int16_t take_code(restart_state* s, restart_block* b, char letter, int32_t value, const char* word,
                  int16_t len, int32_t line)
{
    // G54.1 is read as 541000, a multiple of 1000, and becomes code 541. With two decimals, as in
    // G54.15, the code is -1 and the word is refused.
    bool whole_tenth = value >= 0 && value % (RESTART_SCALE / 10) == 0;
    int16_t code = whole_tenth ? static_cast<int16_t>(value / (RESTART_SCALE / 10)) : -1;
    if (letter == 'G') {
        // A ninth G code is refused as well, since g holds RESTART_G_MAX entries.
        if (code < 0 || restart_group_of(code) == -2 || b->g_count >= RESTART_G_MAX) {
            set_detail(s, word, len);
            return restart_refuse(s, REFUSE_UNKNOWN_CODE, line, s->refusal_detail);
        }
        b->g[b->g_count++] = code;
        return 0;
    }
    // M codes are stored as their plain number, unlike G codes: M06 is read as 60000, becomes code
    // 60 and is kept as 6.
    bool whole = code >= 0 && code % 10 == 0;
    if (!whole || !m_known(static_cast<int16_t>(code / 10)) || b->m_count >= RESTART_M_MAX) {
        set_detail(s, word, len);
        return restart_refuse(s, REFUSE_UNKNOWN_CODE, line, s->refusal_detail);
    }
    b->m[b->m_count++] = static_cast<int16_t>(code / 10);
    return 0;
}

// Takes one word of letter and value into b. Returns 0, or -1 after the
// refusal.
int16_t take_word(restart_state* s, restart_block* b, char letter, int32_t value, const char* word,
                  int16_t len, int32_t line)
{
    bool whole = value % RESTART_SCALE == 0;
    int32_t integer = value / RESTART_SCALE;
    switch (letter) {
    case 'G':
    case 'M':
        return take_code(s, b, letter, value, word, len, line);
    case 'X':
    case 'Y':
    case 'Z': {
        // Relies on AXIS_X, AXIS_Y and AXIS_Z being 0, 1 and 2. A repeated axis word overwrites
        // the earlier one.
        int16_t axis = static_cast<int16_t>(letter - 'X');
        b->axis[axis] = value;
        b->axes = static_cast<uint8_t>(b->axes | (1 << axis));
        return 0;
    }
    case 'R':
        b->r = value;
        b->has_r = 1;
        return 0;
    case 'P':
        // A P with a fraction, as in a dwell, is accepted but not reported as given, so it cannot
        // pass for the number of a work offset.
        b->p = integer;
        b->has_p = whole ? 1 : 0;
        return 0;
    case 'H':
        b->h = integer;
        b->has_h = 1;
        // H is the one word that leaves the switch by break, to be refused below when it has a
        // fraction.
        break;
    case 'F':
        // Only a pointer into the block is kept, so the block's text must outlive b until
        // restart_keep_word has copied the word.
        b->f = restart_word_text{word, len};
        return 0;
    case 'S':
        b->s = restart_word_text{word, len};
        return 0;
    case 'T':
        b->t = restart_word_text{word, len};
        return 0;
    case 'O':
    case ':':
        b->has_o = 1;
        return 0;
    // These words must carry a readable number, but nothing of them is stored. Letters not listed
    // in the switch are refused, because their effect is not followed.
    case 'N':
    case 'I':
    case 'J':
    case 'K':
    case 'Q':
    case 'L':
    case 'D':
        return 0;
    default:
        set_detail(s, word, len);
        return restart_refuse(s, REFUSE_UNKNOWN_CODE, line, s->refusal_detail);
    }
    return whole ? 0 : restart_refuse(s, REFUSE_UNREADABLE, line, "H");
}

// Returns true for the words of macro statements and of o-word control.
bool is_macro_word(const char* word)
{
    static const char* const words[] = {"IF",        "WHILE",  "GOTO",    "DO",     "END",
                                        "THEN",      "ELSE",   "ELSEIF",  "ENDIF",  "ENDWHILE",
                                        "SUB",       "ENDSUB", "CALL",    "RETURN", "REPEAT",
                                        "ENDREPEAT", "BREAK",  "CONTINUE"};
    for (const char* w : words) {
        if (strcmp(word, w) == 0)
            return true;
    }
    return false;
}

// Skips a comment that begins at p; returns where it ends.
const char* skip_comment(const char* p)
{
    // An unclosed comment runs to the end of the block. The terminator is never stepped over, so
    // the caller's loop still sees it.
    while (!ends_block(*p) && *p != ')')
        ++p;
    return *p == ')' ? p + 1 : p;
}

}  // namespace

bool restart_is_cycle(int16_t code)
{
    return code == 730 || code == 740 || code == 760 || (code >= 810 && code <= 890);
}

int16_t restart_group_of(int16_t code)
{
    // The cases are ten times the G number: 541 is G54.1, 593 is G59.3. A code added here is
    // accepted by take_code at once, and apply_modal then stores it under its group.
    switch (code) {
    case 200:
    case 210:
        return GROUP_UNITS;
    case 170:
    case 180:
    case 190:
        return GROUP_PLANE;
    case 400:
    case 410:
    case 420:
        return GROUP_COMPENSATION;
    case 930:
    case 940:
    case 950:
        return GROUP_FEED_MODE;
    case 540:
    case 550:
    case 560:
    case 570:
    case 580:
    case 590:
    case 541:
    case 591:
    case 592:
    case 593:
        return GROUP_WORK;
    case 610:
    case 640:
        return GROUP_PATH;
    case 980:
    case 990:
        return GROUP_RETURN;
    case 960:
    case 970:
        return GROUP_SPINDLE_MODE;
    case 430:
    case 440:
    case 490:
        return GROUP_LENGTH;
    case 900:
    case 910:
        return GROUP_DISTANCE;
    case 0:
    case 10:
    case 20:
    case 30:
    case 800:
        return GROUP_MOTION;
    case GCODE_DWELL:
    case GCODE_EXACT_STOP:
    case GCODE_DATA:
    case GCODE_HOME:
    case GCODE_HOME2:
    case GCODE_MACHINE:
        // -1 accepts the code without a mode to keep; -2 below makes take_code refuse it.
        return -1;
    default:
        return restart_is_cycle(code) ? GROUP_MOTION : -2;
    }
}

int16_t restart_read_block(restart_state* s, const char* block, int32_t line, restart_block* b)
{
    // Zero means absent throughout the record: no codes, no axis bits, and a length of 0 for F, S
    // and T.
    memset(b, 0, sizeof *b);
    const char* p = block;
    while (is_blank(*p))
        ++p;
    // Only a "/" before the first word marks an optional block. Later in the line it is neither
    // letter nor blank and is refused as unreadable.
    if (*p == '/') {
        b->block_delete = 1;
        ++p;
    }
    while (!ends_block(*p) && *p != ';') {
        char c = *p;
        if (is_blank(c) || c == '%') {
            ++p;
            continue;
        }
        if (c == '(') {
            p = skip_comment(p + 1);
            continue;
        }
        if (c == '#' || c == '[' || c == '=') {
            set_detail(s, p, 1);
            return restart_refuse(s, REFUSE_MACRO, line, s->refusal_detail);
        }
        if (!is_letter(c) && c != ':') {
            set_detail(s, p, 1);
            return restart_refuse(s, REFUSE_UNREADABLE, line, s->refusal_detail);
        }
        const char* word = p++;
        while (is_blank(*p))
            ++p;
        // A letter after a letter is no word with a number. "WHILE" is refused as a macro
        // statement, "GX10" as unreadable; the test has to come before the number is read.
        if (is_letter(*p)) {
            const char* end = p;
            while (is_letter(*end))
                ++end;
            set_detail(s, word, static_cast<int16_t>(end - word));
            int16_t why = is_macro_word(s->refusal_detail) ? REFUSE_MACRO : REFUSE_UNREADABLE;
            return restart_refuse(s, why, line, s->refusal_detail);
        }
        // A value taken from a variable or an expression, as in "X#101" or "X[1+2]", is known only
        // to the controller.
        if (*p == '#' || *p == '[') {
            set_detail(s, p, 1);
            return restart_refuse(s, REFUSE_MACRO, line, s->refusal_detail);
        }
        int32_t value = 0;
        if (!read_number(&p, &value)) {
            // read_number left p where the number should begin, so the extent of the faulty word
            // is found again here for the refusal.
            const char* end = word + 1;
            while (is_digit(*end) || is_blank(*end) || *end == '.' || *end == '-' || *end == '+')
                ++end;
            set_detail(s, word, static_cast<int16_t>(end - word));
            return restart_refuse(s, REFUSE_UNREADABLE, line, s->refusal_detail);
        }
        // The length runs from the letter to the end of the number and includes blanks between
        // them, which restart_keep_word leaves out later.
        int16_t len = static_cast<int16_t>(p - word);
        if (take_word(s, b, upper(c), value, word, len, line) != 0)
            return -1;
        // Set only after a word was taken, so a block of blanks and comments ends with has_words
        // at 0.
        b->has_words = 1;
    }
    return 0;
}

// Copies the word w (blanks left out) into keep. Returns 0, or -1 when it
// is too long.
int16_t restart_keep_word(restart_word* keep, const restart_word_text& w, int32_t line)
{
    int16_t n = 0;
    for (int16_t i = 0; i < w.len; ++i) {
        if (is_blank(w.at[i]))
            continue;
        // Blanks are skipped before this test, so "F 300." counts as five characters. The
        // sixteenth character that is not blank makes the word too long.
        if (n >= RESTART_WORD_MAX)
            return -1;
        keep->text[n++] = upper(w.at[i]);
    }
    keep->text[n] = '\0';
    keep->line = line;
    return 0;
}

bool restart_block_has_g(const restart_block& b, int16_t code)
{
    for (int16_t i = 0; i < b.g_count; ++i) {
        if (b.g[i] == code)
            return true;
    }
    return false;
}

// Returns true when the block gives G00, G01, G02 or G03.
bool restart_block_moves(const restart_block& b)
{
    return restart_block_has_g(b, 0) || restart_block_has_g(b, 10) || restart_block_has_g(b, 20) ||
           restart_block_has_g(b, 30);
}

// The code of group the block gives, or -1. G80 beside a motion code
// leaves the motion code in force.
int16_t restart_block_group(const restart_block& b, int16_t group)
{
    int16_t code = -1;
    // The last code of the group wins, as it does when apply_modal stores them in turn. Both must
    // treat G80 beside a move code alike: "G00 G80" and "G80 G00" both give 0.
    for (int16_t i = 0; i < b.g_count; ++i) {
        if (restart_group_of(b.g[i]) == group &&
            !(b.g[i] == GCODE_CANCEL_CYCLE && restart_block_moves(b)))
            code = b.g[i];
    }
    return code;
}

// The block's G codes that take axis words for themselves (no motion).
bool restart_block_axes_not_motion(const restart_block& b)
{
    return restart_block_has_g(b, GCODE_DWELL) || restart_block_has_g(b, GCODE_DATA) ||
           restart_block_has_g(b, GCODE_HOME) || restart_block_has_g(b, GCODE_HOME2) ||
           restart_block_has_g(b, GCODE_MACHINE);
}

int32_t restart_block_number(const char* block)
{
    const char* p = block;
    while (is_blank(*p))
        ++p;
    if (*p == '/')
        ++p;
    while (is_blank(*p))
        ++p;
    // p[1] is read only when *p is N, so the read stays within the terminated text.
    if (upper(*p) != 'N' || !is_digit(p[1]))
        return -1;
    int32_t n = 0;
    // The bound stops the number at nine significant digits, 999999999 at most, which fits an
    // int32_t.
    for (++p; is_digit(*p) && n < 100000000; ++p)
        n = n * 10 + (*p - '0');
    return n;
}

int16_t restart_block_is_title(const char* block)
{
    const char* p = block;
    while (is_blank(*p))
        ++p;
    // An O or ":" must have its digits right behind it. The title may then be followed by blanks
    // and comments only: "O100 (PART)" gives 1, "O100 G21" gives 0.
    if (upper(*p) == 'O' || *p == ':') {
        ++p;
        if (!is_digit(*p))
            return 0;
        while (is_digit(*p))
            ++p;
    }
    for (; !ends_block(*p); ++p) {
        // Steps back by one because the loop's ++p follows: it then lands just past the ")", or on
        // the terminator when the comment is not closed.
        if (*p == '(')
            p = skip_comment(p + 1) - 1;
        else if (!is_blank(*p))
            return 0;
        if (ends_block(*p))
            break;
    }
    return 1;
}
