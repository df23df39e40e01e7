#pragma once
// The token reading under the two strict readers of the sync messages (the
// stored or pulled change, and the answers to push and pull), where the exact
// refusals are part of the format.
//
// A refusal ends with " at line {l} column {c}": the line counted from 1 and
// the column in UTF-8 code units of the place where reading stopped. Only the
// first refusal is kept.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tidelark::json_tokens {

// The token reading the strict readers share: white space, string tokens
// and the wording and place of refusals. The grammar above the tokens is
// each reader's own.
class Lexer {
public:
    // Where a refusal of a character already read (a bad escape letter, a
    // lone surrogate) is placed: on that character, or on the one after it.
    // The two readers have always differed here; each keeps its own.
    enum class Place { OnIt, AfterIt };

    explicit Lexer(std::string_view text, Place consumed = Place::OnIt) : s_(text), consumed_(consumed) {}

    const std::string& error() const { return error_; }

    // Keeps `message` with the place of the byte at `pos`; always false.
    bool fail_at(std::string message, std::size_t pos);
    // Keeps `message` as it is, for refusals that belong to a member rather
    // than to a place in the text; always false.
    bool fail_plain(std::string message);
    // "EOF while parsing {what}" at the end of the text; always false.
    bool eof_error(std::string_view what);

    void skip_ws();
    bool at_end() const { return i_ >= s_.size(); }
    char peek() const { return s_[i_]; }
    std::size_t pos() const { return i_; }
    void advance() { ++i_; }
    // The byte read last (the first when none was).
    std::size_t last() const { return i_ == 0 ? 0 : i_ - 1; }
    // The text from `from` up to where reading stands.
    std::string_view slice(std::size_t from) const { return s_.substr(from, i_ - from); }

    // Reads the string token whose opening quotation mark is next into `out`
    // (escapes decoded, UTF-8 checked).
    bool read_string_token(std::string& out);

protected:
    std::string_view s_;
    std::size_t i_ = 0;

private:
    std::string place(std::size_t pos) const;
    std::size_t consumed_place() const { return consumed_ == Place::OnIt ? last() : i_; }
    bool hex4(std::uint32_t& v);

    Place consumed_;
    std::string error_;
};

}  // namespace tidelark::json_tokens
