// The protocol B transfer: a send with its messages, the paper-tape leader
// and trailer, and the server loop that turns between waiting, receiving
// and sending.
#include "line/line.h"
#include "tape/expand.h"
#include "tape/protocol_b.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tape/tape_codes.h"
#include "tape_fixture.h"

namespace {

// Thrown from the console poll once a server scenario has played out.
struct scenario_end {
};

int16_t receive_calls;
const char* received_name;
int16_t record_receive(const char* name)
{
    ++receive_calls;
    received_name = name;
    return 0;
}

std::string eia(const std::string& text)
{
    std::string out;
    for (unsigned char c : text)
        out += static_cast<char>(eia_encode(c));
    return out;
}

class ProtocolB : public TapeTest {
protected:
    void SetUp() override
    {
        TapeTest::SetUp();
        receive_calls = 0;
        received_name = nullptr;
        run_config.expand_subprograms = 0;
    }

    void serve()
    {
        run_config.b_server = 1;
        run_config.transfer_mode = MODE_SERVER;
        run_config.line_config_ibm.direction = 0;
        run_config.line_config_pc98.direction = 0;
        try {
            protocol_b_transfer(protocol_b_receive);
            ADD_FAILURE() << "the server returned";
        } catch (const scenario_end &) {
        }
    }

