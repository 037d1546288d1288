// The restart scanner: the words of a block applied to the state.
//
// The words are applied in the order a controller executes them: feed,
// speed, tool, tool change, spindle, coolant, the modal codes, then the
// motion.
#include "tape/restart_scan.h"

#include <string.h>

#include "tape/restart_words.h"

namespace {

// The same bits serve restart_block::axes and restart_state::known: X is 1, Y is 2, Z is 4.
// AXIS_BITS is therefore 7, the mask for all three axes.
enum {
    AXIS_BIT_X = 1 << AXIS_X,
    AXIS_BIT_Y = 1 << AXIS_Y,
    AXIS_BIT_Z = 1 << AXIS_Z,
    AXIS_BITS = AXIS_BIT_X | AXIS_BIT_Y | AXIS_BIT_Z
};

// Code and line are set together, so a refusal can name the line that put the mode in force.
void set_modal(restart_modal* m, int16_t code, int32_t line)
{
    m->code = code;
    m->line = line;
}

// The old numbers stay in position and clearance; only the known bits and the flag say whether
// they count. Any reader must therefore test those first.
void forget_position(restart_state* s)
{
    s->known = 0;
    s->clearance_known = 0;
}

// F, S, T, M06, spindle and coolant words. Returns 0, or -1 after the
// refusal.
int16_t apply_words(restart_state* s, const restart_block& b, int32_t line)
{
    // A length of 0 means the block had no such word, and the earlier one stays in force.
    // restart_keep_word fails only for a word longer than RESTART_WORD_MAX characters, blanks not
    // counted.
    if ((b.f.len != 0 && restart_keep_word(&s->feed, b.f, line) != 0) ||
        (b.s.len != 0 && restart_keep_word(&s->speed, b.s, line) != 0) ||
        (b.t.len != 0 && restart_keep_word(&s->selected, b.t, line) != 0))
        return restart_refuse(s, REFUSE_UNREADABLE, line, "F S T");
    // The M codes are taken in the order written, so the later one decides: M06 M03 leaves the
    // spindle at 30, M03 M06 leaves it at 50.
    for (int16_t i = 0; i < b.m_count; ++i) {
        int16_t m = b.m[i];
        if (m == 98)
            return restart_refuse(s, REFUSE_MEMORY_CALL, line, "M98");
        if (m == 99)
            return restart_refuse(s, REFUSE_SUB_END, line, "M99");
        if (m == 2 || m == 30) {
            s->ended_line = line;
        } else if (m == 6) {
            // A T word only selects; M06 makes the selection the tool in force. The T word of the
            // same block was kept above, so "T5 M06" changes to T5. The line becomes that of the
            // M06, not of the T word.
            s->tool = s->selected;
            s->tool.line = line;
            s->tool_changed = 1;
            // A tool change is taken to stop the spindle, so the speed direction has to be given
            // again by a later M03 or M04.
            set_modal(&s->spindle, 50, line);
        } else if (m >= 3 && m <= 5) {
            set_modal(&s->spindle, static_cast<int16_t>(m * 10), line);
        } else if (m >= 7 && m <= 9) {
            // M07 and M08 switch on separately and M09 ends both, so M07 followed by M08 leaves
            // mist and flood on together.
            s->mist = m == 7 ? 1 : (m == 9 ? 0 : s->mist);
            s->flood = m == 8 ? 1 : (m == 9 ? 0 : s->flood);
            s->coolant_line = line;
        }
    }
    return 0;
}

// The modal G codes of the block. Returns true when the block changed the
// tool length offset (the Z of the program coordinates moves with it).
bool apply_modal(restart_state* s, const restart_block& b, int32_t line)
{
    bool length_changed = false;
    for (int16_t i = 0; i < b.g_count; ++i) {
        int16_t code = b.g[i];
        // Codes of no group, such as G04 or G28, leave no mode behind. Their effect on the
        // position is handled after this loop and in apply_other_axes.
        int16_t group = restart_group_of(code);
        if (group < 0)
            continue;
        restart_modal& m = s->group[group];
        // Stored values are counts of 1/10000 of the unit, so they mean another length once the
        // unit changes. The first G20 or G21 also counts as a change, because the code is -1 until
        // then; repeating the code in force forgets nothing.
        if (group == GROUP_UNITS && m.code != code)
            forget_position(s);
        // apply_words has already run, so s->feed may hold this block's own F word. The test of
        // b.f.len keeps that one and drops only a feed from an earlier block.
        if (group == GROUP_FEED_MODE && m.code != code && b.f.len == 0)
            s->feed.text[0] = '\0';  // a feed of the other mode means nothing here
        if (group == GROUP_WORK) {
            if (m.code < 0)
                forget_position(s);  // positions of an offset that cannot be named
            // Beside G10 the P word belongs to the data, not to the work offset. Otherwise G54.1
            // P2 sets 2, and a following G55 without P sets 0, so that restart_frame does not mix
            // the old P with the new code.
            s->work_p =
                b.has_p && !restart_block_has_g(b, GCODE_DATA) ? static_cast<int16_t>(b.p) : 0;
        }
        if (group == GROUP_LENGTH) {
            // Z is not forgotten here, because a Z word in the same block may settle it again;
            // restart_state_apply decides that at its end.
            length_changed = true;
            // -1 marks a missing H, since H0 is a value a program can write.
            s->length_h = b.has_h ? static_cast<int16_t>(b.h) : -1;
        }
        if (group == GROUP_MOTION && code == GCODE_CANCEL_CYCLE && restart_block_moves(b))
            continue;  // G80 beside G00..G03 only ends the cycle
        // The R level survives a change from one cycle to another, but not G80 or a move code.
        if (group == GROUP_MOTION && !restart_is_cycle(code))
            s->cycle_r_known = 0;
        set_modal(&m, code, line);
    }
    // G10 can rewrite the offsets that the positions are measured in, so none of them is relied on
    // afterwards.
    if (restart_block_has_g(b, GCODE_DATA))
        forget_position(s);
    return length_changed;
}

// The value is absolute, in fixed point. The frame is taken from the state as it is now, so the
// block's modal codes must be applied before this is called.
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
    // A position from another offset is kept but does not count. After G54, G55 and G54 again, an
    // axis that was not moved in between is known once more.
    return (s->known & (1 << axis)) != 0 && s->position_frame[axis] == restart_frame(s);
}

