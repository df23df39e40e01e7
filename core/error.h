#pragma once
// The error value of the library layer: what failed, as a German display text
// ("what failed: cause"), and which kind of failure it was.

#include <string>
#include <utility>

#include <tl/expected.hpp>

namespace tidelark {

struct Error {
    enum class Kind { Database, FileSystem, Json, Message };

    Kind kind = Kind::Message;
    std::string text;
    int code = 0;  // SQLite result code or errno, when there is one

    static Error database(std::string text, int code = 0) { return {Kind::Database, std::move(text), code}; }
    static Error file_system(std::string text, int code = 0) { return {Kind::FileSystem, std::move(text), code}; }
    static Error json(std::string text) { return {Kind::Json, std::move(text), 0}; }
    static Error message(std::string text) { return {Kind::Message, std::move(text), 0}; }

    const std::string& display() const { return text; }
};

template <class T>
using Result = tl::expected<T, Error>;

inline tl::unexpected<Error> fail(Error e) { return tl::unexpected<Error>(std::move(e)); }

}  // namespace tidelark
