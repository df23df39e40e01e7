/*
 * Turns a job kind into its log text by visiting the variant with one lambda per alternative.
 */
#include "app/jobs/job_kind.h"

namespace tidelark::jobs {

namespace {

// Merges the lambdas into one callable by inheriting from each; the using-declaration puts their
// call operators into one overload set, so the argument type picks the lambda.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace

std::string JobKind::debug_text() const {
    // No generic fallback exists, so an alternative added to Value without a lambda here fails to
    // compile.
    return std::visit(Overloaded{
                          [](const Fetch&) { return std::string("Fetch"); },
                          [](const Sync&) { return std::string("Sync"); },
                          [](const Search&) { return std::string("Search"); },
                          [](const Chapters& k) { return fmt::format("Chapters({})", k.episode_id); },
                          [](const Transcript& k) { return fmt::format("Transcript({})", k.episode_id); },
                          [](const Download& k) { return fmt::format("Download({})", k.episode_id); },
                          [](const Measure& k) { return fmt::format("Measure({})", k.episode_id); },
                          [](const Playback& k) { return fmt::format("Playback({})", k.generation); },
                      },
                      value);
}

}  // namespace tidelark::jobs
