// The macro file MCATMAC and the argument lists of call lines.
//
// MCATMAC holds named sets of replacements, one a line: "@name:text", where
// the text ends at the first blank (the rest is a comment) and is itself an
// argument list such as X*=X10.,Y*=Y20. The file is read afresh for every
// call line with arguments; the first entry of a name wins. An argument
// list is split into tokens: references to entries ("@name" or "Aname"),
// replacements ("X*=X10."), and numbers, the last of which is the repeat
// count. The contributions are joined with commas into one text of at most
// MACRO_RESULT_MAX characters, which is then cut into the pairs.
#include <string.h>

#include "frame/console.h"
#include "frame/report.h"
#include "platform/platform.h"
#include "tape/expand.h"

namespace {

enum {
    ENTRY_NAME_MAX = 15,
    ENTRY_TEXT_MAX = 127,
    ENTRY_COUNT_MAX = 64,
    MACRO_LINE_SIZE = 128  // lines of up to 127 characters and the NUL
};

struct macro_entry {
    char name[ENTRY_NAME_MAX + 1];  // "@" included
    char text[ENTRY_TEXT_MAX + 1];
};

const char macro_file_name[] = "MCATMAC";
const char empty_text[] = "";

macro_entry entries[ENTRY_COUNT_MAX];
int16_t entry_count;
char file_line[MACRO_LINE_SIZE];

// Reports message as both copies and ends the run with code 1.
void macro_fatal(const char* message)
{
    report("%s", "%s", message);
    stop_prompt(STOP_FATAL);
}

// Copies len characters of text, at most max, and ends them with NUL.
void copy_cut(char* dest, const char* text, uint16_t len, uint16_t max)
{
    if (len > max)
        len = max;
    memcpy(dest, text, len);
    dest[len] = '\0';
}

// Takes "@name:text" from a line of the file; other lines are no entry.
void take_entry(const char* line)
{
    if (line[0] != '@')
        return;
    const char* colon = strchr(line, ':');
    if (colon == nullptr)
        return;
    macro_entry& e = entries[entry_count++];
    copy_cut(e.name, line, static_cast<uint16_t>(colon - line), ENTRY_NAME_MAX);
    const char* text = colon + 1;
    uint16_t len = 0;
    while (text[len] != '\0' && text[len] != ' ' && text[len] != '\n')
        ++len;
    copy_cut(e.text, text, len, ENTRY_TEXT_MAX);
}

// Reads the entries of the open macro file. The part of a line beyond 127
// characters is skipped, never taken for a line of its own.
void read_entries(int16_t handle)
{
    entry_count = 0;
    while (plat_file_gets(handle, file_line, MACRO_LINE_SIZE) >= 0) {
        uint16_t len = static_cast<uint16_t>(strlen(file_line));
        bool cut = len == MACRO_LINE_SIZE - 1 && file_line[len - 1] != '\n';
        if (entry_count < ENTRY_COUNT_MAX)
            take_entry(file_line);
        while (cut && plat_file_gets(handle, file_line, MACRO_LINE_SIZE) >= 0)
            cut = strchr(file_line, '\n') == nullptr;
    }
}

// Returns the first entry whose name equals the token from the second
// character on, or null.
const macro_entry* find_entry(const char* token, uint16_t len)
{
    for (int16_t i = 0; i < entry_count; ++i) {
        const macro_entry& e = entries[i];
        if (strlen(e.name) == len && memcmp(e.name + 1, token + 1, len - 1) == 0)
            return &e;
    }
    return nullptr;
}

// Reads a decimal number at the start of the token into *repeat; a token
// without digits leaves it as it is. Values beyond 16 bits stop at 32767.
void read_repeat(const char* token, uint16_t len, int16_t* repeat)
{
    uint16_t i = 0;
    bool negative = false;
    if (len > 0 && (token[0] == '-' || token[0] == '+')) {
        negative = token[0] == '-';
        i = 1;
    }
    if (i >= len || token[i] < '0' || token[i] > '9')
        return;
    int32_t value = 0;
    for (; i < len && token[i] >= '0' && token[i] <= '9'; ++i) {
        value = value * 10 + (token[i] - '0');
        if (value > 32767)
            value = 32767;
    }
    *repeat = static_cast<int16_t>(negative ? -value : value);
}

bool is_separator(char c)
{
    return c == ' ' || c == ',' || c == '\n' || c == ')';
}

bool holds(const char* text, uint16_t len, char c)
{
    for (uint16_t i = 0; i < len; ++i) {
        if (text[i] == c)
            return true;
    }
    return false;
}

// Joins the contributions of the tokens of args into out->text. Returns
// its length, or -1 after a fatal error.
int16_t join_tokens(const char* args, int16_t* repeat, macro_pairs* out)
{
    uint16_t result_len = 0;
    int16_t index = 0;
    for (const char* p = args; *p != '\0';) {
        if (is_separator(*p)) {
            ++p;
            continue;
        }
        const char* token = p;
        uint16_t len = 0;
        while (token[len] != '\0' && !is_separator(token[len]))
            ++len;
        p = token + len;

        const char* contribution = token;
        uint16_t contribution_len = len;
        const char* too_long = "Too long Macro command over 255 lines !!\n";
        if (token[0] == '@' || token[0] == 'A') {
            const macro_entry* e = find_entry(token, len);
            if (e == nullptr) {
                macro_fatal(index == 0 ? "Cant find MCATMAC ENTRY \n" : "Cant find MCATMACRO ENTRY \n");
                return -1;
            }
            contribution = e->text;
            contribution_len = static_cast<uint16_t>(strlen(e->text));
            too_long = "Too long Macro command over 255lines !!\n";
        } else if (!holds(token, len, '=')) {
            read_repeat(token, len, repeat);
            ++index;
            continue;
        }
        if (result_len + contribution_len >= MACRO_RESULT_MAX) {
            macro_fatal(too_long);
            return -1;
        }
        if (index > 0)
            out->text[result_len++] = ',';
        memcpy(out->text + result_len, contribution, contribution_len);
        result_len = static_cast<uint16_t>(result_len + contribution_len);
        ++index;
    }
    return static_cast<int16_t>(result_len);
}

// Cuts the joined text into pieces at commas, LF and ")"; each piece with
// "=" gives a pair.
void cut_pairs(macro_pairs* out)
{
    int16_t pairs = 0;
    char* piece = out->text;
    while (*piece != '\0') {
        char* end = piece;
        while (*end != '\0' && *end != ',' && *end != '\n' && *end != ')')
            ++end;
        char* next = *end == '\0' ? end : end + 1;
        *end = '\0';
        char* equals = strchr(piece, '=');
        if (equals != nullptr && pairs < SUBST_PAIRS_MAX) {
            *equals = '\0';
            out->list[2 * pairs] = piece;
            out->list[2 * pairs + 1] = equals + 1;
            ++pairs;
        }
        piece = next;
    }
    out->list[2 * pairs] = empty_text;
}

}  // namespace

const char* const* macro_expand(const char* args, int16_t* repeat, macro_pairs* out)
{
    *repeat = 1;
    out->list[0] = empty_text;
    int16_t handle = plat_file_open(macro_file_name, PLAT_READ);
    if (handle < 0) {
        macro_fatal("Cant read MCATMAC :");
        *repeat = 0;
        return out->list;
    }
    read_entries(handle);
    plat_file_close(handle);

    int16_t len = join_tokens(args, repeat, out);
    if (len < 0) {
        *repeat = 0;
        return out->list;
    }
    out->text[len] = '\n';
    out->text[len + 1] = '\0';
    cut_pairs(out);
    return out->list;
}
