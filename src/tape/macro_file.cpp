// The macro file MCATMAC and the argument lists of call lines.
//
// MCATMAC holds named sets of replacements, one a line: "@name:text", where
// the text ends at the first blank (the rest is a comment) and is itself an
// argument list such as X*=X10.,Y*=Y20. The file is read afresh for every
// call line with arguments and searched from its start for each reference,
// so no table of entries is kept; the first entry of a name wins. An
// argument list is split into tokens: references to entries ("@name" or
// "Aname"), replacements ("X*=X10."), and numbers, the last of which is the
// repeat count. The contributions are joined with commas into one text of
// at most MACRO_RESULT_MAX characters, which is then cut into the pairs.
// An error is reported and refuses the call; the walk names the call line.
#include <string.h>

#include "frame/report.h"
#include "platform/platform.h"
#include "tape/expand.h"

namespace {

enum {
    ENTRY_NAME_MAX = 15,   // "@" included
    ENTRY_COUNT_MAX = 64,  // entries after these are not read
    MACRO_LINE_SIZE = 128  // lines of up to 127 characters and the NUL
};

const char macro_file_name[] = "MCATMAC";

char file_line[MACRO_LINE_SIZE];

// Closes the macro file and reports message as both copies. Returns -1.
int16_t macro_failed(int16_t handle, const char* message)
{
    if (handle >= 0)
        plat_file_close(handle);
    report("%s", "%s", message);
    return -1;
}

// Reads the next line of the file into file_line. The part of a line
// beyond 127 characters is skipped, never taken for a line of its own.
// Returns false at the end of the file.
bool read_macro_line(int16_t handle)
{
    if (plat_file_gets(handle, file_line, MACRO_LINE_SIZE) < 0)
        return false;
    if (strchr(file_line, '\n') == nullptr && strlen(file_line) == MACRO_LINE_SIZE - 1) {
        char rest[16];
        while (plat_file_gets(handle, rest, sizeof rest) >= 0 && strchr(rest, '\n') == nullptr) {
        }
    }
    return true;
}

// The text of an entry: from after its ":" to the first blank or LF.
struct entry_text {
    const char* text;
    uint16_t len;
};

// Finds the first of the file's first 64 entries ("@name:text" lines)
// whose name, cut at 15 characters, equals the token from the second
// character on. Returns true and fills found when there is one.
bool find_entry(int16_t handle, const char* token, uint16_t len, entry_text* found)
{
    plat_file_rewind(handle);
    int16_t entries = 0;
    while (entries < ENTRY_COUNT_MAX && read_macro_line(handle)) {
        const char* colon = strchr(file_line, ':');
        if (file_line[0] != '@' || colon == nullptr)
            continue;
        ++entries;
        uint16_t name_len = static_cast<uint16_t>(colon - file_line);
        if (name_len > ENTRY_NAME_MAX)
            name_len = ENTRY_NAME_MAX;
        if (name_len != len || memcmp(file_line + 1, token + 1, len - 1) != 0)
            continue;
        found->text = colon + 1;
        found->len = 0;
        while (found->text[found->len] != '\0' && found->text[found->len] != ' ' &&
               found->text[found->len] != '\n')
            ++found->len;
        return true;
    }
    return false;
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

// Joins the contributions of the tokens of args into text. Returns its
// length, or -1 after the message of an error (the file is closed then).
int16_t join_tokens(int16_t handle, const char* args, int16_t* repeat, char* text)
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

        entry_text contribution{token, len};
        const char* too_long = "Too long Macro command over 255 lines !!\n";
        if (token[0] == '@' || token[0] == 'A') {
            if (!find_entry(handle, token, len, &contribution)) {
                if (plat_file_read_failed(handle) != 0)
                    return macro_failed(handle, "Cant read MCATMAC : READ ERROR\n");
                return macro_failed(handle, index == 0 ? "Cant find MCATMAC ENTRY \n"
                                                       : "Cant find MCATMACRO ENTRY \n");
            }
            too_long = "Too long Macro command over 255lines !!\n";
        } else if (!holds(token, len, '=')) {
            read_repeat(token, len, repeat);
            ++index;
            continue;
        }
        if (result_len + contribution.len >= MACRO_RESULT_MAX)
            return macro_failed(handle, too_long);
        if (index > 0)
            text[result_len++] = ',';
        memcpy(text + result_len, contribution.text, contribution.len);
        result_len = static_cast<uint16_t>(result_len + contribution.len);
        ++index;
    }
    return static_cast<int16_t>(result_len);
}

// Cuts the joined text, in place, into pieces at commas, LF and ")"; each
// piece with "=" gives a pair, the others are dropped.
void cut_pairs(char* text)
{
    int16_t pairs = 0;
    char* out = text;
    const char* piece = text;
    while (*piece != '\0') {
        const char* end = piece;
        while (*end != '\0' && *end != ',' && *end != '\n' && *end != ')')
            ++end;
        const char* next = *end == '\0' ? end : end + 1;
        const char* equals = piece;
        while (equals < end && *equals != '=')
            ++equals;
        if (equals < end && pairs < SUBST_PAIRS_MAX) {
            uint16_t len = static_cast<uint16_t>(end - piece);
            memmove(out, piece, len);
            out[equals - piece] = '\0';
            out[len] = '\0';
            out += len + 1;
            ++pairs;
        }
        piece = next;
    }
    *out = '\0';
}

}  // namespace

int16_t macro_expand(const char* args, int16_t* repeat, subst_pairs* out)
{
    *repeat = 1;
    out->text[0] = '\0';
    int16_t handle = plat_file_open(macro_file_name, PLAT_READ | PLAT_NO_LINK);
    int16_t len = handle < 0 ? macro_failed(handle, "Cant read MCATMAC : NO FILE\n")
                             : join_tokens(handle, args, repeat, out->text);
    if (len < 0) {
        *repeat = 0;
        out->text[0] = '\0';
        return -1;
    }
    plat_file_close(handle);
    out->text[len] = '\n';
    out->text[len + 1] = '\0';
    cut_pairs(out->text);
    return 0;
}
