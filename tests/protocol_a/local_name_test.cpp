// The names a peer may choose: the check itself, the escaped form refused
// names are shown in, and the server's refusals on both sides (RTD and
// GTD) of a link, a name with control characters, the log and MCATMAC.
#include "protocol_a/local_name.h"

#include <sys/stat.h>
#include <unistd.h>

#include "frame/report.h"
#include "frame/run_config.h"
#include "pa_fixture.h"
#include "protocol_a/protocol_a.h"
#include "protocol_a/server_receive.h"
#include "temp_dir.h"

namespace {

using pa_test::wire;

// Gives each test a directory with an ordinary file, a subdirectory, links and a FIFO, plus an
// open log. The names are relative, so they mean something only while work/ is the current
// directory.
class local_name : public pa_test::fixture {
protected:
    // The working directory is work/, beside outside/ in the test's own
    // directory.
    void SetUp() override
    {
        pa_test::fixture::SetUp();
        mkdir("outside", 0755);
        mkdir("work", 0755);
        dir.write("outside/victim.txt", "secret\n");
        dir.write("work/REAL.NC", "%\nO1\n%\n");
        ASSERT_EQ(chdir("work"), 0);
        mkdir("sub", 0755);
        // Three kinds of link: to a file beside it, to an existing file outside, and to an outside
        // file that does not exist, which opening for writing would create.
        symlink("REAL.NC", "INSIDE");
        symlink("../outside/victim.txt", "O1234");
        symlink("../outside/none", "DANGLING");
        mkfifo("FIFO", 0600);
        log_open("korta");
    }
    void TearDown() override
    {
        // The log is closed and work/ left here because dir is destroyed only after TearDown().
        log_close();
        ASSERT_EQ(chdir(dir.path().c_str()), 0);
    }

    fake::temp_dir dir;
};

TEST_F(local_name, only_new_and_ordinary_files_of_the_directory_pass)
{
    // Names that merely begin like the log or the macro file pass, as they are compared whole. The
    // UTF-8 letter in the last name holds the byte 0x9C, which must not be taken for a control
    // character by itself.
    for (const char* name :
         {"O1", "REAL.NC", "PROG.NC", "korta.LOG.OLD", "MCATMAC.BAK", "M\xC3\x9CLLER.NC"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(local_name_ok(name), 1);
    }
    // Refusal covers paths, what is not a regular file, links even within the directory, control
    // characters, and the log and macro file in either case. P\xC2\x9BJ holds a control character
    // coded in two bytes.
    for (const char* name : {"sub/P1", "sub\\P1", "C:P1", ".", "..", "sub", "INSIDE", "O1234",
                             "DANGLING", "FIFO", "A\x1B[2J", "P1\nRECV(A) END", "P\x7F",
                             "P\xC2\x9BJ", "korta.LOG", "KORTA.LOG", "MCATMAC", "mcatmac",
                             "MCATMAC."}) {
        SCOPED_TRACE(local_name_shown(name));
        EXPECT_EQ(local_name_ok(name), 0);
    }
    log_close();
    EXPECT_EQ(local_name_ok("korta.LOG"), 1) << "only the live log is kept from the peer";
}

TEST_F(local_name, control_characters_are_shown_escaped)
{
    const char* plain = "O1 (SHAFT)";
    // Compares the pointers: a name with nothing to escape comes back as it was passed, without a
    // copy.
    EXPECT_EQ(local_name_shown(plain), plain);
    EXPECT_STREQ(local_name_shown("\x1B]0;X\x07P1\r\nEND"), "\\x1B]0;X\\x07P1\\x0D\\x0AEND");
    EXPECT_STREQ(local_name_shown("P\xC2\x9BJ\xC3\x9C"), "P\\xC2\\x9BJ\xC3\x9C");
    // Each of the 200 bytes would take four characters, 800 in all, so the shown form is cut and
    // ends in "...".
    const std::string long_name = std::string(200, '\x1B');
    const std::string shown = local_name_shown(long_name.c_str());
    EXPECT_LT(shown.size(), 96u);
    EXPECT_EQ(shown.substr(shown.size() - 3), "...");
    EXPECT_EQ(shown.substr(0, 8), "\\x1B\\x1B");
}

TEST_F(local_name, rtd_neither_writes_through_a_link_nor_over_the_log_or_the_macro_file)
{
    dir.write("work/MCATMAC", "@T:X=Y\n");
    struct refused {
        const char* name;
        std::string shown;
    };
    // The last name has a line break followed by text like korta's own message; escaped, it stays
    // within one line of the screen and log.
    const refused cases[] = {{"O1234", "O1234"},
                             {"DANGLING", "DANGLING"},
                             {"korta.LOG", "korta.LOG"},
                             {"MCATMAC", "MCATMAC"},
                             {"\x1B[2JP1\nRECV(A) END P1", "\\x1B[2JP1\\x0ARECV(A) END P1"}};
    for (const refused& c : cases) {
        SCOPED_TRACE(c.shown);
        fake::reset();
        script::reset();
        EXPECT_EQ(protocol_a_server_receive(c.name, 1), -1);
        EXPECT_EQ(fake::screen(), "RECV(A) START " + c.shown +
                                      "  10:20:30\nCan't Open Write File " + c.shown + "\n");
        // The refusal comes before any answer, so the peer gets not a single byte.
        EXPECT_TRUE(script::line().tx.empty());
    }
    // The log is still open, so its text has to be written out before the file is read.
    log_flush();
    const std::string log = dir.read("work/korta.LOG");
    EXPECT_EQ(log.find('\x1B'), std::string::npos);
    EXPECT_NE(log.find("Can't Open Write File \\x1B[2JP1\\x0ARECV(A) END P1\r\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(dir.read("outside/victim.txt"), "secret\n");
    // Still missing, so nothing was created through DANGLING.
    EXPECT_EQ(dir.read("outside/none"), "<missing>");
    EXPECT_EQ(dir.read("work/MCATMAC"), "@T:X=Y\n");
}

TEST_F(local_name, gtd_serves_no_link_and_shows_a_refused_name_escaped)
{
    run_config.a_server = 1;
    run_config.transfer_mode = MODE_SERVER;
    // Whole files and expanded subprograms must both refuse the name, so each name runs under both
    // settings.
    for (int16_t expand : {0, 1}) {
        for (const char* name : {"O1234", "INSIDE", "A\x1B[2J"}) {
            SCOPED_TRACE(std::string(local_name_shown(name)) + (expand ? " expanded" : " whole"));
            fake::reset();
            script::reset();
            run_config.expand_subprograms = expand;
            pa_test::scripted_peer peer({wire("GTD", name), ""});
            // The server goes on after a refusal; the silent peer's exception is what ends it
            // here.
            EXPECT_THROW(protocol_a_server(), pa_test::peer_silent);
            // RST follows the SYN directly: no DAT frame, hence no byte of a file, was sent.
            EXPECT_EQ(peer.tokens(), "SYN RST");
            EXPECT_EQ(fake::screen().find("secret"), std::string::npos);
            EXPECT_EQ(fake::screen().find('\x1B'), std::string::npos) << fake::screen();
            EXPECT_NE(fake::screen().find(std::string(local_name_shown(name)) + "  10:20:30\n"),
                      std::string::npos)
                << fake::screen();
        }
    }
}

}  // namespace
