// What the controller would cut short or read differently: "%" lines and
// the characters a code cannot carry.
#include "tape/expand_checks.h"

#include <stdio.h>

#include "frame/report.h"
#include "frame/run_config.h"
#include "tape/tape_codes.h"

namespace {

enum { FRAME_ETX_BYTE = 0x03, DEL = 0x7F };

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

// The character a reader of the run's code gets for c: protocol A frames
// carry the ISO code without ETX and DEL, EIA gives its read-back.
uint8_t arrives_as(uint8_t c)
{
    if (run_config.a_server != 0)
        return (c & 0x80) != 0 || c == FRAME_ETX_BYTE || c == DEL ? ' ' : c;
    switch (run_config.tape_code) {
    case TAPE_ASCII:
        return c;
    case TAPE_EIA:
        return static_cast<uint8_t>(eia_decode(eia_encode(c)));
    default:
        return (c & 0x80) != 0 ? ' ' : c;
    }
}

const char* code_name(void)
{
    if (run_config.a_server != 0)
        return "PROTOCOL-A";
    return run_config.tape_code == TAPE_EIA ? "EIA" : "ISO";
}

// A character as a message shows it: "=" when printable, else 0x8A.
const char* shown(uint8_t c, char* out, int16_t size)
{
    if (c > ' ' && c < DEL)
        snprintf(out, size, "\"%c\"", c);
    else if (c == ' ')
        snprintf(out, size, "A BLANK");
    else
        snprintf(out, size, "0x%02X", c);
    return out;
}

}  // namespace

bool percent_line_alone(const char* line)
{
    bool percent = false;
    for (const char* p = line; *p != '\0' && *p != '\n'; ++p) {
        if (*p == '%' && !percent)
            percent = true;
        else if (!is_blank(*p))
            return false;
    }
    return percent;
}

int16_t uncarried_column(const char* text)
{
    bool comment = false;
    for (int16_t i = 0; text[i] != '\0'; ++i) {
        uint8_t c = static_cast<uint8_t>(text[i]);
        if (c == '\n') {
            comment = false;
            continue;
        }
        if (c == '(')
            comment = true;
        uint8_t arrives = arrives_as(c);
        bool kept = arrives == c || (c == '\t' && arrives == ' ');
        if (!comment && !kept)
            return static_cast<int16_t>(i + 1);
        if (c == ')')
            comment = false;
    }
    return 0;
}

void report_uncarried(const char* name, int16_t line_no, const char* text, int16_t column)
{
    uint8_t c = static_cast<uint8_t>(text[column - 1]);
    char was[12], becomes[12];
    report(" CODE_ERR %s LINE %d COLUMN %d: %s GOES OUT AS %s IN %s\n",
           " CODE_ERR %s LINE %d COLUMN %d: %s GOES OUT AS %s IN %s\n", name, line_no, column,
           shown(c, was, sizeof was), shown(arrives_as(c), becomes, sizeof becomes), code_name());
}
