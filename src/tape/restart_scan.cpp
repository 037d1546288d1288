// The restart scanner: one block read into words, then applied to the state.
//
// A block is read whole before anything of it is applied, so that a block
// the scanner cannot follow changes nothing. The words are applied in the
// order a controller executes them: feed, speed, tool, tool change,
// spindle, coolant, the modal codes, then the motion.
#include "tape/restart_scan.h"

#include <string.h>

namespace {

enum { G_MAX = 8, M_MAX = 4, INTEGER_MAX = 214747 };

enum {
    AXIS_BIT_X = 1 << AXIS_X,
    AXIS_BIT_Y = 1 << AXIS_Y,
    AXIS_BIT_Z = 1 << AXIS_Z,
    AXIS_BITS = AXIS_BIT_X | AXIS_BIT_Y | AXIS_BIT_Z
};

// G codes (ten times their number) the scanner knows that belong to no
// restored group.
enum {
    G_RAPID = 0,
    G_DWELL = 40,
    G_EXACT_STOP = 90,
    G_DATA = 100,
    G_HOME = 280,
    G_HOME2 = 300,
    G_MACHINE = 530,
    G_CANCEL_CYCLE = 800,
    G_INCREMENTAL = 910,
    G_RETURN_R = 990,
    G_COMP_OFF = 400
};

// A word kept as a pointer into the block and its length.
struct word_text {
    const char* at;
    int16_t len;
};

struct parsed_block {
    int16_t g[G_MAX];
    int16_t g_count;
    int16_t m[M_MAX];
    int16_t m_count;
    int32_t axis[AXIS_COUNT];
    uint8_t axes;  // bit per axis word given
    int32_t r;
    int16_t has_r;
    int32_t p;
    int16_t has_p;
    int32_t h;
    int16_t has_h;
    int16_t has_o;
    int16_t block_delete;
    int16_t has_words;
    word_text f, s, t;
};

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
    return c == ' ' || c == '\t' || c == '\r';
}

bool ends_block(char c)
{
    return c == '\0' || c == '\n';
}

// Copies the word at text (at most len characters) as the refusal's detail.
void set_detail(restart_state* s, const char* text, int16_t len)
{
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
            if (place > 0)
                fraction += (*at - '0') * place;
            else if (place == 0 && *at >= '5')
                ++fraction;
            place = place > 0 ? place / 10 : -1;
        }
    }
    if (digits == 0)
        return false;
    int32_t v = whole * RESTART_SCALE + fraction;
    *value = negative ? -v : v;
    *p = at;
    return true;
}

bool is_cycle(int16_t code)
{
    return code == 730 || code == 740 || code == 760 || (code >= 810 && code <= 890);
}

// The group of a modal G code, or -1 for the codes of no group; -2 for a
// code the scanner does not know.
int16_t group_of(int16_t code)
{
    switch (code) {
    case 200: case 210:
        return GROUP_UNITS;
    case 170: case 180: case 190:
        return GROUP_PLANE;
    case 400: case 410: case 420:
        return GROUP_COMPENSATION;
    case 930: case 940: case 950:
        return GROUP_FEED_MODE;
    case 540: case 550: case 560: case 570: case 580: case 590:
    case 541: case 591: case 592: case 593:
        return GROUP_WORK;
    case 610: case 640:
        return GROUP_PATH;
    case 980: case 990:
        return GROUP_RETURN;
    case 960: case 970:
        return GROUP_SPINDLE_MODE;
    case 430: case 440: case 490:
        return GROUP_LENGTH;
    case 900: case 910:
        return GROUP_DISTANCE;
    case 0: case 10: case 20: case 30: case 800:
        return GROUP_MOTION;
    case G_DWELL: case G_EXACT_STOP: case G_DATA: case G_HOME: case G_HOME2: case G_MACHINE:
        return -1;
    default:
        return is_cycle(code) ? GROUP_MOTION : -2;
    }
}

