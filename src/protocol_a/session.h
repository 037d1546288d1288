// Small steps that every protocol A session shares: the pauses between
// exchanges and the fresh start of the line after a bad frame.
#pragma once

#include <stdint.h>

// Sleeps seconds whole seconds. Called by the protocol A sessions.
void session_wait(int16_t seconds);

// Closes the line with DTR down and opens it again quietly, which leaves an
// empty receive ring. Called after a bad frame.
void session_line_restart(void);
