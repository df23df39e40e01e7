#include "core/device.h"

#include <gtest/gtest.h>

#include "testing/scoped_env.h"

using namespace tidelark;
using tidelark::testing::ScopedEnv;

// The order COMPUTERNAME, HOSTNAME, system host name, platform word; blank
// (also Unicode blank) or ill-formed values are passed over, names trimmed.
TEST(DeviceTest, NameSourcesInOrder) {
    struct Case {
        std::optional<std::string> computername;
        std::optional<std::string> hostname;
        std::string system;
        std::string platform;
        std::string expected;
    };
    const Case cases[] = {
        {"  Büro-PC\t", "host", "sys", "desktop", "Büro-PC"},
        {"   ", "  laptop ", "sys", "desktop", "laptop"},
        {"\u3000\u00A0", std::nullopt, "sys", "desktop", "sys"},
        {"\xff\xfe", "", " kiste\n", "desktop", "kiste"},
        {std::nullopt, std::nullopt, "", "desktop", "TideLark"},
        {std::nullopt, std::nullopt, " ", "watch", "Apple Watch"},
        {std::nullopt, std::nullopt, "", "ios", "iPhone"},
        {std::nullopt, std::nullopt, "", "", "TideLark"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        ScopedEnv env;
        env.set("COMPUTERNAME", c.computername).set("HOSTNAME", c.hostname);
        const auto info = device::detail::device_name(c.platform, c.system);
        EXPECT_EQ(info.name, c.expected);
        EXPECT_EQ(info.platform, c.platform);
    }
}

// Without the variables the real host name is used, never the fallback word
// (HOSTNAME is rarely exported on Linux).
TEST(DeviceTest, UsesSystemHostNameWhenVariablesAreUnset) {
    ScopedEnv env;
    env.set("COMPUTERNAME", std::nullopt).set("HOSTNAME", std::nullopt);
    char host[256] = {};
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    const auto info = device::device_name("desktop");
    EXPECT_EQ(info.name, std::string(host));
    EXPECT_EQ(info.platform, "desktop");
}
