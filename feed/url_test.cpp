#include "feed/url.h"

#include <gtest/gtest.h>

namespace tidelark::feed {
namespace {

// The normalised form names an episode across devices; any change in this table
// breaks the match between stored and fetched episodes, so it is pinned exactly.
TEST(NormalizeUrlTest, StableTextForm) {
    struct Case {
        const char* in;
        const char* out;  // nullptr: no URL
    };
    const Case cases[] = {
        {"https://host.example/ep.mp3", "https://host.example/ep.mp3"},
        {"HTTPS://Host.Example/Ep.MP3", "https://host.example/Ep.MP3"},
        {"http://host.example:80/a.mp3", "http://host.example/a.mp3"},
        {"https://host.example:443/a.mp3", "https://host.example/a.mp3"},
        {"http://host.example:443/a.mp3", "http://host.example:443/a.mp3"},
        {"https://host.example:08080/a", "https://host.example:8080/a"},
        {"https://host.example:/a", "https://host.example/a"},
        {"https://host.example", "https://host.example/"},
        {"https://host.example?x=1", "https://host.example/?x=1"},
        {"https://host.example/a b.mp3", "https://host.example/a%20b.mp3"},
        {"https://host.example/grüße.mp3", "https://host.example/gr%C3%BC%C3%9Fe.mp3"},
        {"https://host.example/a%20b.mp3", "https://host.example/a%20b.mp3"},
        {"https://host.example/a%zz.mp3", "https://host.example/a%zz.mp3"},
        {"https://host.example/a/./b/../c.mp3", "https://host.example/a/c.mp3"},
        {"https://host.example/../../c.mp3", "https://host.example/c.mp3"},
        {"https://host.example/a/%2e%2E/c", "https://host.example/c"},
        {"https://host.example/a/..", "https://host.example/"},
        {"https://host.example/a?q=a b&c=\"d\"#frag ment", "https://host.example/a?q=a%20b&c=%22d%22#frag%20ment"},
        {"https://host.example/a?q=ä", "https://host.example/a?q=%C3%A4"},
        {"https://host.example/a?it's", "https://host.example/a?it%27s"},
        {"https://user:pa ss@Host.example/a", "https://user:pa%20ss@host.example/a"},
        {"  https://host.example/a.mp3\n ", "https://host.example/a.mp3"},
        {"https://host.exa\tmple/a\n.mp3", "https://host.example/a.mp3"},
        {"https:\\\\host.example\\a\\b.mp3", "https://host.example/a/b.mp3"},
        {"https:host.example/a", "https://host.example/a"},
        {"https:///host.example/a", "https://host.example/a"},
        {"https://[2001:DB8::1]:443/a", "https://[2001:db8::1]/a"},
        {"https://[2001:db8::1]:8443/a", "https://[2001:db8::1]:8443/a"},
        {"https://ho%53t.example/a", "https://host.example/a"},
        {"HTTP://127.0.0.1:8080", "http://127.0.0.1:8080/"},
        {"ftp://files.example:21/x.mp3", "ftp://files.example/x.mp3"},
        {"file:///tmp/a b.mp3", "file:///tmp/a%20b.mp3"},
        {"Urn:Example:A B", "urn:Example:A%20B"},
        {"mailto:Someone@Example.org", "mailto:Someone@Example.org"},
        // relative or invalid
        {"/media/ep.mp3", nullptr},
        {"ep.mp3", nullptr},
        {"//cdn.example/ep.mp3", nullptr},
        {"", nullptr},
        {"   ", nullptr},
        {"1http://host/a", nullptr},
        {"https://", nullptr},
        {"https:///", nullptr},
        {"https://host.example:99999/a", nullptr},
        {"https://host.example:8o/a", nullptr},
        {"https://ho st.example/a", nullptr},
        {"https://hö.example/a", nullptr},
        {"https://host^.example/a", nullptr},
        {"https://[zz::1]/a", nullptr},
        {"https://host%2.example/a", nullptr},
        {"file:/tmp/x", nullptr},
    };
    for (const auto& c : cases) {
        auto got = normalize_url(c.in);
        if (c.out) {
            ASSERT_TRUE(got) << c.in;
            EXPECT_EQ(*got, c.out) << c.in;
            // Normalising again changes nothing.
            EXPECT_EQ(normalize_url(*got), got) << c.in;
        } else {
            EXPECT_FALSE(got) << c.in << " -> " << got.value_or("");
        }
    }
}

}  // namespace
}  // namespace tidelark::feed
