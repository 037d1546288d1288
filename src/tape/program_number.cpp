// The program number of a received program, found while it is stored.
#include "tape/program_number.h"

namespace {

struct number_scan {
    bool after_start;  // the first "%" has been read
    bool in_comment;
    bool in_word;    // the byte before was a letter or digit: an "O" here is no number
    bool in_number;  // an "O" or ":" has begun a number
    bool found;
    uint16_t digits;
    char number[1 + PROGRAM_NUMBER_DIGITS + 1];
};

number_scan scan;

bool is_letter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// Ends a number being read: it counts when it has one to eight digits.
// Digits that are none are still a word: an "O" right after them begins no
// number.
void number_end(void)
{
    scan.in_number = false;
    if (scan.digits > 0 && scan.digits <= PROGRAM_NUMBER_DIGITS) {
        scan.number[1 + scan.digits] = '\0';
        scan.found = true;
    } else if (scan.digits > 0) {
        scan.in_word = true;
    }
}

void number_take(char c)
{
    if (!is_digit(c)) {
        number_end();
        return;
    }
    if (scan.digits < PROGRAM_NUMBER_DIGITS)
        scan.number[1 + scan.digits] = c;
    ++scan.digits;
}

void take(char c)
{
    if (!scan.after_start) {
        scan.after_start = c == '%';
        return;
    }
    if (scan.in_number)
        number_take(c);
    if (scan.found || scan.in_number)
        return;
    if (scan.in_comment) {
        scan.in_comment = c != ')';
        return;
    }
    if ((c == 'O' || c == 'o' || c == ':') && !scan.in_word) {
        scan.in_number = true;
        scan.digits = 0;
    }
    scan.in_comment = c == '(';
    scan.in_word = is_letter(c) || is_digit(c);
}

}  // namespace

void program_number_reset(void)
{
    scan = number_scan{};
    scan.number[0] = 'O';
}

void program_number_scan(const char* text, uint16_t len)
{
    for (uint16_t i = 0; i < len && !scan.found; ++i)
        take(text[i]);
}

const char* program_number(void)
{
    if (scan.in_number)
        number_end();
    return scan.found ? scan.number : nullptr;
}