bool m_known(int16_t code)
{
    return (code >= 0 && code <= 9) || code == 30 || code == 98 || code == 99;
}

// Takes a code word (G or M) of the value read. Returns 0, or -1 after the
// refusal.
int16_t take_code(restart_state* s, parsed_block* b, char letter, int32_t value, const char* word,
                  int16_t len, int32_t line)
{
    bool whole_tenth = value >= 0 && value % (RESTART_SCALE / 10) == 0;
    int16_t code = whole_tenth ? static_cast<int16_t>(value / (RESTART_SCALE / 10)) : -1;
    if (letter == 'G') {
        if (code < 0 || group_of(code) == -2 || b->g_count >= G_MAX) {
            set_detail(s, word, len);
            return restart_refuse(s, REFUSE_UNKNOWN_CODE, line, s->refusal_detail);
        }
        b->g[b->g_count++] = code;
        return 0;
    }
    bool whole = code >= 0 && code % 10 == 0;
    if (!whole || !m_known(static_cast<int16_t>(code / 10)) || b->m_count >= M_MAX) {
        set_detail(s, word, len);
        return restart_refuse(s, REFUSE_UNKNOWN_CODE, line, s->refusal_detail);
    }
    b->m[b->m_count++] = static_cast<int16_t>(code / 10);
    return 0;
}

