// The desktop services: only web addresses reach the system browser.

#include "app/ui/window/wx_desktop.h"

#include <gtest/gtest.h>

namespace tidelark::ui {
namespace {

// An address from a server or a feed must not start a program or open a
// local file through the browser launcher.
TEST(WxBrowserTest, OnlyWebAddressesAreOpened) {
    EXPECT_TRUE(is_web_address("https://example.com/activate"));
    EXPECT_TRUE(is_web_address("HTTP://example.com"));
    EXPECT_FALSE(is_web_address("file:///etc/passwd"));
    EXPECT_FALSE(is_web_address("javascript:alert(1)"));
    EXPECT_FALSE(is_web_address("https:/x"));
    EXPECT_FALSE(is_web_address(""));
    WxBrowser browser;
    EXPECT_FALSE(browser.open("file:///etc/passwd"));
}

}  // namespace
}  // namespace tidelark::ui
