#include "core/server/pairing.h"

#include <gtest/gtest.h>

#include "core/strict_json.h"

namespace tidelark::server::auth {
namespace {

tl::expected<PairingStart, std::string> read_pairing_start(std::string_view body) {
    auto value = strict_json::parse(body);
    if (!value) return tl::unexpected(value.error().text);
    return decode_pairing_start(*value);
}

TEST(PairingWire, BodiesAreCompactWithMembersInOrder) {
    EXPECT_EQ(pairing_start_body({"Küche \"1\"", "desktop"}),
              R"({"protocol":2,"device":{"name":"Küche \"1\"","platform":"desktop"}})");
    EXPECT_EQ(pairing_token_body("dc-1"), R"({"device_code":"dc-1"})");
    // A host name that is not UTF-8 must not stop the pairing.
    EXPECT_EQ(pairing_start_body({"a\xFF", "desktop"}),
              "{\"protocol\":2,\"device\":{\"name\":\"a\xEF\xBF\xBD\",\"platform\":\"desktop\"}}");
}

// Catches a start answer accepted with a member missing, a duplicate, or a
// number that does not fit 32 bits; and extra members refused.
TEST(PairingWire, StartAnswersAsATable) {
    const std::string members =
        R"("device_code":"d","user_code":"U-1","verification_url":"https://x/pair","interval_s":5)";
    struct Case {
        const char* name;
        std::string body;
        bool readable;
    };
    const Case cases[] = {
        {"complete", "{" + members + R"(,"expires_in_s":600})", true},
        {"extra members", "{" + members + R"(,"expires_in_s":600,"qr":null,"x":[1]})", true},
        {"no verification_url",
         R"({"device_code":"d","user_code":"U","interval_s":5,"expires_in_s":600})", false},
        {"expires twice", "{" + members + R"(,"expires_in_s":600,"expires_in_s":1})", false},
        {"negative interval", R"({"device_code":"d","user_code":"U","verification_url":"v","interval_s":-1,"expires_in_s":1})",
         false},
        {"expires past 32 bits", "{" + members + R"(,"expires_in_s":4294967296})", false},
        {"expires null", "{" + members + R"(,"expires_in_s":null})", false},
        {"code as number", R"({"device_code":1,"user_code":"U","verification_url":"v","interval_s":1,"expires_in_s":1})",
         false},
        {"not JSON", "Bad Gateway", false},
    };
    for (const Case& c : cases) EXPECT_EQ(read_pairing_start(c.body).has_value(), c.readable) << c.name;

    const auto start = read_pairing_start(R"({"device_code":"","user_code":"","verification_url":"",)"
                                          R"("interval_s":0,"expires_in_s":4294967295})");
    ASSERT_TRUE(start) << start.error();
    EXPECT_EQ(*start, (PairingStart{"", "", "", 0, 4294967295u}));
}

}  // namespace
}  // namespace tidelark::server::auth