// Takes one word of letter and value into b. Returns 0, or -1 after the
// refusal.
int16_t take_word(restart_state* s, parsed_block* b, char letter, int32_t value,
                  const char* word, int16_t len, int32_t line)
{
    bool whole = value % RESTART_SCALE == 0;
    int32_t integer = value / RESTART_SCALE;
    switch (letter) {
    case 'G':
    case 'M':
        return take_code(s, b, letter, value, word, len, line);
    case 'X': case 'Y': case 'Z': {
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
        b->p = integer;
        b->has_p = whole ? 1 : 0;
        return 0;
    case 'H':
        b->h = integer;
        b->has_h = 1;
        break;
    case 'F':
        b->f = word_text{word, len};
        return 0;
    case 'S':
        b->s = word_text{word, len};
        return 0;
    case 'T':
        b->t = word_text{word, len};
        return 0;
    case 'O':
    case ':':
        b->has_o = 1;
        return 0;
    case 'N': case 'I': case 'J': case 'K': case 'Q': case 'L': case 'D':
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
    static const char* const words[] = {"IF", "WHILE", "GOTO", "DO", "END", "THEN", "ELSE",
                                        "ELSEIF", "ENDIF", "ENDWHILE", "SUB", "ENDSUB", "CALL",
                                        "RETURN", "REPEAT", "ENDREPEAT", "BREAK", "CONTINUE"};
    for (const char* w : words) {
        if (strcmp(word, w) == 0)
            return true;
    }
    return false;
}

// Skips a comment that begins at p; returns where it ends.
const char* skip_comment(const char* p)
{
    while (!ends_block(*p) && *p != ')')
        ++p;
    return *p == ')' ? p + 1 : p;
}

// Reads block into b. Returns 0, or -1 after the refusal.
int16_t parse(restart_state* s, const char* block, int32_t line, parsed_block* b)
{
    memset(b, 0, sizeof *b);
    const char* p = block;
    while (is_blank(*p))
        ++p;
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
        if (is_letter(*p)) {
            const char* end = p;
            while (is_letter(*end))
                ++end;
            set_detail(s, word, static_cast<int16_t>(end - word));
            int16_t why = is_macro_word(s->refusal_detail) ? REFUSE_MACRO : REFUSE_UNREADABLE;
            return restart_refuse(s, why, line, s->refusal_detail);
        }
        if (*p == '#' || *p == '[') {
            set_detail(s, p, 1);
            return restart_refuse(s, REFUSE_MACRO, line, s->refusal_detail);
        }
        int32_t value = 0;
        if (!read_number(&p, &value)) {
            const char* end = word + 1;
            while (is_digit(*end) || is_blank(*end) || *end == '.' || *end == '-' || *end == '+')
                ++end;
            set_detail(s, word, static_cast<int16_t>(end - word));
            return restart_refuse(s, REFUSE_UNREADABLE, line, s->refusal_detail);
        }
        int16_t len = static_cast<int16_t>(p - word);
        if (take_word(s, b, upper(c), value, word, len, line) != 0)
            return -1;
        b->has_words = 1;
    }
    return 0;
}

// Copies the word w (blanks left out) into keep. Returns 0, or -1 when it
// is too long.
int16_t keep_word(restart_word* keep, const word_text& w, int32_t line)
{
    int16_t n = 0;
    for (int16_t i = 0; i < w.len; ++i) {
        if (is_blank(w.at[i]))
            continue;
        if (n >= RESTART_WORD_MAX)
            return -1;
        keep->text[n++] = upper(w.at[i]);
    }
    keep->text[n] = '\0';
    keep->line = line;
    return 0;
}

void set_modal(restart_modal* m, int16_t code, int32_t line)
{
    m->code = code;
    m->line = line;
}

bool block_has_g(const parsed_block& b, int16_t code)
{
    for (int16_t i = 0; i < b.g_count; ++i) {
        if (b.g[i] == code)
            return true;
    }
    return false;
}

// Returns true when the block gives G00, G01, G02 or G03.
bool block_moves(const parsed_block& b)
{
    return block_has_g(b, 0) || block_has_g(b, 10) || block_has_g(b, 20) || block_has_g(b, 30);
}

// The code of group the block gives, or -1. G80 beside a motion code
// leaves the motion code in force.
int16_t block_group_code(const parsed_block& b, int16_t group)
{
    int16_t code = -1;
    for (int16_t i = 0; i < b.g_count; ++i) {
        if (group_of(b.g[i]) == group && !(b.g[i] == G_CANCEL_CYCLE && block_moves(b)))
            code = b.g[i];
    }
    return code;
}

// The block's G codes that take axis words for themselves (no motion).
bool axes_not_motion(const parsed_block& b)
{
    return block_has_g(b, G_DWELL) || block_has_g(b, G_DATA) || block_has_g(b, G_HOME) ||
           block_has_g(b, G_HOME2) || block_has_g(b, G_MACHINE);
}

void forget_position(restart_state* s)
{
    s->known = 0;
    s->clearance_known = 0;
}

// F, S, T, M06, spindle and coolant words. Returns 0, or -1 after the
// refusal.
int16_t apply_words(restart_state* s, const parsed_block& b, int32_t line)
{
    if ((b.f.len != 0 && keep_word(&s->feed, b.f, line) != 0) ||
        (b.s.len != 0 && keep_word(&s->speed, b.s, line) != 0) ||
        (b.t.len != 0 && keep_word(&s->selected, b.t, line) != 0))
        return restart_refuse(s, REFUSE_UNREADABLE, line, "F S T");
    for (int16_t i = 0; i < b.m_count; ++i) {
        int16_t m = b.m[i];
        if (m == 98)
            return restart_refuse(s, REFUSE_MEMORY_CALL, line, "M98");
        if (m == 99)
            return restart_refuse(s, REFUSE_SUB_END, line, "M99");
        if (m == 2 || m == 30) {
            s->ended_line = line;
        } else if (m == 6) {
            s->tool = s->selected;
            s->tool.line = line;
            s->tool_changed = 1;
            set_modal(&s->spindle, 50, line);
        } else if (m >= 3 && m <= 5) {
            set_modal(&s->spindle, static_cast<int16_t>(m * 10), line);
        } else if (m >= 7 && m <= 9) {
            s->mist = m == 7 ? 1 : (m == 9 ? 0 : s->mist);
            s->flood = m == 8 ? 1 : (m == 9 ? 0 : s->flood);
            s->coolant_line = line;
        }
    }
    return 0;
}

// The modal G codes of the block. Returns true when the block changed the
// tool length offset (the Z of the program coordinates moves with it).
bool apply_modal(restart_state* s, const parsed_block& b, int32_t line)
{
    bool length_changed = false;
    for (int16_t i = 0; i < b.g_count; ++i) {
        int16_t code = b.g[i];
        int16_t group = group_of(code);
        if (group < 0)
            continue;
        restart_modal& m = s->group[group];
        if (group == GROUP_UNITS && m.code != code)
            forget_position(s);
        if (group == GROUP_FEED_MODE && m.code != code && b.f.len == 0)
            s->feed.text[0] = '\0';  // a feed of the other mode means nothing here
        if (group == GROUP_WORK) {
            if (m.code < 0)
                forget_position(s);  // positions of an offset that cannot be named
            s->work_p = b.has_p && !block_has_g(b, G_DATA) ? static_cast<int16_t>(b.p) : 0;
        }
        if (group == GROUP_LENGTH) {
            length_changed = true;
            s->length_h = b.has_h ? static_cast<int16_t>(b.h) : -1;
        }
        if (group == GROUP_MOTION && code == G_CANCEL_CYCLE && block_moves(b))
            continue;  // G80 beside G00..G03 only ends the cycle
        if (group == GROUP_MOTION && !is_cycle(code))
            s->cycle_r_known = 0;
        set_modal(&m, code, line);
    }
    if (block_has_g(b, G_DATA))
        forget_position(s);
    return length_changed;
}

void set_axis(restart_state* s, int16_t axis, int32_t value, int32_t line)
{
    s->position[axis] = value;
    s->position_line[axis] = line;
    s->position_frame[axis] = restart_frame(s);
    s->known = static_cast<uint8_t>(s->known | (1 << axis));
}

// Returns true when the axis is known in the work offset in force.
bool known_here(const restart_state* s, int16_t axis)
{
    return (s->known & (1 << axis)) != 0 && s->position_frame[axis] == restart_frame(s);
}

void forget_axis(restart_state* s, int16_t axis)
{
    s->known = static_cast<uint8_t>(s->known & ~(1 << axis));
}

// A canned cycle's block: X and Y are the hole, Z its bottom; the tool
// ends at the R level (G99) or back at its start height when that is
// higher (G98).
void apply_cycle(restart_state* s, const parsed_block& b, int32_t line)
{
    if (b.has_r) {
        s->cycle_r = b.r;
        s->cycle_r_known = 1;
    }
    if (s->group[GROUP_DISTANCE].code == G_INCREMENTAL) {
        s->known = 0;
        return;
    }
    for (int16_t axis = AXIS_X; axis <= AXIS_Y; ++axis) {
        if ((b.axes & (1 << axis)) != 0)
            set_axis(s, axis, b.axis[axis], line);
    }
    int16_t ret = s->group[GROUP_RETURN].code;
    bool z_known = known_here(s, AXIS_Z);
    if (!s->cycle_r_known || ret < 0 || (ret != G_RETURN_R && !z_known)) {
        forget_axis(s, AXIS_Z);
        return;
    }
    int32_t z = s->cycle_r;
    if (ret != G_RETURN_R && s->position[AXIS_Z] > z)
        z = s->position[AXIS_Z];
    set_axis(s, AXIS_Z, z, line);
}

// A straight or circular move to the axis words of the block.
void apply_move(restart_state* s, const parsed_block& b, int16_t motion, int32_t line)
{
    bool incremental = s->group[GROUP_DISTANCE].code == G_INCREMENTAL;
    for (int16_t axis = AXIS_X; axis < AXIS_COUNT; ++axis) {
        if ((b.axes & (1 << axis)) == 0)
            continue;
        if (!incremental)
            set_axis(s, axis, b.axis[axis], line);
        else if (known_here(s, axis))
            set_axis(s, axis, s->position[axis] + b.axis[axis], line);
        else
            forget_axis(s, axis);
    }
    int32_t frame = restart_frame(s);
    bool other_frame = s->clearance_frame != frame;
    if (motion == G_RAPID && known_here(s, AXIS_Z) &&
        (!s->clearance_known || other_frame || s->position[AXIS_Z] > s->clearance)) {
        s->clearance = s->position[AXIS_Z];
        s->clearance_line = line;
        s->clearance_frame = frame;
        s->clearance_known = 1;
    }
}

// The axis words of a block whose G code is not a motion: the axes they
// name (all, when none is named) end where the program's coordinates do
// not tell.
void apply_other_axes(restart_state* s, const parsed_block& b)
{
    if (block_has_g(b, G_HOME) || block_has_g(b, G_HOME2) || block_has_g(b, G_MACHINE)) {
        uint8_t named = b.axes != 0 ? b.axes : static_cast<uint8_t>(AXIS_BITS);
        s->known = static_cast<uint8_t>(s->known & ~named);
    }
}

}  // namespace

