// korta's protocol A server (-S) driven by ncsim's PROTOCOL-A host: token
// answers, files fetched with GTD and delivered with RTD, bad frames.
#include <gtest/gtest.h>
#include <unistd.h>

#include "harness.h"
#include "protocol_a_e2e.h"

namespace {

class ProtocolAServerE2e : public ::testing::Test {
protected:
    // Starts ncsim as the host with its steps and korta's server with args,
    // waits until korta's screen shows last_text, then stops korta.
    void run(const std::vector<std::string>& steps, std::vector<std::string> args,
             const std::string& last_text, int timeout_ms = 20000)
    {
        run_in(d.work.path(), steps, std::move(args), last_text, timeout_ms);
    }

    // The same with korta working in the directory dir.
    void run_in(const std::string& dir, const std::vector<std::string>& steps,
                std::vector<std::string> args, const std::string& last_text, int timeout_ms = 20000)
    {
        ASSERT_TRUE(pa_e2e::start_sim(sim, d, "proto-a-host", steps)) << sim.error();
        args.push_back("-S");
        args.push_back("-b38400");
        args.push_back("--line=" + sim.path());
        ASSERT_TRUE(k.start(dir, args));
        EXPECT_TRUE(k.wait_screen(last_text, timeout_ms)) << k.plain_screen();
        // korta's last frame (EOD, SET or RST) follows its message.
        usleep(700 * 1000);
        k.type("\x18");
        ASSERT_TRUE(k.wait_screen("*** STOP ? ***")) << k.plain_screen();
        k.type("y");
        EXPECT_EQ(k.wait_exit(), 2) << k.plain_screen();
        summary = sim.finish();
    }

