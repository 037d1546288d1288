// The run settings with their defaults, and the constant version texts.
#include "frame/run_config.h"

#include "platform/platform.h"

namespace {

// Holds the globals that describe a run, with one constant record of defaults. That record both
// initialises run_config and is copied back by run_config_reset, so a fresh start and a reset give
// the same settings.
constexpr run_settings default_settings = {
    .channel = 0,
    .transfer_mode = MODE_SEND,
    .file_count = 0,
    .elapsed_check = nullptr,
    .line_config_ibm =
        {.direction = 1, .speed = 4800, .ring_size = 4096, .flow = 0, .format = 0x07},
    .line_config_pc98 =
        {.direction = 1, .speed = 4800, .ring_size = 4096, .flow = 0, .format = 0xCE},
    .a_block_size = 1000,
    .comment_mode = 0,
    .l_form = 0,
    .tape_feed = 0,
    .tape_code = TAPE_CODE_NONE,
    .crlf = 0,
    .monitor = 0,
    .no_stop_code = 0,
    .a_server = 0,
    .b_server = 0,
    .protocol_a = 0,
    .flow = 0,
    .expand_subprograms = 1,
    .log_append = 0,
};

} // namespace

run_settings run_config = default_settings;
// The extra entry keeps room for the ending null when all 63 names are used.
const char* file_names[FILE_NAMES_MAX + 1];
uint16_t machine_code;
int16_t file_names_ignored;
int16_t dos_conventions = PLAT_DOS_CONVENTIONS;

const char version_line[] = "korta IBM/98 for NC Vr4.2\n";
const char version_tag[] = "KORTA42";

void run_config_reset(void)
{
    // This also sets elapsed_check back to null, so it must be assigned again before it is called.
    run_config = default_settings;
    // The reference makes the assignment reach the array's own entries.
    for (const char*& name : file_names)
        name = nullptr;
    machine_code = 0;
    file_names_ignored = 0;
    dos_conventions = PLAT_DOS_CONVENTIONS;
}
