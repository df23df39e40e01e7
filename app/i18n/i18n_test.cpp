#include "app/i18n/i18n.h"

#include <map>
#include <regex>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "app/i18n/table.h"
#include "testing/library_fixture.h"

namespace tidelark::i18n {
namespace {

std::string area_of(std::string_view key) {
    const auto dot = key.find('.');
    return dot == std::string_view::npos ? std::string() : std::string(key.substr(0, dot));
}

std::multiset<std::string> placeholders(std::string_view text) {
    static const std::regex pattern(R"(\{[a-z]+\})");
    std::multiset<std::string> found;
    const std::string s(text);
    for (auto it = std::sregex_iterator(s.begin(), s.end(), pattern); it != std::sregex_iterator(); ++it) {
        found.insert(it->str());
    }
    return found;
}

// Catches a row lost, doubled or moved to the wrong area while the table is edited.
TEST(I18nTable, HoldsEveryAreaWithItsNumberOfKeys) {
    const std::map<std::string, int> expected = {
        {"a11y", 8},     {"account", 18},  {"app", 1},      {"audio", 4},    {"", 3},          {"chapter", 6},
        {"detail", 8},   {"discover", 18}, {"episode", 16}, {"error", 2},    {"export", 2},    {"import", 3},
        {"filter", 5},   {"help", 6},      {"inbox", 4},    {"job", 2},      {"legal", 2},     {"library", 5},
        {"menu", 13},    {"player", 19},   {"podcast", 36}, {"queue", 14},   {"refresh", 6},   {"server", 7},
        {"settings", 40}, {"sleep", 6},    {"stats", 1},    {"status", 1},   {"subscribe", 2}, {"tab", 4},
        {"time", 3},     {"transcript", 3},
    };
    std::map<std::string, int> counted;
    for (const Entry& e : table()) {
        ++counted[area_of(e.key)];
    }
    EXPECT_EQ(counted, expected);
    EXPECT_EQ(table().size(), 268u);
}

// Catches a malformed key, an empty text, a placeholder missing from one
// language, and an entry that the lookup cannot reach.
TEST(I18nTable, EveryEntryIsWellFormedAndFoundByItsKey) {
    static const std::regex key_form(R"([a-z0-9_]+(\.[a-z0-9_]+)*)");
    const std::set<std::string> no_dot = {"ok", "cancel", "close"};
    for (const Entry& e : table()) {
        SCOPED_TRACE(std::string(e.key));
        EXPECT_GE(e.key.size(), 2u);
        EXPECT_LE(e.key.size(), 31u);
        EXPECT_TRUE(std::regex_match(std::string(e.key), key_form));
        EXPECT_EQ(e.key.find('.') == std::string_view::npos, no_dot.contains(std::string(e.key)));
        EXPECT_FALSE(e.german.empty());
        EXPECT_FALSE(e.english.empty());
        EXPECT_EQ(placeholders(e.german), placeholders(e.english));

        const auto found = texts(e.key);
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->german.data(), e.german.data());
        EXPECT_EQ(found->english.data(), e.english.data());
        EXPECT_EQ(tr(0, e.key), e.german);
        EXPECT_EQ(tr(1, e.key), e.english);
    }
}

// Catches texts whose special characters (dashes, minus signs, quotes, the
// double blank) were flattened while typing them in.
TEST(I18nTable, KeepsTheExactCharactersOfTheTexts) {
    struct Case {
        const char* key;
        const char* german;
        const char* english;
    };
    const Case cases[] = {
        {"player.failed", "Wiedergabe fehlgeschlagen \u2013 die Datei konnte nicht dekodiert werden",
         "Playback failed \u2014 the audio could not be decoded"},
        {"settings.language_restart", "Sprache ge\u00e4ndert \u2013 die Reiterbeschriftungen folgen nach einem Neustart",
         "Language changed \u2014 tab captions follow after a restart"},
        {"player.speed_down", "Tempo \u2212", "Speed \u2212"},
        {"player.volume_down", "Lautst\u00e4rke \u2212", "Volume \u2212"},
        {"podcast.removed", "\u201e{title}\u201c entfernt", "\"{title}\" removed"},
        {"stats.summary", "Podcasts: {p}  Episoden: {e}  Geh\u00f6rt: {pl}  Favoriten: {f}  H\u00f6rzeit: {h} h",
         "Podcasts: {p}  Episodes: {e}  Played: {pl}  Favorites: {f}  Listening: {h} h"},
        {"menu.settings", "Einstellungen\u2026", "Settings\u2026"},
        {"ok", "OK", "OK"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tr(0, c.key), c.german) << c.key;
        EXPECT_EQ(tr(1, c.key), c.english) << c.key;
    }
}

// Catches a lookup that folds case, trims, matches prefixes, or reads any
// byte other than 0 as German.
TEST(I18nLookup, IsExactAndReadsEveryOtherByteAsEnglish) {
    struct Case {
        std::uint8_t lang;
        std::string key;
        std::string expected;
    };
    const Case cases[] = {
        {0, "player.play", "Wiedergabe"},
        {1, "player.play", "Play"},
        {7, "player.play", "Play"},
        {255, "player.play", "Play"},
        {0, "player.playx", "player.playx"},
        {1, "player.playx", "player.playx"},
        {0, "Player.play", "Player.play"},
        {0, "player.play ", "player.play "},
        {0, "player.pla", "player.pla"},
        {0, "o", "o"},
        {1, "", ""},
        {0, std::string(32, 'a'), std::string(32, 'a')},
        {0, "settings.delete.after_7_days.x", "settings.delete.after_7_days.x"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tr(c.lang, c.key), c.expected) << int(c.lang) << " " << c.key;
    }
    EXPECT_FALSE(texts("category.news").has_value());
    EXPECT_FALSE(texts(std::string(40, 'x')).has_value());
}

// Catches placeholders filled only once, out of order, or with grouped numbers.
TEST(I18nLookup, FillsPlaceholdersOneAfterAnother) {
    EXPECT_EQ(tr(0, "queue.moved_to", {{"i", 2}, {"n", 7}}), "An Position 2 von 7 verschoben");
    EXPECT_EQ(tr(1, "queue.moved_to", {{"i", 2}, {"n", 7}}), "Moved to position 2 of 7");
    EXPECT_EQ(tr(1, "refresh.new_one", {{"n", 5}}), "1 new episode");
    EXPECT_EQ(tr(1, "library.search_results", {{"n", 1234567}}), "1234567 hits");
    EXPECT_EQ(tr(1, "library.search_results", {{"n", -3}}), "-3 hits");
    EXPECT_EQ(fill("{n} and {n}", {{"n", 3u}}), "3 and 3");
    // Not supplied: stays with its braces.
    EXPECT_EQ(tr(1, "queue.position", {{"i", 4}}), "Position 4 of {n}");
    // A title that carries a later placeholder has it filled too.
    EXPECT_EQ(tr(1, "podcast.confirm_remove", {{"title", "Top {n}"}, {"n", 12}}),
              "Really remove \"Top 12\" and its 12 episodes? Listening progress and favorites are lost.");
    // A value that holds its own placeholder is inserted once.
    EXPECT_EQ(fill("a {x} b {x}", {{"x", "{x}"}}), "a {x} b {x}");
    EXPECT_EQ(fill("{name}", {{"name", std::string("ann")}}), "ann");
}

class I18nLanguage : public testing::LibraryTest {};

// Catches the UI language not following the stored choice, or a failed read
// switching the language instead of keeping the current one.
TEST_F(I18nLanguage, FollowsTheStoredChoiceAndKeepsTheByteWhenTheReadFails) {
    exec("INSERT OR REPLACE INTO settings (key, value) VALUES ('language', 'EN ')");
    EXPECT_EQ(ui_language(*lib, GERMAN), ENGLISH);
    exec("UPDATE settings SET value = 'de' WHERE key = 'language'");
    EXPECT_EQ(ui_language(*lib, ENGLISH), GERMAN);
    exec("DROP TABLE settings");
    EXPECT_EQ(ui_language(*lib, ENGLISH), ENGLISH);
    EXPECT_EQ(ui_language(*lib, GERMAN), GERMAN);
}

}  // namespace
}  // namespace tidelark::i18n
