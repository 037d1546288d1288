// The command line: option letters, numbers, file names and help.
#include <string.h>

#include "frame/run_config.h"
#include "tape/restart.h"
#include "frame_fixture.h"
#include "tape/protocol_b.h"

namespace {

using frame_test::RETURNED;

// Renders one line's settings as a single piece of text. No command line in the table is expected
// to change ring, but it is written out so that an option which touched it by mistake would show.
std::string line_text(const line_config& c)
{
    return "{dir " + std::to_string(c.direction) + " speed " + std::to_string(c.speed) + " ring " +
           std::to_string(c.ring_size) + " flow " + std::to_string(c.flow) + " format " +
           std::to_string(c.format) + "}";
}

// Every field, so a case also shows what it must leave alone.
std::string settings_text(const run_settings& s)
{
    std::string t;
    // Takes a long so that one helper serves the 16-bit and the 32-bit fields alike. Each value
    // goes out as name=value and a blank, so a failed comparison prints two strings in which the
    // differing field can be found by its name.
    auto field = [&t](const char* name, long value) {
        t += std::string(name) + "=" + std::to_string(value) + " ";
    };
    field("channel", s.channel);
    field("mode", s.transfer_mode);
    field("files", s.file_count);
    // Both line configurations are written, because the options are expected to set the two alike:
    // one that reached only the first would otherwise pass.
    t += "ibm" + line_text(s.line_config_ibm) + " pc98" + line_text(s.line_config_pc98) + " ";
    field("block", s.a_block_size);
    field("comment", s.comment_mode);
    field("l_form", s.l_form);
    field("feed", s.tape_feed);
    field("code", s.tape_code);
    field("crlf", s.crlf);
    field("monitor", s.monitor);
    field("no_stop", s.no_stop_code);
    field("a_server", s.a_server);
    field("b_server", s.b_server);
    field("protocol_a", s.protocol_a);
    field("flow", s.flow);
    field("expand", s.expand_subprograms);
    field("append", s.log_append);
    return t;
}

// The flow is held in three places, the run's own field and both line configurations, and a row
// expects all three to agree.
void set_flow(run_settings& s, int16_t flow)
{
    s.flow = s.line_config_ibm.flow = s.line_config_pc98.flow = flow;
}
// The speed has no copy in the run's own fields. The parameter is signed, so the row for too large
// a number passes -1, the 32-bit pattern of all ones.
void set_speed(run_settings& s, int32_t speed)
{
    s.line_config_ibm.speed = s.line_config_pc98.speed = speed;
}
// Sets the given mode and direction 0 on both lines. It isn't limited to receiving: rows pass
// MODE_SEND and MODE_SERVER too, wherever the options are expected to leave direction 0. A row
// whose options leave the directions alone must set transfer_mode by itself.
void set_receiving(run_settings& s, int16_t mode)
{
    s.transfer_mode = mode;
    s.line_config_ibm.direction = s.line_config_pc98.direction = 0;
}

// Which usage text a row expects; NO_HELP means that the parse must return and the settings are
// compared instead.
enum help_shown { NO_HELP, HELP_JA, HELP_EN };

// One command line and its whole expected outcome. The rows that expect help leave change null and
// files empty, since the test goes on to the next row before it uses either.
struct cli_case {
    const char* name;
    std::vector<std::string> args;
    int16_t dos;                                // the DOS conventions
    std::function<void(run_settings &)> change; // applied to the defaults
    std::vector<std::string> files;
    help_shown help;
};

const std::vector<cli_case>& cli_cases()
{
    static const std::vector<cli_case> cases = {
        {"combined letters after a number",
         {"-b9600c1rk"},
         0,
         [](run_settings& s) {
             // One word holds four options: the digits after b end at c, and the 1 after c ends at
             // r, which leaves r and k as plain letters.
             set_speed(s, 9600);
             s.channel = 1;
             set_receiving(s, MODE_RECEIVE);
             s.comment_mode = 1;
         },
         {},
         NO_HELP},
        {"b without digits reads 0",
         {"-bf"},
         0,
         [](run_settings& s) {
             // The number is decimal here, so f ends it before any digit is read: the speed
             // becomes 0 and f still counts as an option.
             set_speed(s, 0);
             s.crlf = 1;
         },
         {},
         NO_HELP},
        {"number in the next word is a file",
         {"-b", "9600"},
         0,
         [](run_settings& s) {
             // A number must stand in the same word as its letter. Here b finds none and sets 0,
             // and the next word is an ordinary file name.
             set_speed(s, 0);
             s.file_count = 1;
         },
         {"9600"},
         NO_HELP},
        {"EIA turns d into flow 2",
         {"-e", "-d"},
         0,
         [](run_settings& s) {
             // The same -d gives flow 1 when no EIA code was chosen before it, as the row with -d
             // and -D shows.
             s.tape_code = TAPE_EIA;
             set_flow(s, 2);
         },
         {},
         NO_HELP},
        {"q overrides d", {"-d", "-q"}, 0, [](run_settings& s) { set_flow(s, 3); }, {}, NO_HELP},
        {"z reads hex",
         {"-z4e"},
         0,
         [](run_settings& s) { s.line_config_ibm.format = s.line_config_pc98.format = 0x4E; },
         {},
         NO_HELP},
        {"z keeps the low byte",
         {"-Z1FFi"},
         0,
         [](run_settings& s) {
             // Both F's are hex digits and i is not, so the number read is 0x1FF; its low byte
             // 0xFF is kept, and i then selects the ISO code.
             s.line_config_ibm.format = s.line_config_pc98.format = 0xFF;
             s.tape_code = TAPE_ISO;
         },
         {},
         NO_HELP},
        {"g then r receives by protocol A",
         {"-g", "-r"},
         0,
         [](run_settings& s) {
             // Lower-case g leaves a_block_size at its default, while the rows with G expect 4000.
             s.protocol_a = 1;
             set_receiving(s, MODE_RECEIVE);
         },
         {},
         NO_HELP},
        {"s and S set both servers",
         {"-s", "-S"},
         0,
         [](run_settings& s) {
             s.b_server = s.a_server = 1;
             set_receiving(s, MODE_SERVER);
         },
         {},
         NO_HELP},
        {"S alone keeps the directions",
         {"-dS"},
         0,
         [](run_settings& s) {
             // Only the mode is set, not through set_receiving, because S does not touch the
             // directions. The flow is expected at its default although d came first.
             s.a_server = 1;
             s.transfer_mode = MODE_SERVER;
         },
         {},
         NO_HELP},
        {"R then S",
         {"-R", "-S"},
         0,
         [](run_settings& s) {
             // S alone leaves the directions as they were, so the direction 0 expected here comes
             // from R.
             s.protocol_a = s.a_server = 1;
             set_receiving(s, MODE_SERVER);
         },
         {},
         NO_HELP},
        {"S then G sends by protocol A",
         {"-S", "-G"},
         0,
         [](run_settings& s) {
             // The later G decides the mode, yet a_server stays set: an option does not undo the
             // flags of an earlier one.
             s.protocol_a = s.a_server = 1;
             s.a_block_size = 4000;
             set_receiving(s, MODE_SEND);
         },
         {},
         NO_HELP},
        {"first of d and D decides",
         {"-d", "-D"},
         0,
         [](run_settings& s) { set_flow(s, 1); },
         {},
         NO_HELP},
        {"D alone", {"-D"}, 0, [](run_settings& s) { set_flow(s, 2); }, {}, NO_HELP},
        {"d after s applies",
         {"-s", "-d"},
         0,
         [](run_settings& s) {
             // Order matters between s and d: here d comes last and its flow 1 stays, while in the
             // next row s comes last and the flow is back at its default.
             s.b_server = 1;
             set_receiving(s, MODE_SERVER);
             set_flow(s, 1);
         },
         {},
         NO_HELP},
        {"s after d clears the flow",
         {"-d", "-s"},
         0,
         [](run_settings& s) {
             s.b_server = 1;
             set_receiving(s, MODE_SERVER);
         },
         {},
         NO_HELP},
        {"r then q sends with flow 3",
         {"-r", "-q"},
         0,
         [](run_settings& s) {
             // q chooses sending as well as flow 3, so it replaces the mode that r had set.
             set_receiving(s, MODE_SEND);
             set_flow(s, 3);
         },
         {},
         NO_HELP},
        {"q then r receives with flow 3",
         {"-q", "-r"},
         0,
         [](run_settings& s) {
             // With the order turned round r decides the mode, but unlike s it leaves the flow of
             // q in place.
             set_receiving(s, MODE_RECEIVE);
             set_flow(s, 3);
         },
         {},
         NO_HELP},
        {"the other letters in either case",
         {"-aFKLmNOPT"},
         0,
         [](run_settings& s) {
             s.tape_code = TAPE_ASCII;
             s.crlf = s.l_form = s.monitor = s.no_stop_code = s.tape_feed = s.log_append = 1;
             // Case counts for this letter: K gives 2 where the rows with k expect 1.
             s.comment_mode = 2;
             s.expand_subprograms = 0;
         },
         {},
         NO_HELP},
        {"last tape code wins",
         {"-eai", "-ke"},
         0,
         [](run_settings& s) {
             // Each code letter overwrites the one before, within a word and across words: e, a, i
             // and then e again leave EIA.
             s.tape_code = TAPE_EIA;
             s.comment_mode = 1;
         },
         {},
         NO_HELP},
        {"channel keeps 16 bits, blanks before a number",
         {"-c70000", "-b 1200"},
         0,
         [](run_settings& s) {
             // 70000 - 65536 = 4464 is what remains in 16 bits. The blank in "-b 1200" lies inside
             // one argument and is skipped, unlike a number given as an argument of its own.
             s.channel = static_cast<int16_t>(70000 & 0xFFFF);
             set_speed(s, 1200);
         },
         {},
         NO_HELP},
        {"too large a number reads all ones",
         {"-b99999999999"},
         0,
         [](run_settings& s) { set_speed(s, -1); },
         {},
         NO_HELP},
        {"slash begins a path on POSIX",
         {"/B2400"},
         0,
         [](run_settings& s) { s.file_count = 1; },
         {"/B2400"},
         NO_HELP},
        {"slash begins options on DOS",
         {"/B2400"},
         1,
         [](run_settings& s) { set_speed(s, 2400); },
         {},
         NO_HELP},
        {"options and files mixed",
         {"O1.NC", "-n", "sub/O2.NC", "-G", "-", "x"},
         0,
         [](run_settings& s) {
             // The lone "-" is dropped: it is no file, so three names are counted, and it does not
             // bring up the help.
             s.expand_subprograms = 0;
             s.protocol_a = 1;
             s.a_block_size = 4000;
             set_receiving(s, MODE_SEND);
             s.file_count = 3;
         },
         {"O1.NC", "sub/O2.NC", "x"},
         NO_HELP},
        {"device word is neither option nor file",
         {"--line=/dev/ttyS1", "F"},
         0,
         [](run_settings& s) { s.file_count = 1; },
         {"F"},
         NO_HELP},
        {"H shows the English help", {"-rH", "-b"}, 0, nullptr, {}, HELP_EN},
        {"--help is -h", {"-r", "--help", "F"}, 0, nullptr, {}, HELP_EN},
        {"a long option is a whole word", {"--helpme"}, 0, nullptr, {}, HELP_JA},
        {"X shows the Japanese help", {"-X"}, 0, nullptr, {}, HELP_JA},
        {"minus after b shows the Japanese help", {"-b-1"}, 0, nullptr, {}, HELP_JA},
        {"letters j u v w x y are not options", {"-y"}, 0, nullptr, {}, HELP_JA},
        {"a non-letter is not an option", {"-1"}, 0, nullptr, {}, HELP_JA},
        {"no arguments", {}, 0, nullptr, {}, HELP_JA},
    };
    return cases;
}

class cli_test : public frame_test::frame_fixture {
};

TEST_F(cli_test, command_line_table)
{
    for (const cli_case& c : cli_cases()) {
        SCOPED_TRACE(c.name);
        // The framework has already called this once for the test; calling it again for each row
        // keeps the settings and output of one row from reaching the next.
        SetUp();
        // The copy must be taken after SetUp and before parse, so that it holds the untouched
        // defaults.
        run_settings expected = run_config;
        dos_conventions = c.dos;
        int code = parse(c.args);
        if (c.help != NO_HELP) {
            EXPECT_EQ(code, 1);
            // The two texts part right after "-b<", which is enough to tell the languages apart.
            const char* usage = c.help == HELP_EN ? "korta [-b<boud>" : "korta [-b<ﾎﾞｰﾚｰﾄ>";
            EXPECT_NE(fake::out().find(usage), std::string::npos) << fake::out();
            // An empty screen shows that the help comes before the banner, which the successful
            // rows expect there.
            EXPECT_EQ(fake::screen(), "");
            continue;
        }
        ASSERT_EQ(code, RETURNED);
        // Applied to the copy of the defaults, never to run_config; a field the row does not name
        // must therefore still have its default after the parse.
        c.change(expected);
        EXPECT_EQ(settings_text(run_config), settings_text(expected));
        std::vector<std::string> names;
        // The list ends at a null pointer, so this also checks that no name follows the expected
        // ones.
        for (int16_t i = 0; file_names[i] != nullptr; ++i)
            names.push_back(file_names[i]);
        EXPECT_EQ(names, c.files);
        EXPECT_EQ(fake::screen(), "korta IBM/98 for NC Vr4.2\n");
        EXPECT_EQ(fake::out(), "");
        EXPECT_EQ(machine_code, 0x5000);
    }
}

TEST_F(cli_test, version_option_names_the_banner_version_and_ends_with_0)
{
    // -X would show the help and end with 1; the 0 shows that --version ends the parse before -X
    // is read.
    EXPECT_EQ(parse({"-r", "--version", "-X"}), 0);
    const std::string out = fake::out();
    // Must hold before the substr below, which would throw on an output shorter than six
    // characters.
    ASSERT_EQ(out.rfind("korta ", 0), 0u) << out;
    // Takes off the six characters of "korta " and the newline: "korta 4.2\n" has 10 characters,
    // so 10 - 7 = 3 remain, "4.2".
    const std::string version = out.substr(6, out.size() - 7);
    EXPECT_EQ(out.back(), '\n');
    // The " Vr" before and the newline after pin both ends, so a version that is only part of the
    // banner's does not match.
    EXPECT_NE(std::string(version_line).find(" Vr" + version + "\n"), std::string::npos)
        << version << " against " << version_line;
    EXPECT_EQ(fake::screen(), "");
}

TEST_F(cli_test, file_names_beyond_63_are_counted_not_stored)
{
    std::vector<std::string> args;
    for (int i = 0; i < 66; ++i)
        args.push_back("F" + std::to_string(i));
    ASSERT_EQ(parse(args), RETURNED);
    // Of F0 to F65 the first 63 are stored in slots 0 to 62, slot 63 stays null as the end mark,
    // and the remaining 66 - 63 = 3 are only counted.
    EXPECT_EQ(run_config.file_count, 63);
    EXPECT_STREQ(file_names[62], "F62");
    EXPECT_EQ(file_names[63], nullptr);
    EXPECT_EQ(file_names_ignored, 3);
}

// --name-by-number with or without an extension; an extension that is not
// a "." and letters or digits shows the help.
TEST_F(cli_test, name_by_number_word)
{
    struct row {
        std::vector<std::string> args;
        const char* extension;  // null: the help is shown
    };
    // An empty string means that the option was accepted without an extension. The row with eight
    // letters after the dot shows that the length is limited too.
    const row rows[] = {
        {{"-r", "--name-by-number", "F"}, ""},
        {{"-s", "--name-by-number=.NC"}, ".NC"},
        {{"--name-by-number=.nc1", "-r"}, ".nc1"},
        {{"--name-by-number=NC"}, nullptr},
        {{"--name-by-number=."}, nullptr},
        {{"--name-by-number=.A/B"}, nullptr},
        {{"--name-by-number=.TOOLONGX"}, nullptr},
        {{"--name-by-numbers"}, nullptr},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.args[0] + (r.args.size() > 1 ? " " + r.args[1] : ""));
        SetUp();
        // Cleared for each row, so that the null expected after a refused word cannot be hidden by
        // the extension an earlier row left.
        number_name_extension = nullptr;
        int code = parse(r.args);
        if (r.extension == nullptr) {
            EXPECT_EQ(code, 1);
            EXPECT_EQ(number_name_extension, nullptr);
            continue;
        }
        ASSERT_EQ(code, RETURNED);
        ASSERT_NE(number_name_extension, nullptr);
        EXPECT_STREQ(number_name_extension, r.extension);
        // Only the first row ends in a file name; in the others 0 shows that the option word
        // itself was not taken for a file.
        EXPECT_EQ(run_config.file_count, r.args.back() == "F" ? 1 : 0);
    }
    // The setting is global, so it is put back for the tests that run after this one.
    number_name_extension = nullptr;
}

