// The keyboard idle of the Windows host also wakes on the serial port.
//
// plat_kbd_poll waits in one WaitForMultipleObjects on the console's input,
// the event of the line's pending WaitCommEvent and a timer set to the time
// the line named through plat_line_wake_in_us (at most a millisecond away).
// An event the back end has not answered since it fired (nobody pumps the
// line at the stop prompt; a full ring takes nothing) does not end the idle
// again: it is left out of the wait until the back end arms it anew.
#pragma once

#include <windows.h>

// Names the event that the open line's WaitCommEvent signals (nullptr:
// none). Called by the host serial back end at open, close and when the
// port goes away.
void win32_idle_set_line_event(HANDLE event);
