// The strict JSON reader and the two wordings of its refusals: the stored
// texts' (the reader's own message) and the sync server answers' (never
// quoting the answer, which may carry a token).

#include "core/strict_json.h"

#include <gtest/gtest.h>

#include "core/server/wire.h"

namespace tidelark {
namespace {

TEST(StrictJsonTest, RefusalsAndTheirWording) {
    struct Case {
        std::string_view text;
        bool stored_ok;
        std::string stored_error;  // part of the stored form's message
        std::string answer_error;  // the answers' whole message; empty = accepted
    };
    const Case cases[] = {
        {R"({"a":1,"b":{"a":2}})", true, "", ""},  // the same name in another object
        {R"([{"k":1},{"k":2}])", true, "", ""},
        {" {\"a\":1} \r\n\t", true, "", ""},
        {R"({"a":1,"b":{"c":2,"c":3}})", false, "doppelter Schlüssel `c`", "Mitglied \"c\" doppelt angegeben"},
        {R"({"a":1,"a":2,"b":1,"b":2})", false, "doppelter Schlüssel `a`", "Mitglied \"a\" doppelt angegeben"},
        {R"({"a":1} x)", false, "syntax error", "kein gültiges JSON (Byte 9)"},
        {R"({"a":1,"a":2)", false, "syntax error", "kein gültiges JSON (Byte 13)"},  // the syntax error wins
        {"", false, "syntax error", "leere Antwort"},
        // Stored texts never start with a byte-order mark; the answers' reader skips one.
        {"\xEF\xBB\xBF{}", false, "Bytereihenfolge-Marke", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        const auto stored = strict_json::parse(c.text);
        ASSERT_EQ(stored.has_value(), c.stored_ok);
        if (!stored) {
            EXPECT_EQ(stored.error().kind, Error::Kind::Json);
            EXPECT_NE(stored.error().display().find(c.stored_error), std::string::npos) << stored.error().display();
        }
        const auto answer = wire::parse_json(c.text);
        EXPECT_EQ(answer ? std::string() : answer.error(), c.answer_error);
    }
    EXPECT_EQ(strict_json::parse(R"({"a":[1,{"b":null}]})").value(), nlohmann::json::parse(R"({"a":[1,{"b":null}]})"));
}

}  // namespace
}  // namespace tidelark
