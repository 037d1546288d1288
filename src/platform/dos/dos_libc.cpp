// The C-library functions the transfer core uses, for the DOS build: the
// formatted output, the string functions and a small heap.
//
// <string.h> is left out: its C++ overloads of strchr, strrchr and strstr
// differ from the C functions defined here.
//
// The heap is a static arena with first-fit blocks; the core takes only
// its receive ring from it, and a freed block joins its free neighbours.
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "platform/dos/text_format.h"

extern "C" {

int vsnprintf(char* buf, size_t size, const char* format, va_list args)
{
    return text_vformat(buf, size, format, args);
}

int snprintf(char* buf, size_t size, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int len = text_vformat(buf, size, format, args);
    va_end(args);
    return len;
}

// Copies upward from the first byte, so the two regions must not overlap; memmove handles those
// that do.
void* memcpy(void* dest, const void* src, size_t n)
{
    char* d = static_cast<char*>(dest);
    const char* s = static_cast<const char*>(src);
    while (n-- > 0)
        *d++ = *s++;
    return dest;
}

void* memmove(void* dest, const void* src, size_t n)
{
    char* d = static_cast<char*>(dest);
    const char* s = static_cast<const char*>(src);
    // With dest below src, an upward copy reads each source byte before it is overwritten.
    // Otherwise the copy runs from the last byte down, for the same reason.
    if (d < s) {
        while (n-- > 0)
            *d++ = *s++;
    } else {
        while (n-- > 0)
            d[n] = s[n];
    }
    return dest;
}

void* memset(void* dest, int c, size_t n)
{
    unsigned char* d = static_cast<unsigned char*>(dest);
    while (n-- > 0)
        *d++ = static_cast<unsigned char>(c);
    return dest;
}

int memcmp(const void* a, const void* b, size_t n)
{
    // Bytes are compared unsigned, so 0x80 sorts after 0x7F.
    const unsigned char* x = static_cast<const unsigned char*>(a);
    const unsigned char* y = static_cast<const unsigned char*>(b);
    for (; n > 0; --n, ++x, ++y) {
        if (*x != *y)
            return *x - *y;
    }
    return 0;
}

size_t strlen(const char* s)
{
    size_t n = 0;
    while (s[n] != '\0')
        ++n;
    return n;
}

int strcmp(const char* a, const char* b)
{
    for (; *a != '\0' && *a == *b; ++a, ++b) {
    }
    // The loop stops at the first difference or at the end of a, so a proper prefix sorts first:
    // "ab" against "abc" gives 0 - 'c' = -99.
    return static_cast<unsigned char>(*a) - static_cast<unsigned char>(*b);
}

int strncmp(const char* a, const char* b, size_t n)
{
    for (; n > 0; --n, ++a, ++b) {
        // The NUL test ends the comparison when both strings finish before n; an n of 0 skips the
        // loop and counts as equal.
        if (*a != *b || *a == '\0')
            return static_cast<unsigned char>(*a) - static_cast<unsigned char>(*b);
    }
    return 0;
}

char* strchr(const char* s, int c)
{
    for (;; ++s) {
        // The match is tested before the terminator, so searching for '\0' returns the address of
        // the terminator.
        if (*s == static_cast<char>(c))
            return const_cast<char*>(s);
        if (*s == '\0')
            return nullptr;
    }
}

char* strrchr(const char* s, int c)
{
    const char* found = nullptr;
    for (;; ++s) {
        if (*s == static_cast<char>(c))
            found = s;
        if (*s == '\0')
            return const_cast<char*>(found);
    }
}

char* strstr(const char* haystack, const char* needle)
{
    size_t n = strlen(needle);
    for (; *haystack != '\0'; ++haystack) {
        // strncmp stops at the haystack's NUL, so a needle longer than what is left is not read
        // past the end.
        if (strncmp(haystack, needle, n) == 0)
            return const_cast<char*>(haystack);
    }
    // Reached with an empty needle only when the haystack is empty too; the result is then the
    // haystack itself.
    return n == 0 ? const_cast<char*>(haystack) : nullptr;
}

char* strcpy(char* dest, const char* src)
{
    char* d = dest;
    while ((*d++ = *src++) != '\0') {
    }
    return dest;
}

}  // extern "C"

namespace {

// A block header; size counts the bytes after the header.
struct block {
    // A multiple of 4, which keeps the header that follows aligned.
    uint16_t size;
    uint16_t used;
};

constexpr uint16_t kArenaSize = 4096 + 64;  // the receive ring and its header
// Starts out zeroed, which malloc takes as the sign that no block has been laid out yet.
alignas(4) unsigned char arena[kArenaSize];

block* first_block(void) { return reinterpret_cast<block*>(arena); }

block* next_block(block* b)
{
    // Blocks tile the arena without gaps, so the end of one is the header of the next, and the
    // last ends exactly at the arena's end.
    unsigned char* next = reinterpret_cast<unsigned char*>(b + 1) + b->size;
    return next < arena + kArenaSize ? reinterpret_cast<block*>(next) : nullptr;
}

}  // namespace

extern "C" {

void* malloc(size_t n)
{
    block* head = first_block();
    // On the first call the whole arena becomes one free block of 4160 - 4 = 4156 bytes.
    if (head->size == 0 && head->used == 0)
        head->size = kArenaSize - sizeof(block);
    // The upper bound comes before the rounding so that want fits 16 bits; 4157 to 4160 pass here
    // but find no block large enough.
    if (n == 0 || n > kArenaSize)
        return nullptr;
    uint16_t want = static_cast<uint16_t>((n + 3) & ~3u);
    for (block* b = head; b != nullptr; b = next_block(b)) {
        if (b->used != 0 || b->size < want)
            continue;
        // Splits only when the remainder can hold a header and 4 bytes; otherwise the caller gets
        // the whole block. A first request for 4096 leaves 4156 - 4096 - 4 = 56 bytes free.
        if (b->size >= want + sizeof(block) + 4) {
            block* rest = reinterpret_cast<block*>(reinterpret_cast<unsigned char*>(b + 1) + want);
            rest->size = static_cast<uint16_t>(b->size - want - sizeof(block));
            rest->used = 0;
            b->size = want;
        }
        b->used = 1;
        return b + 1;
    }
    return nullptr;
}

void free(void* p)
{
    if (p == nullptr)
        return;
    // The header lies directly before the pointer malloc returned, so p must be exactly such a
    // pointer.
    static_cast<block*>(p)[-1].used = 0;
    for (block* b = first_block(); b != nullptr; b = next_block(b)) {
        // Keeps absorbing the next block while it is free, so a block released between two free
        // ones merges with both in this single walk. Each merge also regains a header: 4096 + 4 +
        // 56 = 4156.
        while (b->used == 0) {
            block* next = next_block(b);
            if (next == nullptr || next->used != 0)
                break;
            b->size = static_cast<uint16_t>(b->size + sizeof(block) + next->size);
        }
    }
}

}  // extern "C"
