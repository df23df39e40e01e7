// What a person using the Orca screen reader hears from the real program,
// driven by keys alone, in English and in German. The oracle is Orca itself
// (testing/orca_session.h): each step presses keys and expects what Orca
// says afterwards.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/program_scene.h"

namespace {

using tidelark::Language;

// The program's words the scenarios need, per language.
struct Words {
    Language language;
    std::string add_by_address;  // the address field of Ctrl+L
    std::string subscribed;      // the sentence after subscribing to the feed host
};

const Words ENGLISH{Language::English, "Add podcast by URL…", "Loopback Radio ✓ (3)"};
const Words GERMAN{Language::German, "Podcast per Link…", "Loopback Radio ✓ (3)"};

class OrcaSubscribeTest : public tidelark::testing::OrcaProgramTest {
protected:
    // Orca hears the add-by-address field by its name and, once the feed is
    // read, the result sentence: the oracle hears the program at all.
    void address_field_and_result_are_heard(const Words& words) {
        ASSERT_NO_FATAL_FAILURE(start_with_orca(words.language));
        const std::size_t from = orca_->count();
        program_->key("ctrl+l");
        ASSERT_TRUE(orca_->wait_for(words.add_by_address, from)) << orca_->transcript(from);
        program_->type(host_->url("/feed.xml"));
        program_->key("Return");
        ASSERT_TRUE(orca_->wait_for(words.subscribed, from)) << orca_->transcript(from);
    }
};

TEST_F(OrcaSubscribeTest, AddressFieldAndResultAreHeardInEnglish) { address_field_and_result_are_heard(ENGLISH); }

TEST_F(OrcaSubscribeTest, AddressFieldAndResultAreHeardInGerman) { address_field_and_result_are_heard(GERMAN); }

}  // namespace
