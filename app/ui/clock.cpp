/*
 * Passes the core clock's seconds on to the window code unchanged.
 */
#include "app/ui/clock.h"

#include "core/clock.h"

namespace tidelark::ui {

// The full qualification matters: the bare name would find this function first and call itself
// forever.
std::int64_t unix_now_secs() { return tidelark::unix_now_secs(); }

}  // namespace tidelark::ui
