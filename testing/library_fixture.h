#pragma once
// A test fixture with a fresh library of its own in a temporary folder.

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/library/library.h"
#include "testing/temp_dir.h"

namespace tidelark::testing {

class LibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = library::open_at(dir / "library.db");
        ASSERT_TRUE(opened) << opened.error().text;
        lib.emplace(std::move(*opened));
    }
    db::Db& db() { return lib->db; }
    // Runs one or more SQL statements; a failure fails the test.
    void exec(const std::string& sql) { ASSERT_TRUE(db().execute_batch(sql)) << sql; }

    TempDir dir;
    std::optional<Library> lib;
};

}  // namespace tidelark::testing
