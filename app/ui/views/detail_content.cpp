/*
 * Turns an episode record or a plain text into one page in two forms: HTML, and plain text with a
 * link list. measured_hint and chapters_section prepare parts that a caller passes to episode_page
 * in EpisodePageFacts. episode_page fills a single DetailPage and derives both forms from it, so
 * they carry the same title, date, hints and sections. Nothing is kept between calls.
 */
#include "app/ui/views/detail_content.h"

#include <fmt/format.h>

#include "app/i18n/i18n.h"
#include "app/ui/views/position_text.h"
#include "core/loudness/loudness.h"
#include "core/trim.h"

namespace tidelark::ui {

namespace {

// Every language other than German is declared as English.
std::string_view document_language(std::uint8_t lang) { return lang == i18n::GERMAN ? "de" : "en"; }

// "<title> – <detail.description>", the document's title.
std::string page_title(std::uint8_t lang, std::string_view title) {
    std::string out(title);
    out += " \u2013 ";
    out += i18n::tr(lang, "detail.description");
    return out;
}

}  // namespace

DetailPalette detail_palette(bool dark) {
    DetailPalette palette;
    palette.background = dark ? "#1f1f1f" : "#ffffff";
    palette.text = dark ? "#e8e8e8" : "#1a1a1a";
    palette.link = dark ? "#8ab4f8" : "#0b57d0";
    palette.muted = dark ? "#a8a8a8" : "#5a5a5a";
    palette.font_size_pt = 10.0f;
    palette.dark = dark;
    return palette;
}

std::string measured_hint(std::uint8_t lang, const EpisodeAnalysis& analysis) {
    // The format has no locale flag, so German text gets a decimal point too: -16.24 becomes
    // "-16.2".
    return i18n::tr(lang, "audio.measured",
                    {{"lufs", fmt::format("{:.1f}", analysis.loudness_lufs)},
                     {"skips", loudness::skip_spans(analysis).size()}});
}

std::optional<DetailSection> chapters_section(std::uint8_t lang, const Episode& episode, bool loading,
                                              const std::string* failure) {
    DetailSection section{i18n::tr(lang, "detail.chapters"), {}};
    // Chapters already in the record win over the job state, so a running or failed reload does
    // not hide them.
    if (!episode.chapters.empty()) {
        for (const Chapter& chapter : episode.chapters) {
            section.items.push_back(time_text(chapter.start_ms) + " \u2014 " + chapter.title);
        }
    } else if (episode.id && loading) {
        // Tested before the failure, so a retry in progress replaces the old error. Both rules
        // need an id; an episode without one falls through to the checked time.
        section.items.push_back(i18n::tr(lang, "chapter.loading"));
    } else if (episode.id && failure != nullptr) {
        section.items.push_back(i18n::tr(lang, "chapter.failed"));
        section.items.push_back(*failure);
        section.items.push_back(i18n::tr(lang, "chapter.retry") + " (Alt+C)");
    } else if (episode.chapters_checked_at) {
        // An empty list alone does not tell whether chapters were looked for; the checked time
        // does.
        section.items.push_back(i18n::tr(lang, "chapter.none"));
    } else {
        return std::nullopt;
    }
    return section;
}

DetailContent episode_page(std::uint8_t lang, const Episode& episode, const EpisodePageFacts& facts,
                           const DetailPalette& palette) {
    const std::string_view description = episode.description ? std::string_view(*episode.description) : "";
    DetailPage page;
    page.lang = std::string(document_language(lang));
    page.title = page_title(lang, episode.title);
    page.heading = episode.title;
    if (episode.published) page.meta = text::format_display_date(*episode.published);
    page.blocks = text::html_to_blocks(description);
    page.hints = facts.hints;
    if (facts.chapters) page.sections.push_back(*facts.chapters);
    page.palette = palette;

    DetailContent content;
    content.html = description_html::blocks_page(page);

    std::string& out = content.text;
    out = episode.title;
    if (page.meta) {
        out += '\n';
        out += *page.meta;
    }
    out += "\n\n";
    for (const TextBlock& block : page.blocks) {
        std::string joined;
        for (const TextSpan& span : block.spans) {
            // Only string spans are joined, so "Waves & wind " followed by a link becomes "Waves &
            // wind" after trimming. A block made only of links ends up empty and is skipped below.
            if (const auto* run = std::get_if<std::string>(&span)) joined += *run;
        }
        const std::string_view trimmed = trim_white_space(joined);
        if (trimmed.empty()) continue;
        out += trimmed;
        out += '\n';
    }
    for (const std::string& hint : page.hints) {
        // The previous part already ended its line, so this newline makes a blank line before each
        // hint.
        out += '\n';
        out += hint;
        out += '\n';
    }
    for (const DetailSection& section : page.sections) {
        out += '\n';
        out += section.heading;
        out += ":\n";
        for (const std::string& item : section.items) {
            out += "  ";
            out += item;
            out += '\n';
        }
    }
    // Read from the description itself, because the text above has dropped the link spans.
    content.links = text::description_links(description);
    return content;
}

DetailContent plain_text_page(std::uint8_t lang, std::string_view title, std::string_view heading,
                              std::string_view body, const DetailPalette& palette) {
    DetailContent content;
    content.html =
        description_html::plain_text_page(document_language(lang), page_title(lang, title), heading, body, palette);
    // The title goes only into the HTML document's title; the text form starts with the heading
    // and keeps the body unchanged.
    content.text = std::string(heading);
    content.text += "\n\n";
    content.text += body;
    return content;
}

}  // namespace tidelark::ui
