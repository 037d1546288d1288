// What is on the disk before korta says so: a program's directory entry
// before "RECV(B) END", and the log at the end of each transfer; and what
// korta says when writing a program over a file fails half-way. This test
// program's own fsync stands in for the C library's and notes each call:
// what the file or directory synced was, and what it showed at that moment;
// its own ftruncate fails when a test asks.
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "frame/report.h"
#include "line/line.h"
#include "tape/protocol_b.h"
#include "tape_fixture.h"

namespace {

struct sync_seen {
    std::string path;     // what was synced
    bool directory;
    std::string content;  // the file synced, or for a directory the watched file
    std::string screen;   // the screen so far
};

std::vector<sync_seen>* seen_syncs;  // recording while set
std::string watched;                 // the file a directory sync reads

std::string read_whole(const std::string& path)
{
    std::string text;
    if (FILE* f = fopen(path.c_str(), "rb")) {
        char buf[4096];
        for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;)
            text.append(buf, n);
        fclose(f);
    }
    return text;
}

}  // namespace

static bool truncate_fails;  // ftruncate fails while set

extern "C" int ftruncate(int fd, off_t length)
{
    if (truncate_fails) {
        errno = EIO;
        return -1;
    }
    return static_cast<int>(syscall(SYS_ftruncate, fd, length));
}

extern "C" int fsync(int fd)
{
    if (seen_syncs != nullptr) {
        char link[32], path[PATH_MAX];
        snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        ssize_t len = readlink(link, path, sizeof path - 1);
        struct stat st {};
        fstat(fd, &st);
        sync_seen seen{std::string(path, len > 0 ? static_cast<size_t>(len) : 0),
                       S_ISDIR(st.st_mode), "", fake::screen()};
        seen.content = read_whole(seen.directory ? watched : seen.path);
        seen_syncs->push_back(seen);
    }
    return static_cast<int>(syscall(SYS_fsync, fd));
}

namespace {

class Durable : public TapeTest {
protected:
    void SetUp() override
    {
        TapeTest::SetUp();
        syncs.clear();
        seen_syncs = &syncs;
        number_name_extension = nullptr;
    }
    void TearDown() override
    {
        seen_syncs = nullptr;
        number_name_extension = nullptr;
        log_close();
    }

    std::vector<sync_seen> syncs;
};

// The directory is synced once the program lies under its name, and before
// the END line says so: a replacement, a new file, a name by number.
TEST_F(Durable, TheNewNameIsOnTheDiskBeforeTheEndIsReported)
{
    struct row {
        const char* name;
        const char* extension;  // --name-by-number
        std::string old;        // "" for none
        const char* stored_as;
    };
    const row rows[] = {{"a replacement", nullptr, "OLD\r\n", "R.NC"},
                        {"a new file", nullptr, "", "R.NC"},
                        {"by number", ".NC", "OLD\r\n", "O0007.NC"}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        SetUp();
        if (!r.old.empty())
            dir.write("R.NC", r.old);
        number_name_extension = r.extension;
        watched = dir.path() + "/" + r.stored_as;
        script::push_rx(iso("%\nO0007\n%"));
        EXPECT_EQ(protocol_b_receive("R.NC"), 0);
        const std::string want = "%\r\nO0007\r\n%";
        EXPECT_EQ(dir.read(r.stored_as), want);
        bool durable_before_end = false;
        for (const sync_seen& s : syncs) {
            if (s.directory && s.path == dir.path() && s.content == want &&
                s.screen.find("RECV(B) END") == std::string::npos)
                durable_before_end = true;
        }
        EXPECT_TRUE(durable_before_end) << syncs.size() << " syncs";
        EXPECT_NE(fake::screen().find(std::string("RECV(B) END ") + r.stored_as), std::string::npos);
        unlink("R.NC");
        unlink(r.stored_as);
    }
}

// The log is on the disk at the end of each transfer, its END line in it.
TEST_F(Durable, TheLogIsOnTheDiskAtTheEndOfATransfer)
{
    log_open("korta");
    file_names[0] = "R.NC";
    run_config.transfer_mode = MODE_RECEIVE;
    script::push_rx(iso("%\nG1\n%"));
    protocol_b_transfer(protocol_b_receive);
    bool synced = false;
    for (const sync_seen& s : syncs) {
        if (s.path == dir.path() + "/korta.LOG" &&
            s.content.find("RECV(B) END R.NC 8Byte") != std::string::npos)
            synced = true;
    }
    EXPECT_TRUE(synced) << syncs.size() << " syncs";
    file_names[0] = nullptr;
}

// A file with other names is written over; when that fails half-way the
// old program is gone, and the message says so rather than that it was
// left as it was. The program itself is whole in the new file.
TEST_F(Durable, AWriteOverThatFailsSaysTheOldFileIsPartlyWrittenOver)
{
    dir.write("R.NC", "%\r\nO0001\r\nG00X100.0Y100.0\r\nM30\r\n%");
    ASSERT_EQ(link("R.NC", "OTHER.NC"), 0);
    script::push_rx(iso("%G1\n%"));
    truncate_fails = true;
    EXPECT_EQ(protocol_b_receive("R.NC"), 0);
    truncate_fails = false;
    EXPECT_EQ(dir.read("KORTA000.TMP"), "%G1\r\n%");
    EXPECT_NE(fake::screen().find("RECEIVED DATA IN KORTA000.TMP, R.NC PARTLY WRITTEN OVER\n"),
              std::string::npos)
        << fake::screen();
    EXPECT_EQ(fake::screen().find("LEFT AS IT WAS"), std::string::npos);
    EXPECT_EQ(exit_status_failed(), 1);
    exit_status_reset();
}

}  // namespace
