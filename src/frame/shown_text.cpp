// The escaping of peer text for a terminal.
#include "frame/shown_text.h"

namespace {

// Decides for each byte whether it is escaped, then copies it or writes its four-character form.
// In names the decision depends on the neighbouring bytes, so the whole text and an index are
// passed down.
const uint8_t utf8_c1_lead = 0xC2;

bool is_utf8_c1_tail(uint8_t byte)
{
    return byte >= 0x80 && byte <= 0x9F;
}

bool data_escaped(uint8_t byte)
{
    if (byte == '\n' || byte == '\r' || byte == '\t')
        return false;
    return byte < 0x20 || byte >= 0x7F;
}

bool name_escaped(const char* text, uint16_t len, uint16_t at)
{
    // Unsigned, since a negative char would pass the test for being below 0x20.
    uint8_t byte = static_cast<uint8_t>(text[at]);
    if (byte < 0x20 || byte == 0x7F)
        return true;
    // C2 85 is escaped, while C2 A9 stays, as does a C2 that ends the text.
    if (byte == utf8_c1_lead)
        return at + 1 < len && is_utf8_c1_tail(static_cast<uint8_t>(text[at + 1]));
    // The second byte looks back for its lead: the 81 in E3 81 82 follows no C2 and stays.
    return is_utf8_c1_tail(byte) && at > 0 && static_cast<uint8_t>(text[at - 1]) == utf8_c1_lead;
}

}  // namespace

int16_t shown_escaped(const char* text, uint16_t len, uint16_t at, int16_t kind)
{
    if (at >= len)
        return 0;
    if (kind == SHOWN_DATA)
        return data_escaped(static_cast<uint8_t>(text[at])) ? 1 : 0;
    return name_escaped(text, len, at) ? 1 : 0;
}

uint16_t shown_text(const char* text, uint16_t len, int16_t kind, char* out, uint16_t size,
                    uint16_t* taken)
{
    static const char digits[] = "0123456789ABCDEF";
    uint16_t written = 0;
    uint16_t at = 0;
    for (; at < len; ++at) {
        uint8_t byte = static_cast<uint8_t>(text[at]);
        if (shown_escaped(text, len, at, kind) == 0) {
            if (written + 1 > size)
                break;
            out[written++] = static_cast<char>(byte);
            continue;
        }
        // An escape is written whole or not at all: for 'a' then 0x1B, size 5 holds both, but size
        // 4 stops with *taken at 1.
        if (written + SHOWN_ESCAPE_LEN > size)
            break;
        out[written++] = '\\';
        out[written++] = 'x';
        // High digit first: 0x1B gives '1', then 'B'.
        out[written++] = digits[byte >> 4];
        out[written++] = digits[byte & 0x0F];
    }
    *taken = at;
    return written;
}
