#include "core/download/download.h"

#include <gtest/gtest.h>

namespace dl = tidelark::download;

// The names the library finds downloads under: a changed suffix or extension loses existing files.
TEST(DownloadNamesTest, FileNameCases) {
    struct Case {
        const char* podcast;
        const char* episode;
        const char* url;
        bool with_id;
        std::int64_t id;
        const char* expected;
    };
    const Case cases[] = {
        {"Tech Talk", "Folge 12", "https://h/f12.m4a", true, 345, "/dl/Tech Talk/Folge 12 [345].m4a"},
        {"Tech Talk", "Folge 12", "https://h/f12.m4a", false, 345, "/dl/Tech Talk/Folge 12.m4a"},
        {"a/b:c?", "x", "HTTPS://H/EP.OGG", true, 1, "/dl/a_b_c_/x [1].ogg"},
        {"P", "  . .  ", "https://h/ep", true, -2, "/dl/P/unbenannt [-2].mp3"},
        {"..", "Folge 1.", "https://h/e.mp3?x=.wav", false, 0, "/dl/unbenannt/Folge 1.wav"},
        // Control characters never reach a file name.
        {"Pod\x01" "cast", "Zeile\neins\tzwei", "https://h/e.aac", false, 0, "/dl/Pod_cast/Zeile_eins_zwei.aac"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dl::file_name("/dl", c.podcast, c.episode, c.url, c.with_id, c.id).string(), c.expected)
            << c.podcast << " / " << c.episode;
    }
}

// The ".part" name keeps the extension; a replaced extension would be found as a finished download.
TEST(DownloadNamesTest, TempPathAppendsPart) {
    EXPECT_EQ(dl::temp_path("/dl/P/Folge 12 [345].m4a").string(), "/dl/P/Folge 12 [345].m4a.part");
}

// Query values for the directory client: reserved and non-ASCII bytes escaped, unreserved kept.
TEST(DownloadNamesTest, PercentEncode) {
    EXPECT_EQ(dl::percent_encode("a b&c"), "a%20b%26c");
    EXPECT_EQ(dl::percent_encode("\xc3\x84~"), "%C3%84~");
    EXPECT_EQ(dl::percent_encode("Az09-._~+/"), "Az09-._~%2B%2F");
}