void forget_axis(restart_state* s, int16_t axis)
{
    s->known = static_cast<uint8_t>(s->known & ~(1 << axis));
}

// A canned cycle's block: X and Y are the hole, Z its bottom; the tool
// ends at the R level (G99) or back at its start height when that is
// higher (G98).
void apply_cycle(restart_state* s, const restart_block& b, int32_t line)
{
    if (b.has_r) {
        s->cycle_r = b.r;
        s->cycle_r_known = 1;
    }
    // Under G91 the end of the cycle is not worked out; all three axes become unknown until
    // absolute words give them again.
    if (s->group[GROUP_DISTANCE].code == GCODE_INCREMENTAL) {
        s->known = 0;
        return;
    }
    for (int16_t axis = AXIS_X; axis <= AXIS_Y; ++axis) {
        if ((b.axes & (1 << axis)) != 0)
            set_axis(s, axis, b.axis[axis], line);
    }
    int16_t ret = s->group[GROUP_RETURN].code;
    bool z_known = known_here(s, AXIS_Z);
    // G99 needs only the R level. G98 also needs the height the tool started from, and without G98
    // or G99 the end height is undecided.
    if (!s->cycle_r_known || ret < 0 || (ret != GCODE_RETURN_R && !z_known)) {
        forget_axis(s, AXIS_Z);
        return;
    }
    // With R at 20000 and the tool starting at 500000, G98 ends at 500000 and G99 at 20000. If the
    // start was 10000, both end at 20000.
    int32_t z = s->cycle_r;
    if (ret != GCODE_RETURN_R && s->position[AXIS_Z] > z)
        z = s->position[AXIS_Z];
    set_axis(s, AXIS_Z, z, line);
}

