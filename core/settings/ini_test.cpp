#include "core/settings/ini.h"

#include <gtest/gtest.h>

#include <vector>

using namespace tidelark;

namespace {

// The reader of config.ini: sections, comments only at a line start, the
// first "=" splits, lines without "=" are skipped, CR LF line breaks.
TEST(ParseIni, Lines) {
    auto got = settings::parse_ini(
        "top = 1\r\n# comment\n; comment\n[ Player ]\nspeed = 1.5 \nvolume=80\r\nno equals\n"
        "[General\ndownload_folder = /x ; not a comment\n[]\nk = a=b\n[Gen=x\n[G]\nlast=1");
    // "[General" has no "=": it is skipped, so the section stays Player; "[]"
    // is a header of the empty name; "[Gen=x" is a key line.
    const std::vector<settings::IniEntry> expected = {
        {"", "top", "1"},
        {"Player", "speed", "1.5"},
        {"Player", "volume", "80"},
        {"Player", "download_folder", "/x ; not a comment"},
        {"", "k", "a=b"},
        {"", "[Gen", "x"},
        {"G", "last", "1"},
    };
    EXPECT_EQ(got, expected);
}

// A byte-order mark is text: the header on the first line is not one.
TEST(ParseIni, ByteOrderMarkIsKept) {
    auto got = settings::parse_ini("\xEF\xBB\xBF[Player]\nspeed=1\n");
    EXPECT_EQ(got, (std::vector<settings::IniEntry>{{"", "speed", "1"}}));
}

}  // namespace
