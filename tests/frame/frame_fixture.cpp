/*
 * Puts the doubles and korta's globals back before a test and turns a process exit into a return
 * value. The faked exit throws fake::exit_called, which exit_code_of catches. parse and run_korta
 * call make_argv first, because argc() counts the words stored there.
 */
#include "frame_fixture.h"

#include "frame/console.h"
#include "frame/counters.h"
#include "frame/entry.h"
#include "frame/report.h"
#include "frame/run_config.h"

namespace frame_test {

int exit_code_of(const std::function<void()> &body)
{
    try {
        body();
    } catch (const fake::exit_called &e) {
        return e.code;
    }
    return RETURNED;
}

void frame_fixture::SetUp()
{
    fake::reset();
    script::reset();
    run_config_reset();
    console_reset();
    exit_status_reset();
    log_close();
    xfer_bytes = 0;
    progress_total = 0;
    progress_reset();
}

void frame_fixture::TearDown()
{
    log_close();
}

char **frame_fixture::make_argv(const std::vector<std::string> &args)
{
    words_.assign(1, "korta");
    words_.insert(words_.end(), args.begin(), args.end());
    argv_.clear();
    // Pointers are taken only once words_ is complete, since a growing vector would move its
    // strings.
    for (std::string &word : words_)
        argv_.push_back(word.data());
    argv_.push_back(nullptr);
    return argv_.data();
}

int frame_fixture::parse(const std::vector<std::string> &args)
{
    char **argv = make_argv(args);
    return exit_code_of([&] { parse_command_line(argc(), argv); });
}

int frame_fixture::run_korta(const std::vector<std::string> &args)
{
    char **argv = make_argv(args);
    return exit_code_of([&] { korta_main(argc(), argv); });
}

} // namespace frame_test
