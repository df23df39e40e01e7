// Fuzzes the description readers and checks the block invariants.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "feed/text.h"

namespace {

// libFuzzer records an abort as a crash and keeps the input; unlike assert, this check also runs
// when NDEBUG is defined.
void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tidelark;
    // The bytes may contain nulls and carry no terminator, so the view takes its length from size.
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    for (const auto& block : text::html_to_blocks(in)) {
        check(!block.spans.empty());
        const bool heading = block.kind == TextBlock::Kind::Heading;
        check(heading ? block.level >= 1 && block.level <= 6 : block.level == 0);
        for (std::size_t i = 0; i < block.spans.size(); ++i) {
            if (const auto* t = std::get_if<std::string>(&block.spans[i])) {
                check(!t->empty());
                if (i > 0) check(!std::holds_alternative<std::string>(block.spans[i - 1]));
                // Only the outer ends of a block must be trimmed: beside a link a text span may
                // keep its blank, such as "vor " before the link.
                if (i == 0) check(text::white_space_length(*t, 0) == 0);
                if (i + 1 == block.spans.size()) check(text::trim_white_space_end(*t).size() == t->size());
            } else {
                const auto& l = std::get<TextLink>(block.spans[i]);
                check(!l.href.empty());
                check(!l.href.starts_with("javascript:"));
            }
        }
    }
    (void)text::plain_text(in);
    (void)text::decode_entities(in);
    (void)text::format_display_date(in);
    const auto name = text::sanitize_file_name(in);
    check(!name.empty() && name.size() <= 200 && name != "." && name != "..");
    // A std::string may hold null bytes, so this search covers the whole name, not just its start.
    check(name.find('/') == std::string::npos && name.find('\0') == std::string::npos);
    return 0;
}
