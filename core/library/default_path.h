#pragma once
// Where the default library lives, for the program entry, which locks it
// before it is opened.

#include <filesystem>

namespace tidelark::library {

// The default open's database file: "tidelark.db" in the data folder.
std::filesystem::path default_path();

}  // namespace tidelark::library
