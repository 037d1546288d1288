// Writing a help text and ending the run.
#include "frame/help.h"
#include "frame/report.h"
#include "frame/run_config.h"
#include "platform/platform.h"

namespace {

[[noreturn]] void show_help(int16_t english)
{
    for (const char* const* line = help_lines(english, plat_text_sjis()); *line != nullptr; ++line)
        stdout_printf("%s", *line);
    plat_exit(1);
}

} // namespace

void show_help_ja(void)
{
    show_help(0);
}

void show_help_en(void)
{
    show_help(1);
}
