/*
 * Drives one sink at a time and hands the playing source its settings through PlayerShared.
 * Starting a source brings a new sink and usually a new shared state; speed, gain and skip spans
 * are copied over from the old state, while the volume lives in Player and is set on each new
 * sink. Without a sink, seeking and pausing do nothing.
 */
#include "core/audio/player.h"

#include <algorithm>
#include <limits>
#include <mutex>

#include "core/audio/byte_source.h"
#include "core/audio/open.h"

namespace tidelark {

Player::Player(audio::Output output) : output_(std::move(output)), shared_(std::make_shared<PlayerShared>()) {}

tl::expected<Player, std::string> Player::create() {
    auto output = audio::Output::open_default();
    if (!output) return tl::unexpected(output.error());
    return Player(std::move(*output));
}

void Player::set_volume(std::uint8_t percent) {
    volume_ = static_cast<float>(std::min<std::uint8_t>(percent, 100)) / 100.0f;
    if (sink_) sink_->set_volume(volume_);
}

void Player::set_audio_effects(float gain, SkipSpanList spans) {
    shared_->gain.store(gain);
    shared_->replace_skip_spans(std::move(spans));
}

void Player::start_source(PreparedSource prepared) {
    if (sink_) {
        // Stopped before the new sink is made, so its slot in the mixer is free again and the two
        // are never heard together.
        sink_->stop();
        sink_.reset();
    }
    auto& next = prepared.shared;
    if (!next) next = std::make_shared<PlayerShared>();
    // If the state is already the current one there is nothing to carry over, and taking both
    // locks would lock the same mutex twice.
    if (next != shared_) {
        next->speed.store(audio::clamp_speed(shared_->speed.load()));
        next->gain.store(shared_->gain.load());
        // Old lock first, then the new one: the only place that holds two.
        std::scoped_lock<std::mutex> old_lock(shared_->skip_spans_mutex);
        std::scoped_lock<std::mutex> new_lock(next->skip_spans_mutex);
        next->skip_spans = shared_->skip_spans;
    }
    next->skip_generation.fetch_add(1);
    shared_ = next;

    sink_.emplace(output_.new_sink());
    sink_->set_volume(volume_);
    if (prepared.source) sink_->append(std::move(prepared.source));
    sink_->play();
}

tl::expected<void, std::string> Player::play_file(const std::filesystem::path& path, std::uint64_t start_ms) {
    // Opening and preparing come before start_source, so a failure leaves what is playing
    // untouched.
    auto file = audio::FileSource::open(path);
    if (!file) return tl::unexpected(file.error().text);
    auto state = std::make_shared<PlayerShared>();
    state->speed.store(audio::clamp_speed(shared_->speed.load()));
    auto prepared = audio::prepare_source(std::move(*file), std::move(state), start_ms);
    if (!prepared) return tl::unexpected(prepared.error());
    start_source(std::move(*prepared));
    return {};
}

void Player::stop() {
    if (!sink_) return;
    sink_->stop();
    sink_.reset();
}

void Player::seek_to(std::uint64_t target_ms) {
    if (!sink_) return;
    shared_->request_seek(target_ms);
}

void Player::seek_by(std::int64_t seconds) {
    if (!sink_) return;
    const std::int64_t current = static_cast<std::int64_t>(
        std::min<std::uint64_t>(position_ms(), std::numeric_limits<std::int64_t>::max()));
    std::int64_t target = 0;
    // If the result leaves the 64-bit range, the sign of seconds picks the end to stop at.
    // Otherwise, from 5000 ms, -10 gives -5000, which becomes 0 below.
    if (__builtin_mul_overflow(seconds, std::int64_t{1000}, &target) || __builtin_add_overflow(current, target, &target))
        target = seconds < 0 ? 0 : std::numeric_limits<std::int64_t>::max();
    seek_to(target < 0 ? 0 : static_cast<std::uint64_t>(target));
}

void Player::set_paused(bool paused) {
    if (!sink_) return;
    if (paused)
        sink_->pause();
    else
        sink_->play();
}

bool Player::is_paused() const { return sink_ && sink_->is_paused(); }

bool Player::empty() const { return !sink_ || sink_->empty(); }

}  // namespace tidelark
