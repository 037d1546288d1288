// The POSIX files a send reads for a peer and the scratch copy it sends
// from: the plain-file open takes only a regular file of the directory, the
// scratch file is never seen under a name and reads back what was written.
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "platform/platform.h"
#include "posix_rig.h"

namespace {

std::set<std::string> entries(const char* dir)
{
    std::set<std::string> names;
    if (DIR* d = opendir(dir)) {
        while (dirent* e = readdir(d))
            names.insert(e->d_name);
        closedir(d);
    }
    return names;
}

std::string read_all(int16_t handle)
{
    std::string text;
    char buf[64];
    for (int16_t n; (n = plat_file_read(handle, buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<size_t>(n));
    return text;
}

TEST(posix_files, the_plain_file_open_takes_a_regular_file_of_the_directory_only)
{
    posix_rig::work_dir dir;
    dir.write("PLAIN", "%\r\nG01\r\n%\r\n");
    mkdir("sub", 0755);
    dir.write("sub/INNER", "%\nG01\n%\n");
    ASSERT_EQ(symlink("PLAIN", "LINKED"), 0);
    ASSERT_EQ(mkfifo("PIPE", 0600), 0);
    int16_t plain = plat_file_open_local("PLAIN");
    ASSERT_GE(plain, 0);
    EXPECT_EQ(read_all(plain), "%\nG01\n%\n");  // a text file as any other
    plat_file_close(plain);
    // A pipe without a writer would block an open that waits: this one
    // returns, and refuses it.
    for (const char* refused : {"LINKED", "PIPE", "sub", "sub/INNER", "./PLAIN", "MISSING", ""}) {
        SCOPED_TRACE(refused);
        EXPECT_EQ(plat_file_open_local(refused), -1);
    }
    // The ordinary open still follows the operator's links.
    int16_t linked = plat_file_open("LINKED", PLAT_READ);
    EXPECT_GE(linked, 0);
    plat_file_close(linked);
}

TEST(posix_files, a_scratch_file_has_no_name_and_reads_back_what_was_written)
{
    posix_rig::work_dir dir;
    const std::set<std::string> before = entries(".");
    int16_t scratch = plat_file_scratch();
    ASSERT_GE(scratch, 0);
    EXPECT_EQ(entries("."), before);
    // Bytes the text files change on the way are not in it: NUL stays.
    const std::string text("%\nG01\0X1.\n%\n", 12);
    EXPECT_EQ(plat_file_write(scratch, text.data(), static_cast<int16_t>(text.size())), 12);
    EXPECT_EQ(plat_file_rewind(scratch), 0);
    EXPECT_EQ(read_all(scratch), text);
    EXPECT_EQ(plat_file_close(scratch), 0);
    EXPECT_EQ(entries("."), before);
}

TEST(posix_files, a_scratch_file_goes_elsewhere_when_the_directory_takes_none)
{
    posix_rig::work_dir dir;
    mkdir("temp", 0755);
    mkdir("gone", 0755);
    const std::string temp = std::filesystem::current_path().string() + "/temp";
    setenv("TMPDIR", temp.c_str(), 1);
    // A working directory that has been removed takes no new file, whoever
    // asks.
    ASSERT_EQ(chdir("gone"), 0);
    ASSERT_EQ(rmdir("../gone"), 0);
    int16_t scratch = plat_file_scratch();
    EXPECT_GE(scratch, 0);
    EXPECT_EQ(plat_file_write(scratch, "G01\n", 4), 4);
    EXPECT_EQ(plat_file_rewind(scratch), 0);
    EXPECT_EQ(read_all(scratch), "G01\n");
    plat_file_close(scratch);
    EXPECT_EQ(entries(temp.c_str()), (std::set<std::string>{".", ".."}));
    unsetenv("TMPDIR");
    ASSERT_EQ(chdir(".."), 0);
}

}  // namespace
