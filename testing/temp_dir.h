#pragma once
// A temporary folder for one test, removed with everything in it afterwards.

#include <filesystem>
#include <string>

namespace tidelark::testing {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// The folder of committed test fixtures: <source>/<relative>.
std::filesystem::path source_path(const std::string& relative);

// The bytes of a file; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

}  // namespace tidelark::testing