// The restart's long options: the block by its N number or by its line,
// the answer given beforehand; a value that is no number, line 0, a second
// --from or a run that is not an expanded protocol B send ends the parse.
TEST_F(cli_test, restart_words)
{
    struct row {
        std::vector<std::string> args;
        int code;  // RETURNED, or the exit code
        // What restart_wanted must hold even when the parse ends with 1: a well-formed --from is
        // recorded before a later word or the check of the run's mode refuses it. With --from=N1
        // and --from-line=4 the first stays, by number and 1.
        int16_t by;
        int32_t target;
        int16_t confirmed;
        const char* screen;  // a text the screen must show, or null
    };
    const row rows[] = {
        {{"--from=N48210", "P"}, RETURNED, RESTART_BY_NUMBER, 48210, 0, nullptr},
        {{"-b9600", "--from=n0", "--confirm-restart", "P"}, RETURNED, RESTART_BY_NUMBER, 0, 1,
         nullptr},
        {{"--from-line=48177", "-d", "P"}, RETURNED, RESTART_BY_LINE, 48177, 0, nullptr},
        {{"--confirm-restart", "P"}, RETURNED, RESTART_NONE, 0, 1, nullptr},
        {{"--from=48210"}, 1, RESTART_NONE, 0, 0, "-bbaud"},
        {{"--from=N"}, 1, RESTART_NONE, 0, 0, "-bbaud"},
        {{"--from=N12X"}, 1, RESTART_NONE, 0, 0, "-bbaud"},
        {{"--from-line=0"}, 1, RESTART_NONE, 0, 0, "-bbaud"},
        {{"--from-line=-3"}, 1, RESTART_NONE, 0, 0, "-bbaud"},
        {{"--from=N1", "--from-line=4"}, 1, RESTART_BY_NUMBER, 1, 0, "-bbaud"},
        {{"--from=N1", "-n", "P"}, 1, RESTART_BY_NUMBER, 1, 0, "A RESTART IS A PROTOCOL B SEND"},
        {{"--from=N1", "-r", "P"}, 1, RESTART_BY_NUMBER, 1, 0, "A RESTART IS A PROTOCOL B SEND"},
        {{"-s", "--from=N1"}, 1, RESTART_BY_NUMBER, 1, 0, "A RESTART IS A PROTOCOL B SEND"},
        {{"-g", "--from-line=2"}, 1, RESTART_BY_LINE, 2, 0, "A RESTART IS A PROTOCOL B SEND"},
        {{"-S", "--from-line=2"}, 1, RESTART_BY_LINE, 2, 0, "A RESTART IS A PROTOCOL B SEND"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.args[0] + (r.args.size() > 1 ? " " + r.args[1] : ""));
        SetUp();
        // Forgets the restart of the row before, which would otherwise count as a first --from.
        restart_reset();
        EXPECT_EQ(parse(r.args), r.code);
        EXPECT_EQ(restart_wanted.by, r.by);
        EXPECT_EQ(restart_wanted.target, r.target);
        EXPECT_EQ(restart_wanted.confirmed, r.confirmed);
        if (r.screen != nullptr) {
            // The two outputs are searched together, so a row need not say which of them carries
            // its text.
            EXPECT_NE((fake::screen() + fake::out()).find(r.screen), std::string::npos)
                << fake::screen() << fake::out();
        }
        if (r.code == RETURNED) {
            // Every accepted row names the one file P, so a count of 1 shows that the restart
            // words were not counted as files.
            EXPECT_EQ(run_config.file_count, 1);
        }
    }
    // Leaves no restart request behind for later tests.
    restart_reset();
}

