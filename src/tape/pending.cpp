// The pending block: text collected for one protocol A DAT frame.
#include "tape/pending.h"

#include <string.h>

// Gathers text in one buffer: both appends end in pending_append_bytes, which keeps pending_len
// and the closing NUL in step.
char pending_block[PENDING_SIZE];
int16_t pending_len;

void pending_clear(void)
{
    pending_block[0] = '\0';
    pending_len = 0;
}

int16_t pending_append_bytes(const char* data, int16_t len)
{
    // With 4000 bytes held, 90 more fit and 91 are refused.
    if (len < 0 || len > PENDING_MAX - pending_len)
        return -1;
    memcpy(pending_block + pending_len, data, static_cast<size_t>(len));
    pending_len = static_cast<int16_t>(pending_len + len);
    pending_block[pending_len] = '\0';
    return 0;
}

int16_t pending_append(const char* text)
{
    size_t len = strlen(text);
    // Checked before the cast: a length of 65546 would narrow to 10 and pass.
    if (len > static_cast<size_t>(PENDING_MAX))
        return -1;
    return pending_append_bytes(text, static_cast<int16_t>(len));
}