int32_t restart_frame(const restart_state* s)
{
    int16_t code = s->group[GROUP_WORK].code;
    return code < 0 ? -1 : static_cast<int32_t>(code) * 1000 + s->work_p;
}

void restart_state_clear(restart_state* s)
{
    memset(s, 0, sizeof *s);
    for (restart_modal& m : s->group)
        set_modal(&m, -1, 0);
    set_modal(&s->spindle, -1, 0);
    s->coolant_line = -1;
    s->ended_line = -1;
    s->refusal_line = -1;
    s->length_h = -1;
}

int16_t restart_refuse(restart_state* s, int16_t refusal, int32_t line, const char* detail)
{
    s->refusal = refusal;
    s->refusal_line = line;
    if (detail != s->refusal_detail) {
        size_t n = detail != nullptr ? strlen(detail) : 0;
        if (n > RESTART_DETAIL_MAX)
            n = RESTART_DETAIL_MAX;
        if (n > 0)
            memcpy(s->refusal_detail, detail, n);
        s->refusal_detail[n] = '\0';
    }
    return -1;
}

int16_t restart_state_apply(restart_state* s, const char* block, int32_t line)
{
    parsed_block b;
    if (parse(s, block, line, &b) != 0)
        return -1;
    if (!b.has_words)
        return 0;
    if (b.block_delete)
        return restart_refuse(s, REFUSE_BLOCK_DELETE, line, "/");
    if (b.has_o && s->blocks > 0)
        return restart_refuse(s, REFUSE_OTHER_PROGRAM, line, "O");
    ++s->blocks;
    if (apply_words(s, b, line) != 0)
        return -1;
    bool length_changed = apply_modal(s, b, line);
    bool z_moved = false;
    if (b.axes != 0 && axes_not_motion(b)) {
        apply_other_axes(s, b);
    } else if (b.axes != 0) {
        int16_t motion = s->group[GROUP_MOTION].code;
        if (motion < 0 || motion == G_CANCEL_CYCLE)
            return restart_refuse(s, REFUSE_NO_MOTION_MODE, line, nullptr);
        if (is_cycle(motion))
            apply_cycle(s, b, line);
        else
            apply_move(s, b, motion, line);
        z_moved = (b.axes & AXIS_BIT_Z) != 0 && !is_cycle(motion);
    } else if (block_has_g(b, G_HOME) || block_has_g(b, G_HOME2)) {
        apply_other_axes(s, b);
    }
    if (length_changed && !z_moved)
        forget_axis(s, AXIS_Z);
    return 0;
}

