/*
 * Makes the directory, enters it and remembers the previous one, so relative file names in a test
 * land there. Destruction must go back before removing the tree, and removal errors are dropped.
 */
#include "temp_dir.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fake {

temp_dir::temp_dir()
{
    char cwd[4096];
    previous_ = getcwd(cwd, sizeof cwd) ? cwd : ".";
    // mkdtemp writes the final name into this array, so it cannot be a string constant.
    char tmpl[] = "/tmp/korta-test-XXXXXX";
    path_ = mkdtemp(tmpl);
    if (chdir(path_.c_str()) != 0)
        abort();
}

temp_dir::~temp_dir()
{
    if (chdir(previous_.c_str()) != 0)
        abort();
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void temp_dir::write(const std::string& name, const std::string& bytes) const
{
    std::ofstream f(path_ + "/" + name, std::ios::binary);
    f << bytes;
}

std::string temp_dir::read(const std::string& name) const
{
    std::ifstream f(path_ + "/" + name, std::ios::binary);
    if (!f)
        return "<missing>";
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string test_data_dir() { return KORTA_TEST_DATA_DIR; }

}  // namespace fake
