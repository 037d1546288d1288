// The restart preamble, one step at a time.
#include "tape/restart_preamble.h"

#include <stdio.h>
#include <string.h>

namespace {

// Turns a restart_state into tape text without keeping any data of its own: a step number picks a
// case, which formats one line into the caller's buffer and returns 0, or returns 1 when the state
// gives it nothing to say. The order of the enumerators is the order of the blocks on the tape, so
// moving one changes what the machine does first. The predicates in the middle (writes_clearance,
// writes_down, length_on) are shared by several steps, so that an active length offset is given in
// one place only: the first Z move, or a line of its own when there is none.
enum step {
    STEP_UNITS,
    STEP_PLANE,
    STEP_COMPENSATION,
    STEP_FEED_MODE,
    STEP_WORK,
    STEP_PATH,
    STEP_RETURN,
    STEP_SPINDLE_MODE,
    STEP_LENGTH_OFF,
    STEP_TOOL,
    STEP_SPEED,
    STEP_SPINDLE,
    STEP_MIST,
    STEP_FLOOD,
    STEP_COOLANT_OFF,
    STEP_FEED,
    STEP_CLEARANCE,
    STEP_ACROSS,
    STEP_ACROSS_Y,
    STEP_DOWN,
    STEP_WORK_AGAIN,
    STEP_LENGTH_ON,
    STEP_DISTANCE,
    STEP_MOTION,
    STEP_COUNT
};

// G codes are held as ten times their number so that G54.1 fits an integer (541); here 490 is G49
// and 960 is G96.
enum { CODE_SIZE = 24, VALUE_SIZE = 16, G_LENGTH_OFF = 490, G_CSS = 960 };

// Writes code (ten times a G number) as "G54" or "G54.1".
void g_text(int16_t code, char* out)
{
    if (code % 10 != 0)
        snprintf(out, CODE_SIZE, "G%02d.%d", code / 10, code % 10);
    else
        snprintf(out, CODE_SIZE, "G%02d", code / 10);
}

// Writes value (RESTART_SCALE units) with its point: "-75.", "10.5".
void value_text(int32_t value, char* out)
{
    // The sign is split off and printed from value itself, because a whole part of 0 could not
    // carry it: minus a half must come out as "-0.5".
    uint32_t magnitude = value < 0 ? static_cast<uint32_t>(-value) : static_cast<uint32_t>(value);
    uint32_t whole = magnitude / RESTART_SCALE;
    uint32_t fraction = magnitude % RESTART_SCALE;
    char digits[6] = "";
    // The fraction is padded to four digits before its trailing zeros are cut: 50 gives "0050",
    // then "005". With no fraction the text stays empty and the number ends in its point.
    if (fraction != 0) {
        snprintf(digits, sizeof digits, "%04lu", static_cast<unsigned long>(fraction));
        for (int16_t n = 3; n > 0 && digits[n] == '0'; --n)
            digits[n] = '\0';
    }
    snprintf(out, VALUE_SIZE, "%s%lu.%s", value < 0 ? "-" : "", static_cast<unsigned long>(whole),
             digits);
}

// Ends words with the comment naming their source line; a negative from marks a line the restart
// adds by itself. Returns 0, so that a step can return the call directly.
int16_t write_line(char* line, const char* words, int32_t from)
{
    if (from < 0)
        snprintf(line, RESTART_LINE_SIZE, "%s (RESTART)\n", words);
    else
        snprintf(line, RESTART_LINE_SIZE, "%s (FROM LINE %ld)\n", words, static_cast<long>(from));
    return 0;
}

int16_t write_named(char* line, const char* words, const char* what, int32_t from)
{
    snprintf(line, RESTART_LINE_SIZE, "%s (%s FROM LINE %ld)\n", words, what,
             static_cast<long>(from));
    return 0;
}

// A modal group's line, or nothing when the program never set it.
int16_t modal_line(const restart_modal& m, char* line)
{
    // A negative code means the group was never set.
    if (m.code < 0)
        return 1;
    char code[CODE_SIZE];
    g_text(m.code, code);
    return write_line(line, code, m.line);
}

// The known field holds one bit per axis; position, position_frame and position_line of an axis
// are used only when its bit is set.
bool known(const restart_state* s, int16_t axis)
{
    return (s->known & (1 << axis)) != 0;
}

bool travels(const restart_state* s)
{
    return known(s, AXIS_X) || known(s, AXIS_Y);
}

// True when an offset other than G49 is active. A group never set has a negative code and counts
// as off.
bool length_on(const restart_state* s)
{
    int16_t code = s->group[GROUP_LENGTH].code;
    return code >= 0 && code != G_LENGTH_OFF;
}

// X and Y known in different work offsets cross in two moves.
bool split_across(const restart_state* s)
{
    // One block can carry only one work offset. With X last set under G54 and Y under G55, X moves
    // alone under G54 and Y follows under G55.
    return known(s, AXIS_X) && known(s, AXIS_Y) &&
           s->position_frame[AXIS_X] != s->position_frame[AXIS_Y];
}

// The clearance move is made only when a move across follows; without X or Y there is nothing to
// clear.
bool writes_clearance(const restart_state* s)
{
    return travels(s) && s->clearance_known;
}

// The height the tool crosses at: the clearance, or the Z before the block
// when that is higher in the same work offset.
int32_t crossing_height(const restart_state* s)
{
    int32_t z = s->clearance;
    // Heights are compared only within one work offset, since equal numbers under different
    // offsets are different places.
    if (known(s, AXIS_Z) && s->position_frame[AXIS_Z] == s->clearance_frame &&
        s->position[AXIS_Z] > z)
        z = s->position[AXIS_Z];
    return z;
}

// The move down is dropped when the clearance move already ends at the wanted Z. With clearance
// 25. and Z 40. in one offset, the crossing is at 40. and nothing is left to do; with Z -3. the
// crossing is at 25. and the move down is written.
bool writes_down(const restart_state* s)
{
    return known(s, AXIS_Z) &&
           (!writes_clearance(s) || s->position_frame[AXIS_Z] != s->clearance_frame ||
            crossing_height(s) != s->position[AXIS_Z]);
}

// The words of the work offset frame ("G55", "G54.1 P2").
void frame_text(int32_t frame, char* out, uint16_t size)
{
    char code[CODE_SIZE];
    // A frame is the G code times 1000 plus the P number: 541002 gives 541 and 2, so "G54.1 P2",
    // and 550000 gives "G55".
    g_text(static_cast<int16_t>(frame / 1000), code);
    if (frame % 1000 != 0)
        snprintf(out, size, "%s P%d", code, static_cast<int16_t>(frame % 1000));
    else
        snprintf(out, size, "%s", code);
}

// Returns true when a move of the preamble is made in another work offset
// than the block's.
bool moves_in_other_frame(const restart_state* s)
{
    // X and Y count whenever they are known, because a known one is moved. Z counts only if its
    // own move is written; otherwise the clearance test covers it.
    int32_t here = restart_frame(s);
    return (writes_clearance(s) && s->clearance_frame != here) ||
           (known(s, AXIS_X) && s->position_frame[AXIS_X] != here) ||
           (known(s, AXIS_Y) && s->position_frame[AXIS_Y] != here) ||
           (writes_down(s) && s->position_frame[AXIS_Z] != here);
}

// "G00 G90", the work offset when the move's is not the block's, and the
// length offset when this is the first Z move.
void rapid_words(const restart_state* s, int32_t frame, bool first_z, char* out, uint16_t size)
{
    snprintf(out, size, "G00 G90");
    if (frame != restart_frame(s)) {
        size_t n = strlen(out);
        out[n++] = ' ';
        frame_text(frame, out + n, static_cast<uint16_t>(size - n));
    }
    // The offset goes into the same block as the first Z move, so that this move already ends at
    // the height corrected for the tool. A negative length_h means there is no H word to write.
    if (first_z && length_on(s)) {
        char code[CODE_SIZE];
        g_text(s->group[GROUP_LENGTH].code, code);
        size_t n = strlen(out);
        if (s->length_h >= 0)
            snprintf(out + n, size - n, " %s H%d", code, s->length_h);
        else
            snprintf(out + n, size - n, " %s", code);
    }
}

int16_t clearance_line(const restart_state* s, char* line)
{
    if (!writes_clearance(s))
        return 1;
    char words[RESTART_LINE_SIZE / 2];
    char value[VALUE_SIZE];
    rapid_words(s, s->clearance_frame, true, words, sizeof words);
    value_text(crossing_height(s), value);
    size_t n = strlen(words);
    snprintf(words + n, sizeof words - n, " Z%s", value);
    return write_named(line, words, "CLEARANCE", s->clearance_line);
}

// The move across: X and Y, or (in two work offsets) X, then Y alone.
int16_t across_line(const restart_state* s, int16_t first, int16_t last, char* line)
{
    char words[RESTART_LINE_SIZE / 2];
    int32_t from = 0;
    bool any = false;
    for (int16_t axis = first; axis <= last; ++axis) {
        if (!known(s, axis))
            continue;
        // The opening words are written once, with the work offset of the first known axis. That
        // holds for both axes because the caller asks for them separately when their offsets
        // differ.
        if (!any)
            rapid_words(s, s->position_frame[axis], false, words, sizeof words);
        any = true;
        char value[VALUE_SIZE];
        value_text(s->position[axis], value);
        size_t n = strlen(words);
        // The letter is computed from the axis number, so this relies on X and Y being numbered 0
        // and 1.
        snprintf(words + n, sizeof words - n, " %c%s", static_cast<char>('X' + axis), value);
        if (s->position_line[axis] > from)
            from = s->position_line[axis];
    }
    return any ? write_named(line, words, "POSITION", from) : 1;
}

int16_t down_line(const restart_state* s, char* line)
{
    if (!writes_down(s))
        return 1;
    char words[RESTART_LINE_SIZE / 2];
    char value[VALUE_SIZE];
    // The length offset is added here only when no clearance move has carried it already.
    rapid_words(s, s->position_frame[AXIS_Z], !writes_clearance(s), words, sizeof words);
    value_text(s->position[AXIS_Z], value);
    size_t n = strlen(words);
    snprintf(words + n, sizeof words - n, " Z%s", value);
    return write_named(line, words, "POSITION", s->position_line[AXIS_Z]);
}

// The length offset when no Z move of the preamble carries it.
int16_t length_on_line(const restart_state* s, char* line)
{
    // Without this line a restart that makes no Z move would run the block with the offset
    // missing.
    if (!length_on(s) || writes_clearance(s) || writes_down(s))
        return 1;
    char code[CODE_SIZE];
    char words[CODE_SIZE + 8];
    g_text(s->group[GROUP_LENGTH].code, code);
    if (s->length_h >= 0)
        snprintf(words, sizeof words, "%s H%d", code, s->length_h);
    else
        snprintf(words, sizeof words, "%s", code);
    return write_line(line, words, s->group[GROUP_LENGTH].line);
}

int16_t work_line(const restart_state* s, char* line)
{
    const restart_modal& m = s->group[GROUP_WORK];
    if (m.code < 0)
        return 1;
    char words[CODE_SIZE + 8];
    frame_text(restart_frame(s), words, sizeof words);
    return write_line(line, words, m.line);
}

// G96 takes its surface speed in the same block.
int16_t spindle_mode_line(const restart_state* s, char* line)
{
    const restart_modal& m = s->group[GROUP_SPINDLE_MODE];
    // The speed goes out here with G96, and speed_line then stays silent; in other modes,
    // speed_line writes it.
    if (m.code != G_CSS || s->speed.text[0] == '\0')
        return modal_line(m, line);
    char words[RESTART_WORD_MAX + 8];
    snprintf(words, sizeof words, "G96 %s", s->speed.text);
    return write_line(line, words, m.line);
}

int16_t speed_line(const restart_state* s, char* line)
{
    if (s->speed.text[0] == '\0' || s->group[GROUP_SPINDLE_MODE].code == G_CSS)
        return 1;
    return write_line(line, s->speed.text, s->speed.line);
}

int16_t tool_line(const restart_state* s, char* line)
{
    // After a tool change in the program the tool word goes out with M06; without one, only the
    // selection is repeated and no change is commanded.
    if (s->tool_changed != 0 && s->tool.text[0] != '\0') {
        char words[RESTART_WORD_MAX + 6];
        snprintf(words, sizeof words, "%s M06", s->tool.text);
        return write_line(line, words, s->tool.line);
    }
    if (s->tool_changed == 0 && s->selected.text[0] != '\0')
        return write_line(line, s->selected.text, s->selected.line);
    return 1;
}

int16_t spindle_line(const restart_state* s, char* line)
{
    if (s->spindle.code < 0)
        return 1;
    char words[8];
    // The spindle code is also ten times its number: 30 gives "M03".
    snprintf(words, sizeof words, "M%02d", s->spindle.code / 10);
    return write_line(line, words, s->spindle.line);
}

int16_t coolant_line(const restart_state* s, int16_t on, const char* words, char* line)
{
    // A negative coolant_line means the program never commanded coolant, so not even M09 is
    // written. Mist and flood are separate steps and may both be on.
    if (s->coolant_line < 0 || on == 0)
        return 1;
    return write_line(line, words, s->coolant_line);
}

int16_t compensation_line(const restart_state* s, char* line)
{
    const restart_modal& m = s->group[GROUP_COMPENSATION];
    // G40 is written whatever the group holds, even when the program never set it; the comment
    // then reads "(RESTART)".
    return write_line(line, "G40", m.code < 0 ? -1 : m.line);
}

int16_t length_off_line(const restart_state* s, char* line)
{
    const restart_modal& m = s->group[GROUP_LENGTH];
    // Only a cancelled offset is written this early; an active one waits for the Z moves.
    return m.code == G_LENGTH_OFF ? modal_line(m, line) : 1;
}

// The motion mode the block relies on: G00, G01 or G80 (an arc gives its
// own G02 or G03, or is refused; a canned cycle is refused).
int16_t motion_line(const restart_state* s, char* line)
{
    const restart_modal& m = s->group[GROUP_MOTION];
    if (m.code != 0 && m.code != 10 && m.code != 800)
        return 1;
    return modal_line(m, line);
}

}  // namespace

