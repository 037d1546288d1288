// A fresh temporary directory that a test works in: created and entered on
// construction, left and removed on destruction.
#pragma once

#include <string>

namespace fake {

class temp_dir {
public:
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;

    const std::string& path() const { return path_; }

    // Writes bytes into a file of the directory, exactly as given.
    void write(const std::string& name, const std::string& bytes) const;
    // Returns the bytes of a file, or "<missing>" when it does not exist.
    std::string read(const std::string& name) const;

private:
    std::string path_;
    std::string previous_;
};

// The directory of the bundled test data (tests/data).
std::string test_data_dir();

}  // namespace fake
