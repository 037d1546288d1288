// The files a send reads for a peer and the scratch copy it sends from, on
// a Windows host: the plain-file open takes only a regular file of the
// directory; the scratch file reads back what was written and is deleted
// with its handle.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/platform.h"

namespace {

// Runs the plain-file open and the scratch file inside a temporary directory of its own. The
// fixture makes that directory current, because the tests pass bare names, and goes back before
// removing it. The helpers write a file by name and read an open handle to its end, so the tests
// can compare whole contents.
struct local_files : ::testing::Test {
    char dir[MAX_PATH] = {};
    char previous[MAX_PATH] = {};

    void SetUp() override
    {
        char base[MAX_PATH];
        ASSERT_NE(GetTempPathA(sizeof base, base), 0u);
        ASSERT_NE(GetTempFileNameA(base, "kl", 0, dir), 0u);
        // GetTempFileNameA has created a file to reserve the unique name; it must go before a
        // directory can take that name.
        ASSERT_TRUE(DeleteFileA(dir));
        ASSERT_TRUE(CreateDirectoryA(dir, nullptr));
        ASSERT_NE(GetCurrentDirectoryA(sizeof previous, previous), 0u);
        ASSERT_TRUE(SetCurrentDirectoryA(dir));
    }

    void TearDown() override
    {
        // Windows does not remove a directory that is still a process's current one.
        SetCurrentDirectoryA(previous);
        // A file that a new test creates must be added here, since RemoveDirectoryA fails on a
        // directory that is not empty.
        for (const char* name : {"\\sub\\INNER", "\\PLAIN", "\\LINKED"})
            DeleteFileA((std::string(dir) + name).c_str());
        RemoveDirectoryA((std::string(dir) + "\\sub").c_str());
        RemoveDirectoryA(dir);
    }

    static void write(const char* name, const std::string& text)
    {
        int16_t h = plat_file_open(name, PLAT_WRITE);
        ASSERT_GE(h, 0);
        plat_file_write(h, text.data(), static_cast<int16_t>(text.size()));
        ASSERT_EQ(plat_file_close(h), 0);
    }

    static std::string read_all(int16_t handle)
    {
        std::string text;
        char buf[64];
        // A read error ends the loop just as the end of the file does, and then shows as missing
        // text in the comparison.
        for (int16_t n; (n = plat_file_read(handle, buf, sizeof buf)) > 0;)
            text.append(buf, static_cast<size_t>(n));
        return text;
    }
};

TEST_F(local_files, TheLocalOpenTakesARegularFileOfTheDirectoryOnly)
{
    write("PLAIN", "%\nG01\n%\n");
    ASSERT_TRUE(CreateDirectoryA("sub", nullptr));
    write("sub\\INNER", "%\n");
    int16_t plain = plat_file_open_local("PLAIN");
    ASSERT_GE(plain, 0);
    EXPECT_EQ(read_all(plain), "%\nG01\n%\n");
    plat_file_close(plain);
    // INNER is a regular file, yet it is refused with either separator because it lies below the
    // directory.
    for (const char* refused : {"sub", "sub\\INNER", "sub/INNER", "MISSING", "NUL", "CON", ""})
        EXPECT_EQ(plat_file_open_local(refused), -1) << refused;
    // Making a link can need a privilege, so the test skips here, after the other refusals have
    // been checked.
    if (!CreateSymbolicLinkA("LINKED", "PLAIN", 0))
        GTEST_SKIP() << "this host makes no symbolic link here (error " << GetLastError() << ")";
    EXPECT_EQ(plat_file_open_local("LINKED"), -1);
}

TEST_F(local_files, AScratchFileReadsBackAndGoesWithItsHandle)
{
    int16_t scratch = plat_file_scratch();
    ASSERT_GE(scratch, 0);
    EXPECT_EQ(plat_file_write(scratch, "%\nG01\n%\n", 8), 8);
    // Without the rewind, reading would start after the 8 bytes just written.
    EXPECT_EQ(plat_file_rewind(scratch), 0);
    EXPECT_EQ(read_all(scratch), "%\nG01\n%\n");
    EXPECT_EQ(plat_file_close(scratch), 0);
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA("KORTA*.SNP", &found);
    // No match is the success here; the name found is printed only when a file was left behind.
    EXPECT_EQ(search, INVALID_HANDLE_VALUE) << found.cFileName;
    if (search != INVALID_HANDLE_VALUE)
        FindClose(search);
}

}  // namespace