// The restart runs through the steps once to show the lines, once to count their bytes and once to
// send them. The state must not change in between, or the count would no longer match what goes
// out.
int16_t restart_preamble_line(const restart_state* s, int16_t step, char* line)
{
    switch (step) {
    case STEP_UNITS:
        return modal_line(s->group[GROUP_UNITS], line);
    case STEP_PLANE:
        return modal_line(s->group[GROUP_PLANE], line);
    case STEP_COMPENSATION:
        return compensation_line(s, line);
    case STEP_FEED_MODE:
        return modal_line(s->group[GROUP_FEED_MODE], line);
    case STEP_WORK:
        return work_line(s, line);
    case STEP_PATH:
        return modal_line(s->group[GROUP_PATH], line);
    case STEP_RETURN:
        return modal_line(s->group[GROUP_RETURN], line);
    case STEP_SPINDLE_MODE:
        return spindle_mode_line(s, line);
    case STEP_LENGTH_OFF:
        return length_off_line(s, line);
    case STEP_TOOL:
        return tool_line(s, line);
    case STEP_SPEED:
        return speed_line(s, line);
    case STEP_SPINDLE:
        return spindle_line(s, line);
    case STEP_MIST:
        return coolant_line(s, s->mist, "M07", line);
    case STEP_FLOOD:
        return coolant_line(s, s->flood, "M08", line);
    case STEP_COOLANT_OFF:
        return coolant_line(s, s->mist == 0 && s->flood == 0 ? 1 : 0, "M09", line);
    case STEP_FEED:
        return s->feed.text[0] != '\0' ? write_line(line, s->feed.text, s->feed.line) : 1;
    case STEP_CLEARANCE:
        return clearance_line(s, line);
    case STEP_ACROSS:
        return travels(s) ? across_line(s, AXIS_X, split_across(s) ? AXIS_X : AXIS_Y, line) : 1;
    case STEP_ACROSS_Y:
        return split_across(s) ? across_line(s, AXIS_Y, AXIS_Y, line) : 1;
    case STEP_DOWN:
        return down_line(s, line);
    case STEP_WORK_AGAIN:
        // The moves may have left another work offset active, so the block's own is selected
        // again.
        return moves_in_other_frame(s) ? work_line(s, line) : 1;
    case STEP_LENGTH_ON:
        return length_on_line(s, line);
    case STEP_DISTANCE:
        // This has to follow the moves, which force G90; a program running in G91 gets its mode
        // back here.
        return modal_line(s->group[GROUP_DISTANCE], line);
    case STEP_MOTION:
        return motion_line(s, line);
    default:
        return -1;
    }
}
