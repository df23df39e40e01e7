/*
 * Creates and removes uniquely named temporary folders, builds fixture paths and reads whole files
 * for tests.
 */
#include "testing/temp_dir.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace tidelark::testing {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tidelark-test-XXXXXX").string();
    // mkdtemp() writes the final name over the X's in `pattern`, so path_ is taken only
    // afterwards.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
}

std::filesystem::path source_path(const std::string& relative) {
    return std::filesystem::path(TIDELARK_SOURCE_DIR) / relative;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace tidelark::testing