int16_t restart_state_check(restart_state* s, const char* block, int32_t line)
{
    parsed_block b;
    if (parse(s, block, line, &b) != 0)
        return -1;
    if (s->ended_line >= 0)
        return restart_refuse(s, REFUSE_ENDED, s->ended_line, "M30");
    int16_t motion = s->group[GROUP_MOTION].code;
    int16_t own_motion = block_group_code(b, GROUP_MOTION);
    if (is_cycle(motion) && (own_motion < 0 || is_cycle(own_motion)))
        return restart_refuse(s, REFUSE_CYCLE, s->group[GROUP_MOTION].line, nullptr);
    if ((motion == 20 || motion == 30) && own_motion < 0 && b.axes != 0)
        return restart_refuse(s, REFUSE_ARC_MODE, s->group[GROUP_MOTION].line,
                              motion == 20 ? "G02" : "G03");
    if (b.has_o && s->blocks > 0)
        return restart_refuse(s, REFUSE_OTHER_PROGRAM, line, "O");
    int16_t compensation = s->group[GROUP_COMPENSATION].code;
    if (compensation >= 0 && compensation != G_COMP_OFF)
        return restart_refuse(s, REFUSE_COMPENSATION, s->group[GROUP_COMPENSATION].line,
                              compensation == 410 ? "G41" : "G42");
    int16_t distance = block_group_code(b, GROUP_DISTANCE);
    if (distance < 0)
        distance = s->group[GROUP_DISTANCE].code;
    bool moves = b.axes != 0 && !axes_not_motion(b);
    for (int16_t axis = AXIS_X; moves && distance == G_INCREMENTAL && axis < AXIS_COUNT; ++axis) {
        if ((b.axes & (1 << axis)) != 0 && !known_here(s, axis))
            return restart_refuse(s, REFUSE_INCREMENTAL, line, nullptr);
    }
    bool travels = (s->known & (AXIS_BIT_X | AXIS_BIT_Y)) != 0;
    if (travels && (s->known & AXIS_BIT_Z) != 0 && !s->clearance_known)
        return restart_refuse(s, REFUSE_NO_CLEARANCE, line, nullptr);
    return 0;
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
    if (upper(*p) != 'N' || !is_digit(p[1]))
        return -1;
    int32_t n = 0;
    for (++p; is_digit(*p) && n < 100000000; ++p)
        n = n * 10 + (*p - '0');
    return n;
}

