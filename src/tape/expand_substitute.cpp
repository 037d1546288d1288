// One substitution pair applied to one line of a called file.
//
// The from-pattern names a word by its start: up to a "*" it must stand in
// the line as written; with a "*" the word runs on to the next address
// letter, blank or end of block (";" too), so "X*" takes an X word with
// its whole value. A changed line is padded to an even length, its end of block
// included, as the controllers that read such tapes expect.
#include <string.h>

#include "tape/expand.h"

namespace {

// Returns the length of text up to stop or its end, at most max.
uint16_t bounded_length(const char* text, char stop, uint16_t max)
{
    uint16_t n = 0;
    while (n < max && text[n] != '\0' && text[n] != stop)
        ++n;
    return n;
}

// Returns the first place in line where the len characters of pattern
// stand, or null.
char* find_pattern(char* line, const char* pattern, uint16_t len)
{
    for (char* p = line; *p != '\0'; ++p) {
        if (strncmp(p, pattern, len) == 0)
            return p;
    }
    return nullptr;
}

// An address letter, a blank or an end of block (LF, or the ";" that
// becomes one) ends a starred word.
bool ends_word(char c)
{
    return (c >= 'A' && c <= 'Z') || c == ' ' || c == ';' || c == '\n' || c == '\0';
}

// Ends the line after its first LF and pads it with a blank before that LF
// to an even length. lf_lost: the replacement pushed the LF out of the
// buffer, so it is put back in place of the last character.
void even_line(char* line, uint16_t room, bool lf_lost)
{
    char* lf = strchr(line, '\n');
    if (lf == nullptr) {
        if (!lf_lost)
            return;
        uint16_t len = static_cast<uint16_t>(strlen(line));
        if (len == room)
            --len;
        lf = line + len;
        lf[0] = '\n';
    }
    uint16_t len = static_cast<uint16_t>(lf - line + 1);
    line[len] = '\0';
    if (len % 2 == 0)
        return;
    if (len < room) {
        lf[0] = ' ';
        lf[1] = '\n';
        lf[2] = '\0';
    } else {
        // No room for the blank: the block gives up its last character.
        lf[-1] = '\n';
        lf[0] = '\0';
    }
}

}  // namespace

void substitute_word(char* line, uint16_t size, const char* from, const char* to)
{
    if (from[0] == '\0' || strchr(line, from[0]) == nullptr || strchr(line, '(') != nullptr)
        return;
    uint16_t from_len = bounded_length(from, '\0', SUBST_TEXT_MAX);
    uint16_t pattern_len = bounded_length(from, '*', from_len);
    char* place = find_pattern(line, from, pattern_len);
    if (place == nullptr)
        return;
    char* word_end = place + pattern_len;
    if (pattern_len < from_len) {
        word_end = place + 1;
        while (!ends_word(*word_end))
            ++word_end;
    }

    uint16_t room = static_cast<uint16_t>(size - 1);
    uint16_t head = static_cast<uint16_t>(place - line);
    uint16_t to_len = bounded_length(to, ' ', SUBST_TEXT_MAX);
    if (to_len > room - head)
        to_len = static_cast<uint16_t>(room - head);
    uint16_t tail_len = static_cast<uint16_t>(strlen(word_end));
    uint16_t kept = tail_len;
    if (kept > room - head - to_len)
        kept = static_cast<uint16_t>(room - head - to_len);
    const char* tail_lf = strchr(word_end, '\n');
    bool lf_lost = tail_lf != nullptr && tail_lf - word_end >= kept;

    memmove(place + to_len, word_end, kept);
    memcpy(place, to, to_len);
    line[head + to_len + kept] = '\0';
    even_line(line, room, lf_lost);
}
