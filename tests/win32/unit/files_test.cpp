// Files put in place on a Windows host: the names a reception must not
// write through, the new file beside its target, and the moves that put it
// in place or refuse to replace.
#include <gtest/gtest.h>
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
    char name[MAX_PATH];
    int16_t h = plat_file_create_beside(path("O1234").c_str(), name, sizeof name);
    ASSERT_GE(h, 0);
    EXPECT_EQ(std::string(name), path("KORTA000.TMP"));
    char second[MAX_PATH];
    int16_t h2 = plat_file_create_beside(path("O1234").c_str(), second, sizeof second);
    ASSERT_GE(h2, 0);
    EXPECT_EQ(std::string(second), path("KORTA001.TMP")) << "an existing entry is never taken";
    EXPECT_EQ(plat_file_close(h2), 0);
    ASSERT_EQ(plat_file_write(h, "new\n", 4), 4);
    EXPECT_EQ(plat_file_commit(h), 0);
    EXPECT_EQ(plat_file_close(h), 0);
    EXPECT_EQ(read("O1234"), "old\n");
    EXPECT_EQ(plat_file_rename_new(name, path("O1234").c_str()), -1) << "never replaces";
    EXPECT_EQ(read("O1234"), "old\n");
    EXPECT_EQ(plat_file_replace(name, path("O1234").c_str()), 0);
    EXPECT_EQ(read("O1234"), "new\n");
    EXPECT_EQ(read("KORTA000.TMP"), "<none>");
    EXPECT_EQ(plat_file_rename_new(second, path("O1234-1").c_str()), 0);
    EXPECT_EQ(plat_file_remove(path("O1234-1").c_str()), 0);
    EXPECT_EQ(plat_name_kind(path("O1234-1").c_str()), PLAT_NAME_NONE);
}

TEST_F(files, ANameTooLongForTheBufferCreatesNothing)
{
    char name[8];
    EXPECT_EQ(plat_file_create_beside(path("O1234").c_str(), name, sizeof name), -1);
    EXPECT_EQ(plat_name_kind(path("KORTA000.TMP").c_str()), PLAT_NAME_NONE);
}

}  // namespace