// read_number skips leading blanks, knows no sign, and holds a value beyond 32 bits at 0xFFFFFFFF
// while still consuming its digits: "4294967296k" leaves "k". Without a digit it gives 0 and an
// end at the start of the text, as for "f" in radix 10.
TEST_F(cli_test, read_number_stops_at_the_first_other_character)
{
    struct number_case {
        const char* text;
        int16_t radix;
        uint32_t value;
        const char* rest;
    } cases[] = {
        {"9600c1", 10, 9600, "c1"},
        {"  12x", 10, 12, "x"},
        {"4eG", 16, 0x4E, "G"},
        {"aF", 16, 0xAF, ""},
        {"f", 10, 0, "f"},
        {"-1", 10, 0, "-1"},
        {"4294967295", 10, 0xFFFFFFFFu, ""},
        {"4294967296k", 10, 0xFFFFFFFFu, "k"},
        {"123456789abc", 16, 0xFFFFFFFFu, ""},
    };
    for (const number_case& c : cases) {
        SCOPED_TRACE(c.text);
        // Starts as null in each round, so a call that failed to set it could not pass on the end
        // found in the round before.
        const char* end = nullptr;
        EXPECT_EQ(read_number(c.text, c.radix, &end), c.value);
        EXPECT_STREQ(end, c.rest);
    }
}

} // namespace