// A straight or circular move to the axis words of the block.
void apply_move(restart_state* s, const restart_block& b, int16_t motion, int32_t line)
{
    bool incremental = s->group[GROUP_DISTANCE].code == GCODE_INCREMENTAL;
    for (int16_t axis = AXIS_X; axis < AXIS_COUNT; ++axis) {
        if ((b.axes & (1 << axis)) == 0)
            continue;
        // With X known at 50000, G91 X2.5 gives 75000. An incremental word on an axis not known in
        // this offset leaves it unknown, since there is nothing to add to.
        if (!incremental)
            set_axis(s, axis, b.axis[axis], line);
        else if (known_here(s, axis))
            set_axis(s, axis, s->position[axis] + b.axis[axis], line);
        else
            forget_axis(s, axis);
    }
    int32_t frame = restart_frame(s);
    bool other_frame = s->clearance_frame != frame;
    // No Z word is needed: G00 X10 at a known Z counts too. Heights are compared only within one
    // offset, so the first rapid move in a new one replaces the old height even when it is lower.
    if (motion == GCODE_RAPID && known_here(s, AXIS_Z) &&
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
void apply_other_axes(restart_state* s, const restart_block& b)
{
    if (restart_block_has_g(b, GCODE_HOME) || restart_block_has_g(b, GCODE_HOME2) ||
        restart_block_has_g(b, GCODE_MACHINE)) {
        // G28 alone clears all three axes, while G91 G28 Z0 clears Z and keeps X and Y.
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
    // Zero is a real value for these fields (code 0 is G00, H0 can be written), so "never set" has
    // to be -1 after the memset.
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
    // Callers in the word reader pass s->refusal_detail itself, already filled by set_detail;
    // copying it onto itself would be an overlapping memcpy. A null detail leaves an empty string.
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
    restart_block b;
    if (restart_read_block(s, block, line, &b) != 0)
        return -1;
    // This test comes before the one for "/", so a blank line, a comment or a lone "/" is passed
    // over and not counted in blocks.
    if (!b.has_words)
        return 0;
    if (b.block_delete)
        return restart_refuse(s, REFUSE_BLOCK_DELETE, line, "/");
    if (b.has_o && s->blocks > 0)
        return restart_refuse(s, REFUSE_OTHER_PROGRAM, line, "O");
    ++s->blocks;
    if (apply_words(s, b, line) != 0)
        return -1;
    // The modal codes go first because the axis words are read under the modes of their own block:
    // in "G91 G01 X5." the X is already incremental.
    bool length_changed = apply_modal(s, b, line);
    bool z_moved = false;
    if (b.axes != 0 && restart_block_axes_not_motion(b)) {
        apply_other_axes(s, b);
    } else if (b.axes != 0) {
        int16_t motion = s->group[GROUP_MOTION].code;
        // A refusal here comes after the words and modal codes were applied, and they are not
        // taken back.
        if (motion < 0 || motion == GCODE_CANCEL_CYCLE)
            return restart_refuse(s, REFUSE_NO_MOTION_MODE, line, nullptr);
        if (restart_is_cycle(motion))
            apply_cycle(s, b, line);
        else
            apply_move(s, b, motion, line);
        z_moved = (b.axes & AXIS_BIT_Z) != 0 && !restart_is_cycle(motion);
    } else if (restart_block_has_g(b, GCODE_HOME) || restart_block_has_g(b, GCODE_HOME2)) {
        apply_other_axes(s, b);
    }
    // A new length offset shifts Z, so the old value is dropped unless a plain move in this block
    // gave Z anew. "G43 H1 Z50." keeps Z; "G43 H1" alone loses it.
    if (length_changed && !z_moved)
        forget_axis(s, AXIS_Z);
    return 0;
}

int16_t restart_state_check(restart_state* s, const char* block, int32_t line)
{
    restart_block b;
    if (restart_read_block(s, block, line, &b) != 0)
        return -1;
    if (s->ended_line >= 0)
        return restart_refuse(s, REFUSE_ENDED, s->ended_line, "M30");
    int16_t motion = s->group[GROUP_MOTION].code;
    int16_t own_motion = restart_block_group(b, GROUP_MOTION);
    // The block passes if it ends the cycle itself, with G80 or a move code; a new cycle code does
    // not help.
    if (restart_is_cycle(motion) && (own_motion < 0 || restart_is_cycle(own_motion)))
        return restart_refuse(s, REFUSE_CYCLE, s->group[GROUP_MOTION].line, nullptr);
    // After a G02 line, "X20. I5." is refused, while "G02 X20. I5." passes because it names its
    // own motion.
    if ((motion == 20 || motion == 30) && own_motion < 0 && b.axes != 0)
        return restart_refuse(s, REFUSE_ARC_MODE, s->group[GROUP_MOTION].line,
                              motion == 20 ? "G02" : "G03");
    if (b.has_o && s->blocks > 0)
        return restart_refuse(s, REFUSE_OTHER_PROGRAM, line, "O");
    int16_t compensation = s->group[GROUP_COMPENSATION].code;
    if (compensation >= 0 && compensation != GCODE_COMP_OFF)
        return restart_refuse(s, REFUSE_COMPENSATION, s->group[GROUP_COMPENSATION].line,
                              compensation == 410 ? "G41" : "G42");
    // The block's own G90 or G91 outranks the mode in force, so "G90 X10." passes even under G91.
    int16_t distance = restart_block_group(b, GROUP_DISTANCE);
    if (distance < 0)
        distance = s->group[GROUP_DISTANCE].code;
    bool moves = b.axes != 0 && !restart_block_axes_not_motion(b);
    for (int16_t axis = AXIS_X; moves && distance == GCODE_INCREMENTAL && axis < AXIS_COUNT;
         ++axis) {
        if ((b.axes & (1 << axis)) != 0 && !known_here(s, axis))
            return restart_refuse(s, REFUSE_INCREMENTAL, line, nullptr);
    }
    bool travels = (s->known & (AXIS_BIT_X | AXIS_BIT_Y)) != 0;
    if (travels && (s->known & AXIS_BIT_Z) != 0 && !s->clearance_known)
        return restart_refuse(s, REFUSE_NO_CLEARANCE, line, nullptr);
    return 0;
}
const char* restart_refusal_text(int16_t refusal)
{
    // The texts are indexed by the refusal code and must stay in the order of enum
    // restart_refusal.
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
    };
    if (refusal < 0 || refusal > REFUSE_NOT_UNIQUE)
        return texts[0];
    return texts[refusal];
}
