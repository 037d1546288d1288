// Files put in place on a Windows host: the names a reception must not
// write through, the new file beside its target, and the moves that put it
// in place or refuse to replace.
#include <gtest/gtest.h>
#include <string.h>
#include <windows.h>

#include <string>

#include "platform/platform.h"

namespace {

struct files : ::testing::Test {
    char dir[MAX_PATH] = {};

    void SetUp() override
    {
        char base[MAX_PATH];
        ASSERT_NE(GetTempPathA(sizeof base, base), 0u);
        ASSERT_NE(GetTempFileNameA(base, "kt", 0, dir), 0u);
        ASSERT_TRUE(DeleteFileA(dir));
        ASSERT_TRUE(CreateDirectoryA(dir, nullptr));
    }

    void TearDown() override
    {
        std::string pattern = std::string(dir) + "\\*";
        WIN32_FIND_DATAA found;
        HANDLE search = FindFirstFileA(pattern.c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            do
                DeleteFileA((std::string(dir) + "\\" + found.cFileName).c_str());
            while (FindNextFileA(search, &found));
            FindClose(search);
        }
        RemoveDirectoryA(dir);
    }

    std::string path(const char* name) const { return std::string(dir) + "\\" + name; }

    void write(const char* name, const std::string& text) const
    {
        int16_t h = plat_file_open(path(name).c_str(), PLAT_WRITE);
        ASSERT_GE(h, 0);
        ASSERT_EQ(plat_file_write(h, text.data(), static_cast<int16_t>(text.size())),
                  static_cast<int16_t>(text.size()));
        ASSERT_EQ(plat_file_close(h), 0);
    }

