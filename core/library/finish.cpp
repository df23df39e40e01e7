#include "core/library/finish.h"

#include <algorithm>
#include <utility>

#include "core/clock.h"
#include "core/db/episode_state.h"
#include "core/db/queue.h"
#include "core/db/reads.h"
#include "core/library/downloads.h"
#include "core/library/playback.h"
#include "core/settings/settings.h"

namespace tidelark::library {

Result<EpisodeUpdate> finish_episode(Library& lib, std::int64_t episode_id, std::optional<std::int64_t> current) {
    // The marks, the queue and the resume point change in one commit; the
    // download policy, which deletes files, follows in its own.
    auto tx = db::Transaction::begin(lib.db);
    if (!tx) return fail(tx.error());
    auto episode = episode_or_not_found(lib, episode_id);
    if (!episode) return fail(episode.error());
    // An episode played before keeps its play count and last-played time.
    episode->mark_played();
    episode->last_position = 0;
    if (auto written = db::put_episode_state(lib.db, *episode); !written) return fail(written.error());

    if (current && *current == episode_id) push_history(lib, episode_id);
    if (auto removed = db::queue_remove(lib.db, episode_id); !removed) return fail(removed.error());

    auto resume = settings::last_episode_id(lib.db);
    if (!resume) return fail(resume.error());
    if (*resume == episode_id) {
        if (auto cleared = settings::set_last_episode_id(lib.db, std::nullopt); !cleared) {
            return fail(cleared.error());
        }
    }
    if (auto committed = tx->commit(); !committed) return fail(committed.error());
    if (auto policy = apply_download_policy(lib, unix_now_secs(), std::nullopt); !policy) {
        return fail(policy.error());
    }
    auto action = queue_head_action(lib, current);
    if (!action) return fail(action.error());
    auto stored = episode_or_not_found(lib, episode_id);
    if (!stored) return fail(stored.error());
    return EpisodeUpdate{std::move(*stored), std::move(*action)};
}

Result<EpisodeUpdate> set_played(Library& lib, std::int64_t episode_id, bool played,
                                 std::optional<std::int64_t> current) {
    if (played) return finish_episode(lib, episode_id, current);
    auto episode = episode_or_not_found(lib, episode_id);
    if (!episode) return fail(episode.error());
    episode->is_played = false;
    episode->last_position = 0;
    if (auto written = db::put_episode_state(lib.db, *episode); !written) return fail(written.error());
    return EpisodeUpdate{std::move(*episode), HeadAction{HeadAction::Keep{}}};
}

Result<Episode> set_favorite(Library& lib, std::int64_t episode_id, bool favorite) {
    auto episode = episode_or_not_found(lib, episode_id);
    if (!episode) return fail(episode.error());
    episode->is_favorite = favorite;
    if (auto written = db::put_episode_state(lib.db, *episode); !written) return fail(written.error());
    return std::move(*episode);
}

std::int64_t finish_threshold_ms(std::int64_t duration_ms, std::int64_t outro_skip_ms) {
    const std::int64_t outro = std::max<std::int64_t>(outro_skip_ms, 0);
    return std::max(duration_ms / 2, duration_ms - outro);
}

Result<EpisodeUpdate> save_position(Library& lib, std::int64_t episode_id, std::int64_t position_ms,
                                    std::int64_t duration_ms, std::optional<std::int64_t> current) {
    // The playback tick saves every second: the state row and its outbox
    // change go in one small transaction, one commit per tick, and a failing
    // outbox write cannot leave a position the server never hears of.
    auto tx = db::Transaction::begin(lib.db);
    if (!tx) return fail(tx.error());
    auto episode = episode_or_not_found(lib, episode_id);
    if (!episode) return fail(episode.error());
    if (position_ms > 0) episode->last_position = position_ms;
    const std::int64_t duration = duration_ms > 0 ? duration_ms : episode->duration;

    bool finished = false;
    if (duration > 0) {
        episode->duration = duration;
        std::int64_t outro = 0;
        if (episode->podcast_id) {
            auto prefs = db::podcast_prefs(lib.db, *episode->podcast_id);
            if (!prefs) return fail(prefs.error());
            outro = prefs->outro_skip_ms;
        }
        // A save at the very start (position 0, as when playback starts) never
        // finishes, even where a tiny duration and a long outro make the
        // threshold 0.
        finished = position_ms > 0 && position_ms >= finish_threshold_ms(duration, outro);
    }
    if (auto written = db::put_episode_state(lib.db, *episode); !written) return fail(written.error());
    if (auto committed = tx->commit(); !committed) return fail(committed.error());
    if (finished) return finish_episode(lib, episode_id, current);
    return EpisodeUpdate{std::move(*episode), HeadAction{HeadAction::Keep{}}};
}

}  // namespace tidelark::library