    pa_e2e::dirs d;
    e2e::ncsim sim;
    e2e::korta k;
    std::map<std::string, std::string> summary;
};

TEST_F(ProtocolAServerE2e, AnswersTokensServesGtdAndTakesRtd)
{
    const std::string genes = pa_e2e::sample("genes-encoder.ngc");
    d.work.write("P1", pa_e2e::with_crlf(genes));
    d.serve_file("P2", pa_e2e::small_program(5));
    run({"--send", "SYN", "--send", "RDY", "--send", "ALM", "--send", "SAT", "--send", "RST",
         "--send", "WAT", "--send", "EOD", "--gtd", "P1", "--rtd", "P2 X", "--gtd", "NONE",
         "--gtd", "../P1", "--rtd", "sub/P2"},
        {"-n"}, "Can't Open Write File sub/P2");
    EXPECT_EQ(summary["pa_answers"], "SYN RDY SAT SET ARS SYN SYN");
    EXPECT_EQ(summary["pa_results"], "GTD P1:EOD RTD P2 X:SET GTD NONE:RST GTD ../P1:RST RTD sub/P2:RST");
    EXPECT_EQ(d.stored("P1"), genes);
    EXPECT_EQ(d.work.read("P2"), pa_e2e::with_crlf(pa_e2e::small_program(5)));
    const std::string screen = k.plain_screen();
    // The bytes that went out: the file's CR are not sent.
    EXPECT_NE(screen.find("SEND(A) NO_SUB MODE END P1 " + std::to_string(genes.size()) + "Byte 100%"),
              std::string::npos)
        << screen;
    EXPECT_NE(screen.find("RECV(A) END P2 " +
                          std::to_string(pa_e2e::with_crlf(pa_e2e::small_program(5)).size()) + "Byte"),
              std::string::npos)
        << screen;
    EXPECT_NE(screen.find("NO_SUB MODE NO FILE ../P1"), std::string::npos) << screen;
}

TEST_F(ProtocolAServerE2e, GtdInSubProgramModeSendsTheExpandedProgram)
{
    d.work.write("O100", "%\nO100\nG00 X0\n(C O200\nM30\n%\n");
    d.work.write("O200", "%\nO200\nG01 X5.\nM99\n%\n");
    run({"--gtd", "O100"}, {}, "SEND(A) SUB MODE END O100");
    EXPECT_EQ(summary["pa_results"], "GTD O100:EOD");
    const std::string stored = d.stored("O100");
    EXPECT_NE(stored.find("G00 X0\n"), std::string::npos) << stored;
    EXPECT_NE(stored.find("G01 X5.\n"), std::string::npos) << stored;
    EXPECT_EQ(stored.find("M99"), std::string::npos) << stored;
}

TEST_F(ProtocolAServerE2e, GtdOfShiftJisCommentsKeepsTheFrames)
{
    const std::string drill = pa_e2e::sjis_sample("O2002.NC");
    ASSERT_FALSE(drill.empty());
    d.work.write("O2002.NC", drill);
    run({"--gtd", "O2002.NC"}, {"-n"}, "SEND(A) NO_SUB MODE END O2002.NC");
    EXPECT_EQ(summary["pa_results"], "GTD O2002.NC:EOD");
    EXPECT_EQ(summary["pa_bad_frames"], "0");
    EXPECT_EQ(d.stored("O2002.NC"), pa_e2e::as_stored(pa_e2e::without_cr(drill)));
}

// A peer uploads a program whose call line names a file above korta's
// working directory and then asks for it: the call is refused, nothing of
// that file goes out.
TEST_F(ProtocolAServerE2e, AnUploadedCallLineStaysInTheWorkingDirectory)
{
    d.work.write("secret.txt", "%\n(THE SECRET)\nG01X9.\nM99\n%\n");
    const std::string served = d.work.path() + "/served";
    mkdir(served.c_str(), 0755);
    d.serve_file("EVIL", "%\nO0001\n(C ../secret.txt)\nM30\n%\n");
    run_in(served, {"--rtd", "EVIL", "--gtd", "EVIL"}, {}, "SEND(A) SUB MODE END EVIL");
    EXPECT_EQ(summary["pa_results"], "RTD EVIL:SET GTD EVIL:RST");
    EXPECT_EQ(d.stored("EVIL").find("SECRET"), std::string::npos);
    const std::string screen = k.plain_screen();
    EXPECT_NE(screen.find(" NOFILE ../secret.txt"), std::string::npos) << screen;
    EXPECT_NE(screen.find(" CALLED FROM EVIL LINE 3"), std::string::npos) << screen;
}

TEST_F(ProtocolAServerE2e, BadFramesGetSynAfterASecondAndALineRestart)
{
    d.work.write("P1", pa_e2e::small_program(2));
    // A frame with a wrong check field, then a GTD behind a stray byte
    // (ncsim's first frame), then a good GTD.
    run({"--fault", "stray@1", "--gtd", "P1", "--send-hex", "3030535941", "--gtd", "P1"}, {"-n"},
        "SEND(A) NO_SUB MODE END P1");
    EXPECT_EQ(summary["pa_results"], "GTD P1:SYN GTD P1:EOD");
    EXPECT_EQ(summary["pa_answers"], "SYN");
    EXPECT_EQ(pa_e2e::count_of(e2e::plain(k.log()), "ERR-RETRY"), 2) << k.log();
    EXPECT_EQ(d.stored("P1"), pa_e2e::small_program(2));
}

TEST_F(ProtocolAServerE2e, BadDatInRtdGetsRtyAndTheBlockAgain)
{
    const std::string text = pa_e2e::small_program(6);
    d.serve_file("P3", text);
    // ncsim's frames: 1 RTD, 2 the first DAT (wrong check field).
    run({"--fault", "bad-check@2", "--block", "200", "--rtd", "P3"}, {}, "RECV(A) END P3");
    EXPECT_EQ(summary["pa_results"], "RTD P3:SET");
    EXPECT_EQ(d.work.read("P3"), pa_e2e::with_crlf(text));
    EXPECT_NE(k.plain_screen().find("READ RETRY"), std::string::npos);
}

TEST_F(ProtocolAServerE2e, WatInRtdMakesTheServerWaitFiveSeconds)
{
    const std::string text = pa_e2e::small_program(1);
    d.serve_file("P4", text);
    // ncsim's frames: 1 RTD, 2 WAT in place of the first DAT.
    const int64_t started = e2e::now_ns();
    run({"--fault", "wat@2", "--rtd", "P4"}, {}, "RECV(A) END P4");
    EXPECT_EQ(summary["pa_results"], "RTD P4:SET");
    EXPECT_EQ(d.work.read("P4"), pa_e2e::with_crlf(text));
    EXPECT_NE(k.plain_screen().find(" READ WAT SLEEP "), std::string::npos);
    EXPECT_GE(e2e::now_ns() - started, 5000000000LL);
}

}  // namespace
