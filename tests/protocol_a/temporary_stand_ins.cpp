// Temporary stand-ins for functions of other modules not yet in the tree.
#include "frame/console.h"
#include "platform/platform.h"

void console_poll(void) { plat_kbd_poll(); }
