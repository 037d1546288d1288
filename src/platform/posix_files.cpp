// The file system of a POSIX host: plain files, their size, and the
// directory search. The text streams are shared with the Windows host
// (text_files.cpp).
#include "platform/platform.h"

#include <dirent.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "platform/text_files.h"

// "e": close-on-exec, so that no command run from the console holds it.
const char* host_open_mode(int16_t mode)
{
    return mode == PLAT_READ ? "rbe" : mode == PLAT_APPEND ? "abe" : "wbe";
}

bool host_plain_file(const char* name)
{
    struct stat st;
    return stat(name, &st) == 0 && S_ISREG(st.st_mode);
}

int32_t plat_file_size(const char* name)
{
    struct stat st;
    if (name == nullptr || stat(name, &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    return st.st_size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(st.st_size);
}

int16_t plat_find_first(const char* pattern, char* name, int16_t size)
{
    text_found_clear();
    std::string dir = ".";
    const char* base = pattern;
    if (const char* slash = strrchr(pattern, '/')) {
        dir.assign(pattern, slash - pattern);
        if (dir.empty())
            dir = "/";
        base = slash + 1;
    }
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.' || !text_name_matches(base, e->d_name))
                continue;
            if (host_plain_file((dir + "/" + e->d_name).c_str()))
                text_found_add(e->d_name);
        }
        closedir(d);
    }
    text_found_sort();
    return text_found_next(name, size);
}
