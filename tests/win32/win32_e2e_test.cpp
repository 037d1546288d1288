// korta.exe under wine against ncsim, in what differs from the POSIX
// build or is Windows' own: the same help texts and exit codes, the
// banner naming the COM port in both its forms, the log in the current
// directory, and a port that is missing. The
// transfers themselves run through the shared end-to-end cases (see
// CMakeLists.txt); wine_korta.sh maps ncsim's pseudo-terminal to a COM port.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "harness.h"
#include "protocol_b_e2e.h"

namespace {

const char banner_tail[] = "  9600bps INIT.";

// The harness starts korta.exe through wine_korta.sh in the run's prefix.
const bool wine_set_up = [] {
    setenv("KORTA_E2E_KORTA", KORTA_WIN32_WRAPPER, 1);
    setenv("KORTA_WINE", KORTA_WINE, 1);
    setenv("KORTA_WINE_EXE", KORTA_WINE_EXE, 1);
    setenv("WINEPREFIX", KORTA_WINE_PREFIX, 1);
    return true;
}();

// Runs the POSIX korta of this build: what korta.exe must match.
std::string native_screen(const std::string& dir, const std::vector<std::string>& args, int* code)
{
    std::string windows = getenv("KORTA_E2E_KORTA");
    unsetenv("KORTA_E2E_KORTA");
    e2e::korta native;
    bool started = native.start(dir, args);
    setenv("KORTA_E2E_KORTA", windows.c_str(), 1);
    if (!started)
        return "";
    *code = native.wait_exit();
    return native.plain_screen();
}

TEST(Win32E2e, HelpTextsAndExitCodesAreThoseOfThePosixBuild)
{
    ASSERT_TRUE(wine_set_up);
    e2e::work_dir dir;
    const std::vector<std::vector<std::string>> runs = {{"-h"}, {}, {"-b110", "--line=COM250"}};
    for (const auto& args : runs) {
        int native_code = -1;
        std::string expected = native_screen(dir.path(), args, &native_code);
        ASSERT_FALSE(expected.empty());
        e2e::korta k;
        ASSERT_TRUE(k.start(dir.path(), args));
        EXPECT_EQ(k.wait_exit(30000), native_code) << k.plain_screen();
        EXPECT_EQ(k.plain_screen(), expected);
    }
    // The Japanese help went out in UTF-8 (the output is not a console).
    int code = -1;
    EXPECT_NE(native_screen(dir.path(), {}, &code).find("NC データ転送"), std::string::npos);
}

TEST(Win32E2e, BannerNamesTheComPortInEitherFormAndTheLogLiesInTheCurrentDirectory)
{
    for (const char* form : {"name", "device"}) {
        e2e::work_dir dir;
        e2e::ncsim sim;
        ASSERT_TRUE(sim.start({"--speed", "9600", "--format", "8N2"})) << sim.error();
        e2e::korta k;
        ASSERT_TRUE(k.start(dir.path(), {"-s", "-b9600", "--line=" + sim.path()},
                            {std::string("KORTA_WINE_LINE_FORM=") + form}));
        // The mode line is whole once its newline is on the screen.
        ASSERT_TRUE(k.wait_screen("PROTOCOL-B (SERVER)  MODE\n", 30000)) << k.plain_screen();
        const std::regex banner("KORTA42 WIN32 COM[0-9]+" + std::string(banner_tail) +
                                " CTRL-X to END\nPROTOCOL-B \\(SERVER\\)  MODE\n");
        EXPECT_TRUE(std::regex_search(k.plain_screen(), banner)) << form << ":\n"
                                                                 << k.plain_screen();
        usleep(30000);  // ncsim looks at the line's settings every millisecond
        k.type("\x18");
        ASSERT_TRUE(k.wait_screen("*** STOP ? *** y/[n]/c/s/z", 10000)) << k.plain_screen();
        k.type("y");
        EXPECT_EQ(k.wait_exit(30000), 2) << k.plain_screen();
        const std::string log = k.log();
        const std::regex log_banner("KORTA42 WIN32 COM[0-9]+" + std::string(banner_tail) +
                                    "\r\nPROTOCOL-B \\(SERVER\\)  MODE\r\n");
        EXPECT_TRUE(std::regex_search(log, log_banner)) << form << ":\n" << log;
        EXPECT_EQ(log.find('\033'), std::string::npos) << "the log copy is plain";
        EXPECT_EQ(log.find("CTRL-X"), std::string::npos) << log;
        EXPECT_EQ(sim.finish()["korta_speed"], "9600") << "korta.exe set the line's speed";
    }
}

// A command typed at the keyboard runs through COMSPEC (cmd.exe, which
// expands %CD% to the current directory with its drive) while the server
// waits, and every key typed reaches it.
TEST(Win32E2e, TypedCommandRunsThroughComspec)
{
    ASSERT_TRUE(wine_set_up);
    e2e::work_dir dir;
    e2e::ncsim sim;
    ASSERT_TRUE(sim.start({"--speed", "9600"})) << sim.error();
    e2e::korta k;
    ASSERT_TRUE(k.start(dir.path(), {"-s", "-b9600", "--line=" + sim.path()}));
    ASSERT_TRUE(k.wait_screen("PROTOCOL-B (SERVER)", 30000)) << k.plain_screen();
    k.type("echo KORTA-%CD%\r");
    ASSERT_TRUE(k.wait_screen("KORTABS>", 30000)) << k.plain_screen();
    EXPECT_TRUE(std::regex_search(k.plain_screen(), std::regex("\nKORTA-[A-Z]:\\\\")))
        << k.plain_screen();
    k.type("\x18");
    ASSERT_TRUE(k.wait_screen("*** STOP ? *** y/[n]/c/s/z", 10000)) << k.plain_screen();
    k.type("y");
    EXPECT_EQ(k.wait_exit(30000), 2) << k.plain_screen();
}

// korta.exe obeys the reader's DC3: after every 400 characters the reader
// pauses until its buffer has stopped korta.exe, and 200 ms more; every
// pause with 16 characters left after it is a stop.
TEST(Win32E2e, IsoSendWithDcFlowStopsAtEveryDc3AndDeliversEveryCodeWithItsParity)
{
    ASSERT_TRUE(wine_set_up);
    const std::string program = pb::head_lines(pb::sample("genes-encoder.ngc"), 4000);
    e2e::work_dir dir;
    dir.write("PROG.NC", program);
    e2e::ncsim sim;
    ASSERT_TRUE(sim.start({"--role",
                           "tape",
                           "--speed",
                           "9600",
                           "--store",
                           dir.path() + "/raw.bin",
                           "--flow",
                           "dc",
                           "--code",
                           "iso",
                           "--buffer",
                           "64",
                           "--high",
                           "16",
                           "--low",
                           "8",
                           "--pause-every",
                           "400",
                           "--pause-after-stop",
                           "200",
                           "--quiet",
                           "2000",
                           "--wait-open",
                           "--read"}))
        << sim.error();
    e2e::korta k;
    ASSERT_TRUE(k.start(dir.path(), {"-b9600", "-n", "-d", "--line=" + sim.path(), "PROG.NC"}));
    EXPECT_EQ(k.wait_exit(60000), 0) << k.plain_screen();
    auto summary = sim.wait_exit(10000);
    ASSERT_FALSE(summary.empty()) << sim.error();
    EXPECT_TRUE(dir.read("raw.bin") == pb::iso(program)) << "the reader stored other codes";
    EXPECT_EQ(summary["tape_parity_errors"], "0");
    EXPECT_GE(std::stol(summary["tape_pause_stops"]), static_cast<long>(program.size() - 16) / 400)
        << "a DC3 at every pause of the reader";
    // ncsim counts only what korta.exe wrote after each DC3. korta.exe
    // learns of it when wine hands it on, which a loaded machine delays by
    // some milliseconds: 48 characters (50 ms) are allowed. A sender that
    // went on would put up to 174 into the pause.
    EXPECT_LE(std::stol(summary["max_written_after_dc3"]), 48)
        << "characters:stops " << summary["written_after_dc3_spread"];
}

// A port held by another program cannot be shown under wine, which lets a
// second program open a COM port; its message is the system's text as for
// a missing port (host_win32_reason, tested in tests/win32/unit).
TEST(Win32E2e, MissingPortEndsWithCodeOneAndTheSystemsReason)
{
    e2e::work_dir dir;
    for (const char* line : {"--line=COM250", "--line=\\\\.\\COM251"}) {
        e2e::korta k;
        ASSERT_TRUE(k.start(dir.path(), {"-s", "-b9600", line}));
        EXPECT_EQ(k.wait_exit(30000), 1) << k.plain_screen();
        const std::string screen = k.plain_screen();
        // Windows' words, or wine's for the same error.
        const std::regex reason(
            " COM25[01]: (The system cannot find the file specified|File not found)\n"
            "KORTA42 WIN32 \nRS-232C CAN NOT INIT.\n");
        EXPECT_TRUE(std::regex_search(screen, reason)) << screen;
        EXPECT_EQ(screen.find("INIT. CTRL-X"), std::string::npos) << "no banner";
        EXPECT_NE(e2e::plain(k.log()).find("RS-232C CAN NOT INIT.\n"), std::string::npos)
            << k.log();
    }
}

// --name-by-number puts the program in the folder of the name it was
// received for, named with Windows' separator.
TEST(Win32E2e, NameByNumberStoresTheProgramInTheTargetsFolder)
{
    ASSERT_TRUE(wine_set_up);
    e2e::work_dir dir;
    mkdir((dir.path() + "/SUB").c_str(), 0755);
    const std::string program = "O1234 (SHAFT)\nG00 X1.0\nM30\n";
    dir.write("PUNCH.NC", program);
    e2e::ncsim sim;
    ASSERT_TRUE(sim.start({"--role", "tape", "--speed", "9600", "--code", "iso", "--flow", "none",
                           "--wait-open", "--punch", dir.path() + "/PUNCH.NC", "--wait-closed"}))
        << sim.error();
    e2e::korta k;
    ASSERT_TRUE(k.start(dir.path(), {"-b9600", "-r", "--name-by-number=.NC",
                                     "--line=" + sim.path(), "SUB\\R.NC"}));
    EXPECT_EQ(k.wait_exit(60000), 0) << k.plain_screen();
    EXPECT_EQ(dir.read("SUB/O1234.NC"), pb::with_crlf("%\n" + program) + "%");
    EXPECT_EQ(dir.read("O1234.NC"), "");
    EXPECT_NE(k.plain_screen().find("PROGRAM O1234 STORED AS SUB\\O1234.NC\n"), std::string::npos)
        << k.plain_screen();
    sim.wait_exit(10000);
}

// Windows reads "MCATMAC.." as MCATMAC and "MCATMAC::$DATA" as its data:
// a PROTOCOL-A peer that spells the macro file so is refused like one that
// names it.
TEST(Win32E2e, APeerCannotReachMcatmacByAnotherSpelling)
{
    ASSERT_TRUE(wine_set_up);
    e2e::work_dir dir;
    mkdir((dir.path() + "/nc_in").c_str(), 0755);
    mkdir((dir.path() + "/nc_out").c_str(), 0755);
    dir.write("MCATMAC", "@A:X\r\n");
    const char* spellings[] = {"MCATMAC..", "mcatmac.", "MCATMAC::$DATA"};
    std::vector<std::string> args = {"--role",    "proto-a-host",      "--speed",
                                     "9600",      "--format",          "8N2",
                                     "--flow",    "none",              "--buffer",
                                     "16384",     "--store-dir",       dir.path() + "/nc_in",
                                     "--serve-dir", dir.path() + "/nc_out"};
    for (const char* name : spellings) {
        dir.write(std::string("nc_out/") + name, "%\nO9999\nM30\n%\n");
        args.push_back("--rtd");
        args.push_back(name);
    }
    e2e::ncsim sim;
    ASSERT_TRUE(sim.start(args)) << sim.error();
    e2e::korta k;
    ASSERT_TRUE(k.start(dir.path(), {"-S", "-b9600", "--line=" + sim.path()}));
    EXPECT_TRUE(k.wait_screen("Can't Open Write File MCATMAC::$DATA", 60000)) << k.plain_screen();
    usleep(700 * 1000);
    k.type("\x18");
    ASSERT_TRUE(k.wait_screen("*** STOP ? ***", 10000)) << k.plain_screen();
    k.type("y");
    EXPECT_EQ(k.wait_exit(30000), 2) << k.plain_screen();
    auto summary = sim.finish();
    EXPECT_EQ(summary["pa_results"], "RTD MCATMAC..:RST RTD mcatmac.:RST RTD MCATMAC::$DATA:RST");
    EXPECT_EQ(dir.read("MCATMAC"), "@A:X\r\n");
}

}  // namespace