    // Ends the server run at the first poll after the line was closed
    // closes times.
    void end_after_closes(size_t closes)
    {
        fake::on_poll([closes] {
            if (script::line().closes.size() >= closes)
                throw scenario_end{};
        });
    }
};

TEST_F(ProtocolB, WholeFileSendWithItsMessages)
{
    std::string text;
    for (int i = 0; i < 100; ++i)
        text += "N" + std::to_string(1000 + i) + "G01X1.Y2.Z-3.F100.\r\n";
    ASSERT_EQ(text.size(), 2500u);
    dir.write("P.NC", text);
    file_names[0] = "P.NC";
    script::line().tx_busy_polls = 50;
    protocol_b_transfer(record_receive);
    EXPECT_EQ(receive_calls, 0);
    const std::string& screen = fake::screen();
    size_t start = screen.find("SEND(B) NO_SUB MODE START P.NC  10:20:31\n");
    // The CR of the file's line ends are not sent.
    size_t end = screen.find("\rSEND(B) NO_SUB MODE END P.NC 2400Byte 100%  10:20:3");
    EXPECT_NE(start, std::string::npos) << screen;
    EXPECT_NE(end, std::string::npos) << screen;
    EXPECT_LT(start, end);
    EXPECT_EQ(script::line().busy_left, 0) << "returned before the transmitter was empty";
    EXPECT_TRUE(script::line().closes.empty());
    exits_with([] { protocol_b_transfer(record_receive); }, 0);
}

TEST_F(ProtocolB, NoFileNameUsesTheDefault)
{
    protocol_b_transfer(record_receive);
    const std::string& screen = fake::screen();
    EXPECT_EQ(screen.find("** PROT(B) NEED FILE NAME -> USE = KORTATMP.DAT **\n"), 0u);
    EXPECT_NE(screen.find("NO_SUB MODE NO FILE KORTATMP.DAT "), std::string::npos);
    EXPECT_NE(screen.find("SEND(B) NO_SUB MODE END KORTATMP.DAT 0Byte 0% "), std::string::npos);
    EXPECT_TRUE(script::tx_string().empty());
    exits_with([] { protocol_b_transfer(record_receive); }, 1);
}

TEST_F(ProtocolB, OverlongNameIsNoFileInBothModes)
{
    const std::string name(64, 'L');
    dir.write(name.substr(0, 63), "%\nG1\n%\n");
    file_names[0] = name.c_str();
    for (int16_t expand : {0, 1}) {
        SetUp();
        file_names[0] = name.c_str();
        run_config.expand_subprograms = expand;
        protocol_b_transfer(record_receive);
        const char* missing = expand ? " NOFILE " : "NO_SUB MODE NO FILE ";
        EXPECT_NE(fake::screen().find(missing + name + "  10:20:31\n"), std::string::npos)
            << fake::screen();
        EXPECT_NE(fake::screen().find(" END " + name + " 0Byte 0% "), std::string::npos);
        EXPECT_TRUE(script::tx_string().empty());
        exits_with([] { protocol_b_transfer(record_receive); }, 1);
    }
}

TEST_F(ProtocolB, LeaderAndTrailerInEachCode)
{
    struct row {
        int16_t code;
        std::string space, text;
    };
    const row rows[] = {{TAPE_CODE_NONE, "\xA0", iso("G1\n")},
                        {TAPE_ISO, "\xA0", iso("G1\n")},
                        {TAPE_EIA, "\x10", eia("G1\n")},
                        {TAPE_ASCII, " ", "G1\n"}};
    for (const row& r : rows) {
        SetUp();
        dir.write("T.NC", "G1\r\n");
        file_names[0] = "T.NC";
        run_config.tape_feed = 1;
        run_config.tape_code = r.code;
        protocol_b_transfer(record_receive);
        std::string feed;
        for (int i = 0; i < 400; ++i)
            feed += r.space;
        EXPECT_EQ(script::tx_string(), "\x12" + feed + r.text + feed + "\x14") << r.code;
        // The END line shows the file's bytes sent, not the feed.
        EXPECT_NE(fake::screen().find("NO_SUB MODE END T.NC 3Byte 100% "), std::string::npos);
    }
}

TEST_F(ProtocolB, ExpandedSendThatWouldFailFeedsNoTape)
{
    const std::string feed(400, ' ');
    const std::string program = "%\nO0001\n(C B:1001)\nM30\n%\n";
    for (bool called_there : {true, false}) {
        SCOPED_TRACE(called_there);
        SetUp();
        expand_reset();
        fake::temp_dir case_dir;
        case_dir.write("MAIN", program);
        if (called_there)
            case_dir.write("B:1001", "%\nG01X1.0Y2.0\nM99\n%\n");
        file_names[0] = "MAIN";
        run_config.expand_subprograms = 1;
        run_config.tape_feed = 1;
        run_config.tape_code = TAPE_ASCII;
        run_config.monitor = 2;
        protocol_b_transfer(record_receive);
        if (called_there) {
            const std::string text =
                "%\n( MAIN)\nO0001\nN1001 \n(B:1001-001)\nG01X1.0Y2.0\nM30\n%\n";
            EXPECT_EQ(script::tx_string(), "\x12" + feed + text + feed + "\x14");
        } else {
            EXPECT_EQ(script::tx_string(), "");
            EXPECT_NE(fake::screen().find(" NOFILE B:1001"), std::string::npos) << fake::screen();
            EXPECT_NE(fake::screen().find("SUB MODE END MAIN 0Byte 0% "), std::string::npos)
                << fake::screen();
            exits_with([] { protocol_b_transfer(record_receive); }, 1);
        }
    }
}

TEST_F(ProtocolB, ReceiveModeReceivesOnceAndReturns)
{
    file_names[0] = "R.NC";
    run_config.transfer_mode = MODE_RECEIVE;
    protocol_b_transfer(record_receive);
    EXPECT_EQ(receive_calls, 1);
    EXPECT_STREQ(received_name, "R.NC");
    EXPECT_TRUE(script::tx_string().empty());
    EXPECT_TRUE(script::line().closes.empty());
}

TEST_F(ProtocolB, ServerReceivesAfterBlankTape)
{
    file_names[0] = "R.NC";
    script::push_rx({0x00, 0x00, 0x00, 0xA5, 0x0A});
    script::push_rx(iso("O0001\n%"));
    end_after_closes(1);
    serve();
    const std::string& screen = fake::screen();
    size_t define = screen.find("ISO CODE DEFINE \n");
    size_t end = screen.find("RECV(B) END R.NC 11Byte ");
    EXPECT_EQ(define, 0u) << screen;
    EXPECT_NE(end, std::string::npos) << screen;
    EXPECT_EQ(dir.read("R.NC"), "%\r\nO0001\r\n%");
    EXPECT_EQ(run_config.tape_code, TAPE_ISO);
    // Back to waiting: closed keeping DTR, opened again as receiver, flow 0.
    EXPECT_EQ(script::line().closes, std::vector<int16_t>{1});
    ASSERT_EQ(script::line().configs.size(), 1u);
    EXPECT_EQ(script::line().configs[0].direction, 0);
    EXPECT_EQ(script::line().configs[0].flow, 0);
    EXPECT_EQ(run_config.flow, 0);
    EXPECT_EQ(run_config.transfer_mode, MODE_SERVER);
}

TEST_F(ProtocolB, ServerSendsOnDc1)
{
    dir.write("S.NC", "G1\r\nM30\r\n");
    file_names[0] = "S.NC";
    // DC3 with parity and blank tape mean nothing to a waiting server.
    script::push_rx({0x93, 0x00, 0x93, 0x11});
    int16_t flow_while_sending = -9;
    script::line().accept = [&](uint8_t) {
        flow_while_sending = run_config.flow;
        return true;
    };
    end_after_closes(2);
    serve();
    EXPECT_EQ(fake::screen().find("D1 CODE DEFINE \n"), 0u) << fake::screen();
    EXPECT_EQ(script::tx_string(), iso("G1\nM30\n"));
    EXPECT_EQ(run_config.tape_code, TAPE_CODE_NONE);
    EXPECT_EQ(flow_while_sending, 3);
    EXPECT_EQ(script::line().closes, (std::vector<int16_t>{1, 1}));
    ASSERT_EQ(script::line().configs.size(), 2u);
    // Opened as sender with flow 3, which the open keeps as 2.
    EXPECT_EQ(script::line().configs[0].direction, 1);
    EXPECT_EQ(script::line().configs[0].flow, 2);
    EXPECT_EQ(script::line().configs[1].direction, 0);
    EXPECT_EQ(script::line().configs[1].flow, 0);
    EXPECT_EQ(run_config.flow, 0);
}

TEST_F(ProtocolB, ServerSendsInTheCodeLastReceived)
{
    file_names[0] = "S.NC";
    script::push_rx(eia("%\nG2\n%"));
    // The request comes once the server waits again.
    script::line().peer = [] {
        if (script::line().opens == 1 && script::line().closes.size() == 1 &&
            script::line().tx.empty() && script::line().rx.empty())
            script::push_rx({0x11});
    };
    end_after_closes(3);
    serve();
    const std::string& screen = fake::screen();
    EXPECT_EQ(screen.find("EIA CODE DEFINE \n"), 0u) << screen;
    EXPECT_NE(screen.find("D1 CODE DEFINE \n"), std::string::npos) << screen;
    // One name serves both: the program received is the one sent back.
    EXPECT_EQ(dir.read("S.NC"), "%\r\nG2\r\n%");
    EXPECT_EQ(run_config.tape_code, TAPE_EIA);
    EXPECT_EQ(script::tx_string(), eia("%\nG2\n%"));
}

// A server without a stop code (-s -p) takes the program's first "%" to
// find the code; it is stored all the same, so that with --name-by-number
// each program goes under its own number and none over another file.
TEST_F(ProtocolB, ServerWithoutStopCodeNamesEachProgramByNumber)
{
    dir.write("S.NC", "SERVED\r\n");
    file_names[0] = "S.NC";
    run_config.no_stop_code = 1;
    number_name_extension = ".NC";
    const std::string programs[] = {"\nO1234\nG1\n%", "\nO1234\nG2\n%", "\nG3\n%"};
    size_t next = 0;
    // Each program ends with the line dropping; the server then waits again
    // on the line opened anew.
    script::line().peer = [&] {
        auto &line = script::line();
        if (!line.rx.empty())
            return;
        if (run_config.transfer_mode == MODE_RECEIVE)
            line.status = LINE_DSR_OFF;
        else if (next < 3 && line.opens == static_cast<int>(next)) {
            line.status = 0;
            script::push_rx({0xA5});
            script::push_rx(iso(programs[next++]));
        }
    };
    end_after_closes(3);
    serve();
    number_name_extension = nullptr;
    EXPECT_EQ(dir.read("O1234.NC"), "%\r\nO1234\r\nG1\r\n%");
    EXPECT_EQ(dir.read("O1234-1.NC"), "%\r\nO1234\r\nG2\r\n%");
    EXPECT_EQ(dir.read("S-1.NC"), "%\r\nG3\r\n%");
    EXPECT_EQ(dir.read("S.NC"), "SERVED\r\n");
    const std::string &screen = fake::screen();
    size_t at = 0;
    for (const char *part :
         {"PROGRAM O1234 STORED AS O1234.NC\n", "RECV(B) END O1234.NC ",
          "PROGRAM O1234 STORED AS O1234-1.NC\n", "RECV(B) END O1234-1.NC ",
          "NO PROGRAM NUMBER, STORED AS S-1.NC\n", "RECV(B) END S-1.NC "}) {
        size_t found = screen.find(part, at);
        ASSERT_NE(found, std::string::npos) << part << "\n" << screen;
        at = found + 1;
    }
}

// The tape server sends back what a controller punched: the programs a
// call line of it names open only as plain files of the directory. The
// controller's bytes are those of a fuzzing finding: blank tape and a
// program calling a file outside, then, once the server waits again, the
// request.
TEST_F(ProtocolB, ServerSendsNoFileOutsideItsDirectory)
{
    const std::string secret = "%\nO9999 (SECRET)\nM30\n%\n";
    dir.write("secret.txt", secret);
    mkdir("work", 0755);
    ASSERT_EQ(chdir("work"), 0);
    ASSERT_EQ(symlink("../secret.txt", "LINKED"), 0);
    const std::string absolute = std::filesystem::current_path().parent_path().string() + "/secret.txt";
    for (const std::string& called : {std::string("../secret.txt"), absolute, std::string("LINKED")}) {
        SCOPED_TRACE(called);
        SetUp();
        file_names[0] = "PROG.NC";
        run_config.expand_subprograms = 1;
        script::push_rx({0x10, 0x00});
        script::push_rx("%\n(C " + called + ")\nM30\n%");
        script::line().peer = [] {
            if (script::line().opens == 1 && script::line().closes.size() == 1 &&
                script::line().rx.empty())
                script::push_rx({0x00, 0x11});
        };
        end_after_closes(3);
        serve();
        const std::string& screen = fake::screen();
        EXPECT_NE(screen.find("ASCII CODE DEFINE \n"), std::string::npos) << screen;
        EXPECT_NE(screen.find(" NOFILE " + called + "  10:20:3"), std::string::npos) << screen;
        EXPECT_NE(screen.find(" CALLED FROM PROG.NC LINE 2\n"), std::string::npos) << screen;
        EXPECT_NE(screen.find("SEND(B) SUB MODE END PROG.NC 0Byte 0% "), std::string::npos) << screen;
        EXPECT_EQ(script::tx_string(), "");
    }
    ASSERT_EQ(chdir(".."), 0);
}

} // namespace
