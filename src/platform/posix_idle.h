// The keyboard idle of the POSIX host also wakes on the serial device.
//
// plat_kbd_poll may idle for up to a millisecond when nothing moved, or
// until the time the line named through plat_line_wake_in_us if sooner; it
// waits on standard input and on the line's descriptor together, so that a
// byte arriving on the line ends the idle at once. Input the back end has
// not read since the last poll saw it (nobody pumps the line at the stop
// prompt; a full ring takes nothing) does not end the idle again.
#pragma once

// Names the open line's descriptor for the idle (-1: none). Called by the
// host serial back end at open, close and when the device goes away.
void posix_idle_set_line_fd(int fd);

// Tells the idle that the back end has just read from the line as much as
// its ring has room for. Called by the host serial back end's receive pump.
void posix_idle_line_looked_at(void);
