// The command table's keys as the lists look them up.

#include "app/ui/window/command_keys.h"

#include <gtest/gtest.h>
#include <wx/defs.h>

namespace tidelark::ui {
namespace {

// Catches an accelerator the lookup misreads (modifiers, named keys, a
// punctuation key) and a plain navigation key taken from the list.
TEST(CommandKeysTest, FindsTheCommandOfEachKeyAndLeavesOtherKeysToTheList) {
    struct Case {
        int modifiers;
        int key_code;
        std::optional<std::int32_t> id;
    };
    const Case cases[] = {
        {wxMOD_CONTROL | wxMOD_SHIFT, WXK_UP, 6046},    {wxMOD_CONTROL | wxMOD_SHIFT, WXK_DOWN, 6047},
        {wxMOD_CONTROL | wxMOD_SHIFT, WXK_HOME, 6056},  {wxMOD_CONTROL | wxMOD_SHIFT, WXK_END, 6057},
        {wxMOD_CONTROL, WXK_UP, 6014},                  {wxMOD_CONTROL, WXK_PAGEUP, 6016},
        {wxMOD_CONTROL, 'L', 6001},                     {wxMOD_CONTROL, ',', 6003},
        {wxMOD_CONTROL, 'Q', 5006},                     {wxMOD_NONE, WXK_F3, 6020},
        {wxMOD_ALT, WXK_LEFT, 6026},                    {wxMOD_CONTROL | wxMOD_SHIFT, 'E', 6029},
        {wxMOD_NONE, WXK_UP, std::nullopt},             {wxMOD_SHIFT, WXK_UP, std::nullopt},
        {wxMOD_NONE, WXK_DELETE, std::nullopt},         {wxMOD_NONE, WXK_RETURN, std::nullopt},
        {wxMOD_CONTROL | wxMOD_ALT, WXK_UP, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(command_for_key(c.modifiers, c.key_code), c.id) << c.modifiers << " " << c.key_code;
    }
}

}  // namespace
}  // namespace tidelark::ui
