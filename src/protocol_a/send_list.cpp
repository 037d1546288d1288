// The list of files that protocol A send offers the peer.
#include "protocol_a/modes.h"

#include <string.h>

#include "frame/entry.h"
#include "frame/report.h"
#include "platform/platform.h"

char send_list[SEND_LIST_MAX][SEND_NAME_SIZE];

int16_t send_list_build(const char* const* names)
{
    int16_t count = 0;
    for (int16_t i = 0; names[i] != nullptr; ++i) {
        char found[SEND_NAME_SIZE];
        int16_t result = plat_find_first(names[i], found, SEND_NAME_SIZE);
        if (result != 0) {
            // The others are still sent; the run ends as failed.
            report(" cant find file %s\n", " cant find file %s\n", names[i]);
            exit_status_fail();
        }
        while (result == 0) {
            if (count < SEND_LIST_MAX) {
                strcpy(send_list[count], found);
                ++count;
            }
            result = plat_find_next(found, SEND_NAME_SIZE);
        }
    }
    if (count == SEND_LIST_MAX)
        report("FILE NAME OVER %d\n", "FILE NAME OVER %d\n", count);
    report("FILE=", "FILE=");
    for (int16_t i = 0; i < count; ++i)
        report(" %s", " %s", send_list[i]);
    report("\n", "\n");
    return count;
}
