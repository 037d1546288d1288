// Protocol B send bench: korta sends a 1 MB real program (the sample
// programs, concatenated) in ISO at 38400 bps 8N2 with DC-code flow to
// ncsim's tape reader, whose small buffer and pauses stop korta more than a
// hundred times. Figures: the share of the line's character rate reached,
// the characters that still came after a DC3, korta's processor time
// against the transfer time, and whether the reader got every byte.
#include <stdio.h>

#include <string>

#include "harness.h"

namespace {

std::string sample_program(size_t size)
{
    std::string here = __FILE__;
    std::string data = here.substr(0, here.rfind('/')) + "/../tests/data/camotics/";
    std::string all;
    for (const char* name : {"genes-encoder.ngc", "tiny_cat_outline.ngc", "cameo.nc"})
        all += e2e::read_file(data + name);
    std::string program;
    while (program.size() < size && !all.empty())
        program += all;
    size_t end = program.rfind('\n', size - 1);
    return program.substr(0, end + 1);
}

std::string iso(const std::string& text)
{
    std::string out;
    for (unsigned char c : text)
        out += static_cast<char>(__builtin_popcount(c) % 2 ? c | 0x80 : c);
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    const bool quick = argc > 1 && std::string(argv[1]) == "quick";
    const size_t size = quick ? 100000 : 1048576;
    const std::string pause_every = quick ? "900" : "8192";
    const std::string program = sample_program(size);
    if (program.empty()) {
        printf("protocol B: the sample programs (tests/data/camotics) are missing\n");
        return 1;
    }
    e2e::work_dir dir;
    dir.write("PROG.NC", program);
    e2e::ncsim sim;
    e2e::korta k;
    if (!sim.start({"--role",         "tape",
                    "--speed",        "38400",
                    "--format",       "8N2",
                    "--flow",         "dc",
                    "--code",         "iso",
                    "--buffer",       "256",
                    "--pause-every",  pause_every,
                    "--pause-ms",     "60",
                    "--store",        dir.path() + "/raw.bin",
                    "--read-timeout", "600000",
                    "--wait-open",    "--read"}) ||
        !k.start(dir.path(), {"-b38400", "-d", "-n", "--line=" + sim.path(), "PROG.NC"})) {
        printf("protocol B send: run failed to start\n");
        return 1;
    }
    int code = k.wait_exit(1200000);
    auto summary = sim.wait_exit(30000);
    if (code != 0 || summary.empty()) {
        printf("protocol B send: korta ended with %d\n", code);
        return 1;
    }
    const double transfer_s =
        (std::stod(summary["last_arrival_ns"]) - std::stod(summary["first_arrival_ns"])) / 1e9;
    const double rate = std::stod(summary["rx_rate_percent"]);
    const long stops = std::stol(summary["dc3_sent"]);
    const long after = std::stol(summary["max_after_dc3"]);
    const double cpu_share = transfer_s > 0 ? 100.0 * k.cpu_seconds() / transfer_s : 0;
    const bool exact = dir.read("raw.bin") == iso(program);
    printf("protocol B send, %zu bytes ISO at 38400 8N2, DC flow:\n", program.size());
    printf("  effective rate   %.2f %% of the line's character rate (goal >= 97)\n", rate);
    printf("  DC3 stops        %ld (goal >= 100), at most %ld characters after one (goal <= 2)\n",
           stops, after);
    printf("  korta CPU        %.2f s in %.1f s of transfer = %.2f %% (goal < 5)\n",
           k.cpu_seconds(), transfer_s, cpu_share);
    printf("  reader overflow  %s, parity errors %s, every byte as sent: %s\n",
           summary["rx_overflow"].c_str(), summary["tape_parity_errors"].c_str(),
           exact ? "yes" : "NO");
    bool met = rate >= 97 && (quick || stops >= 100) && after <= 2 && cpu_share < 5 && exact &&
               summary["rx_overflow"] == "0";
    printf("  %s\n", met ? "all goals met" : "GOALS NOT MET");
    return met ? 0 : 1;
}