int16_t restart_block_is_title(const char* block)
{
    const char* p = block;
    while (is_blank(*p))
        ++p;
    if (upper(*p) == 'O' || *p == ':') {
        ++p;
        if (!is_digit(*p))
            return 0;
        while (is_digit(*p))
            ++p;
    }
    for (; !ends_block(*p); ++p) {
        if (*p == '(')
            p = skip_comment(p + 1) - 1;
        else if (!is_blank(*p))
            return 0;
        if (ends_block(*p))
            break;
    }
    return 1;
}

const char* restart_refusal_text(int16_t refusal)
{
    static const char* const texts[] = {
        "NONE",
        "A WORD THE RESTART CANNOT READ",
        "A CODE THE RESTART DOES NOT KNOW",
        "A MACRO STATEMENT",
        "A SUB-PROGRAM FROM THE CONTROLLER'S MEMORY",
        "THE END OF A SUB-PROGRAM",
        "ANOTHER PROGRAM BEFORE THE BLOCK",
        "AN OPTIONAL BLOCK (/) BEFORE THE BLOCK",
        "THE PROGRAM ENDS BEFORE THE BLOCK",
        "THE BLOCK REPEATS A CANNED CYCLE",
        "CUTTER COMPENSATION IN FORCE",
        "AN INCREMENTAL BLOCK WITHOUT A KNOWN START",
        "AXIS WORDS WITHOUT A MOTION MODE",
        "AN ARC THAT RELIES ON THE G02 OR G03 OF AN EARLIER BLOCK",
        "NO RAPID MOVE BEFORE THE BLOCK GIVES A CLEARANCE HEIGHT",
        "THE BLOCK IS NOT IN THE PROGRAM",
        "THE NUMBER OCCURS MORE THAN ONCE",
        "THE PROGRAM READ DIFFERENTLY WHEN IT WAS SENT",
    };
    if (refusal < 0 || refusal > REFUSE_CHANGED)
        return texts[0];
    return texts[refusal];
}
