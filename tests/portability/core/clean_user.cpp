// Uses only what the guard allows: listed C-library functions, a platform
// function and a function of another object.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "platform/platform.h"

int16_t clean_helper(int16_t value);

static char line_buffer[32];

void clean_user(const char* text)
{
    int n = snprintf(line_buffer, sizeof line_buffer, "%s %d", text, clean_helper(3));
    memcpy(line_buffer, "ok", 2);
    plat_screen_write(line_buffer, (uint16_t)n);
}
