// printf-style formatting into a bounded buffer.
#include "platform/dos/text_format.h"

#include <stdint.h>

namespace {

// The output: bytes past the buffer are counted, not stored.
struct sink {
    char* buf;
    size_t size;
    size_t len;
};

void put(sink* out, char c)
{
    // Holds the last byte back for the NUL: with size 4, "hello" stores "hel" while len reaches 5.
    // A size of 0 stores nothing.
    if (out->len + 1 < out->size)
        out->buf[out->len] = c;
    ++out->len;
}

void put_repeat(sink* out, char c, int count)
{
    for (; count > 0; --count)
        put(out, c);
}

struct conversion {
    bool left;
    // Honoured only for numbers; put_field pads with blanks regardless.
    bool zero;
    int width;
    int precision;  // -1: none
};

void put_field(sink* out, const conversion& s, const char* text, int len)
{
    // Width is a minimum: longer text is written whole.
    int pad = s.width > len ? s.width - len : 0;
    if (!s.left)
        put_repeat(out, ' ', pad);
    for (int i = 0; i < len; ++i)
        put(out, text[i]);
    if (s.left)
        put_repeat(out, ' ', pad);
}

void put_number(sink* out, const conversion& s, uint32_t magnitude, bool negative, unsigned base,
                bool upper)
{
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    // Digits are collected lowest first and written out in reverse. The longest case, 4294967295,
    // takes 10.
    char text[12];
    int len = 0;
    while (magnitude != 0) {
        text[len++] = digits[magnitude % base];
        magnitude /= base;
    }
    // Zero yields no digits in the loop above, so the default minimum of 1 prints "0", while an
    // explicit precision of 0 prints nothing.
    int min_digits = s.precision >= 0 ? s.precision : 1;
    int zeros = min_digits > len ? min_digits - len : 0;
    int body = len + zeros + (negative ? 1 : 0);
    int pad = s.width > body ? s.width - body : 0;
    // Zero padding goes between the sign and the digits: %06d of -42 has body 3 and pad 3, giving
    // "-00042". A precision or '-' switches it off, so %06.4d of 42 gives two blanks and "0042".
    if (s.zero && !s.left && s.precision < 0) {
        zeros += pad;
        pad = 0;
    }
    if (!s.left)
        put_repeat(out, ' ', pad);
    if (negative)
        put(out, '-');
    put_repeat(out, '0', zeros);
    while (len > 0)
        put(out, text[--len]);
    if (s.left)
        put_repeat(out, ' ', pad);
}

// Reads digits or '*' at *at. Returns the number, -1 when there is none.
int read_count(const char** at, va_list* args)
{
    // A starred count comes from the arguments and may itself be negative, so callers look at the
    // character just passed to tell it from a missing number.
    if (**at == '*') {
        ++*at;
        return va_arg(*args, int);
    }
    if (**at < '0' || **at > '9')
        return -1;
    int n = 0;
    for (; **at >= '0' && **at <= '9'; ++*at)
        n = n * 10 + (**at - '0');
    return n;
}

}  // namespace

int text_vformat(char* buf, size_t size, const char* format, va_list args_in)
{
    va_list args;
    // Works on a local copy, whose address read_count can take even where va_list is an array type
    // and a parameter would decay to a pointer.
    va_copy(args, args_in);
    sink out{buf, size, 0};
    for (const char* at = format; *at != '\0'; ++at) {
        if (*at != '%') {
            put(&out, *at);
            continue;
        }
        ++at;
        conversion s{false, false, 0, -1};
        // Zeros before the width are consumed here as flags, so %05d sets zero and leaves 5 as the
        // width.
        for (;; ++at) {
            if (*at == '-')
                s.left = true;
            else if (*at == '0')
                s.zero = true;
            else
                break;
        }
        s.width = read_count(&at, &args);
        if (s.width < 0) {
            // A negative starred width means left alignment in the positive width: -8 acts as '-'
            // with 8.
            if (at[-1] == '*') {
                s.left = true;
                s.width = -s.width;
            } else {
                s.width = 0;
            }
        }
        if (*at == '.') {
            ++at;
            s.precision = read_count(&at, &args);
            // A negative starred precision counts as none, while a bare "." means 0.
            if (s.precision < 0)
                s.precision = at[-1] == '*' ? -1 : 0;
        }
        bool is_long = false;
        // Only l changes which type is fetched; h is accepted and skipped, as short arguments
        // arrive promoted to int.
        for (; *at == 'l' || *at == 'h'; ++at)
            is_long = is_long || *at == 'l';
        switch (*at) {
        case 'd':
        case 'i': {
            int32_t value = is_long ? static_cast<int32_t>(va_arg(args, long))
                                    : static_cast<int32_t>(va_arg(args, int));
            // Negating in unsigned arithmetic also covers the lowest value, -2147483648, whose
            // magnitude does not fit int32_t.
            uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value)
                                           : static_cast<uint32_t>(value);
            put_number(&out, s, magnitude, value < 0, 10, false);
            break;
        }
        case 'u':
        case 'x':
        case 'X': {
            uint32_t value = is_long ? static_cast<uint32_t>(va_arg(args, unsigned long))
                                     : static_cast<uint32_t>(va_arg(args, unsigned));
            put_number(&out, s, value, false, *at == 'u' ? 10 : 16, *at == 'X');
            break;
        }
        case 'c': {
            char c = static_cast<char>(va_arg(args, int));
            put_field(&out, s, &c, 1);
            break;
        }
        case 's': {
            const char* text = va_arg(args, const char*);
            if (text == nullptr)
                text = "(null)";
            int len = 0;
            // Precision caps the length: %.3s of "hello" writes "hel".
            while (text[len] != '\0' && (s.precision < 0 || len < s.precision))
                ++len;
            put_field(&out, s, text, len);
            break;
        }
        case '%':
            put(&out, '%');
            break;
        case '\0':
            // A format ending inside a conversion steps back one, so the loop's increment lands on
            // the NUL again instead of passing it.
            --at;
            break;
        default:
            // An unknown letter is echoed after '%' and takes no argument of its own.
            put(&out, '%');
            put(&out, *at);
            break;
        }
    }
    va_end(args);
    // The NUL follows the text, or takes the last byte when the text was cut; a size of 0 leaves
    // buf untouched.
    if (size > 0)
        buf[out.len < size ? out.len : size - 1] = '\0';
    return static_cast<int>(out.len);
}