    std::string read(const char* name) const
    {
        int16_t h = plat_file_open(path(name).c_str(), PLAT_READ);
        if (h < 0)
            return "<none>";
        char buf[256];
        int16_t n = plat_file_read(h, buf, sizeof buf);
        plat_file_close(h);
        return std::string(buf, static_cast<size_t>(n));
    }
};

TEST_F(files, DeviceNamesAreDevicesWhateverTheirExtension)
{
    const char* devices[] = {"CON", "nul", "NUL.NC", "aux.txt", "PRN", "COM1", "com9.dat", "LPT3",
                             "CLOCK$"};
    for (const char* name : devices)
        EXPECT_EQ(plat_name_kind(name), PLAT_NAME_DEVICE) << name;
    const char* plain[] = {"COM10", "COMA", "CONSOLE", "NULL.NC", "LPT0"};
    for (const char* name : plain)
        EXPECT_EQ(plat_name_kind(path(name).c_str()), PLAT_NAME_NONE) << name;
    write("O1234", "%\n");
    EXPECT_EQ(plat_name_kind(path("O1234").c_str()), PLAT_NAME_FILE);
    EXPECT_EQ(plat_name_kind(dir), PLAT_NAME_DEVICE) << "a directory";
}

TEST_F(files, ANewFileBesideItsTargetReplacesItOnlyWhenPutInPlace)
{
    write("O1234", "old\n");
    write("KORTA000.TMP", "kept\n");
    char name[MAX_PATH], old[MAX_PATH];
    int16_t h = plat_beside_create(path("O1234").c_str(), 1, name, sizeof name);
    ASSERT_GE(h, 0);
    EXPECT_EQ(std::string(name), path("KORTA001.TMP")) << "an existing entry is never taken";
    ASSERT_EQ(plat_file_write(h, "new\n", 4), 4);
    EXPECT_EQ(plat_file_commit(h), 0);
    EXPECT_EQ(plat_file_close(h), 0);
    EXPECT_EQ(read("O1234"), "old\n");
    EXPECT_EQ(plat_beside_place("O1234", 1, old, sizeof old), PLAT_NOT_PLACED) << "never replaces";
    EXPECT_EQ(read("O1234"), "old\n");
    EXPECT_EQ(plat_beside_place("O1234", 0, old, sizeof old), PLAT_PLACED);
    EXPECT_EQ(read("O1234"), "new\n");
    EXPECT_EQ(read("KORTA001.TMP"), "<none>");
    EXPECT_EQ(read("KORTA000.TMP"), "kept\n");
    plat_beside_end();
}

// A name put in place lies in the target's directory, however the target
// names it.
TEST_F(files, ANewNameLandsInTheTargetsDirectory)
{
    char name[MAX_PATH], old[MAX_PATH];
    for (const char* separator : {"\\", "/"}) {
        SCOPED_TRACE(separator);
        const std::string target = std::string(dir) + separator + "R.NC";
        int16_t h = plat_beside_create(target.c_str(), 0, name, sizeof name);
        ASSERT_GE(h, 0);
        EXPECT_EQ(plat_file_close(h), 0);
        EXPECT_EQ(plat_beside_place("O1234.NC", 1, old, sizeof old), PLAT_PLACED);
        plat_beside_end();
        EXPECT_EQ(plat_name_kind(path("O1234.NC").c_str()), PLAT_NAME_FILE);
        DeleteFileA(path("O1234.NC").c_str());
    }
    EXPECT_STREQ(plat_name_base("C:\\NC\\O1.NC"), "O1.NC");
    EXPECT_STREQ(plat_name_base("C:O1.NC"), "O1.NC");
    EXPECT_STREQ(plat_name_base("NC/O1.NC"), "O1.NC");
}

TEST_F(files, ANameTooLongForTheBufferCreatesNothing)
{
    char name[8];
    EXPECT_EQ(plat_beside_create(path("O1234").c_str(), 1, name, sizeof name), -1);
    EXPECT_EQ(plat_name_kind(path("KORTA000.TMP").c_str()), PLAT_NAME_NONE);
}

// Windows reads "MCATMAC.." and "MCATMAC " as MCATMAC, "MCATMAC::$DATA" as
// its data stream, and a short alias as the long name it stands for: none
// of them is a name of its own.
TEST_F(files, NamesWindowsReadsAsAnotherAreInvalid)
{
    write("MCATMAC", "@A:X\n");
    write("LONGPROGRAM.NC", "%\n");
    const std::string invalid[] = {path("MCATMAC.."), path("MCATMAC "), path("MCATMAC. ."),
                                   path("MCATMAC::$DATA"), path("MCATMAC:x")};
    for (const std::string& name : invalid)
        EXPECT_EQ(plat_name_kind(name.c_str()), PLAT_NAME_INVALID) << name;
    // Wine makes a short alias of every long name; a Windows volume may make
    // none, and then there is none to refuse.
    char alias[MAX_PATH];
    DWORD len = GetShortPathNameA(path("LONGPROGRAM.NC").c_str(), alias, sizeof alias);
    ASSERT_GT(len, 0u);
    if (strcmp(plat_name_base(alias), "LONGPROGRAM.NC") != 0) {
        EXPECT_EQ(plat_name_kind(alias), PLAT_NAME_INVALID) << alias;
    }
    EXPECT_EQ(plat_name_kind(path("MCATMAC").c_str()), PLAT_NAME_FILE);
    EXPECT_EQ(plat_name_kind(path("LONGPROGRAM.NC").c_str()), PLAT_NAME_FILE);
    EXPECT_EQ(plat_name_kind(path("MCATMAC.NC").c_str()), PLAT_NAME_NONE);
    EXPECT_LT(plat_file_open(path("MCATMAC..").c_str(), PLAT_READ | PLAT_NO_LINK), 0);
    int16_t h = plat_file_open(path("MCATMAC").c_str(), PLAT_READ | PLAT_NO_LINK);
    EXPECT_GE(h, 0);
    plat_file_close(h);
}

// A new file through PLAT_NO_LINK empties a file of one name, and gives a
// name that another shares a file of its own.
TEST_F(files, WritingWithoutLinksLeavesAnotherNamesData)
{
    write("A.LOG", "old\n");
    ASSERT_TRUE(CreateHardLinkA(path("B.LOG").c_str(), path("A.LOG").c_str(), nullptr));
    EXPECT_LT(plat_file_open(path("A.LOG").c_str(), PLAT_APPEND | PLAT_NO_LINK), 0)
        << "appending to a file another name shares";
    int16_t h = plat_file_open(path("A.LOG").c_str(), PLAT_WRITE | PLAT_NO_LINK);
    ASSERT_GE(h, 0);
    EXPECT_EQ(plat_file_write(h, "new\n", 4), 4);
    EXPECT_EQ(plat_file_close(h), 0);
    EXPECT_EQ(read("A.LOG"), "new\n");
    EXPECT_EQ(read("B.LOG"), "old\n");
    h = plat_file_open(path("B.LOG").c_str(), PLAT_APPEND | PLAT_NO_LINK);
    EXPECT_GE(h, 0) << "B.LOG is a file of one name now";
    plat_file_close(h);
}

}  // namespace
