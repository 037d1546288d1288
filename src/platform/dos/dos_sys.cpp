// DOS calls through the register record.
#include "platform/dos/dos_sys.h"

dos_regs dos_regs_for(uint16_t ax)
{
    dos_regs r{};
    r.ax = ax;
    r.ds = dos_data_seg();
    r.es = r.ds;
    return r;
}

int16_t dos_call(dos_regs* r)
{
    dos_intr(0x21, r);
    return (r->flags & DOS_CARRY) != 0 ? -1 : 0;
}
