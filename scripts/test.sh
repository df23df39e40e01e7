#!/usr/bin/env bash
# Sets up, builds and runs every test. GUI tests get a virtual display when
# none is set; credential-store tests get a private D-Bus session with an
# unlocked keyring; HOME and the XDG folders point into a temporary folder so
# the tests never touch the user's own data. Windows get the detail pane's
# text form: each web view starts web-engine processes that also join the
# accessibility bus; the pane's own tests choose their form themselves.
# TIDELARK_CTEST_ARGS adds arguments to ctest (CI picks tests by label).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TIDELARK_BUILD_DIR:-$here/build}"
"$here/scripts/setup.sh"

sandbox="$(mktemp -d)"
trap 'rm -rf "$sandbox"' EXIT
mkdir -p "$sandbox/home" "$sandbox/data" "$sandbox/config" "$sandbox/runtime"
chmod 700 "$sandbox/runtime"

inner="cd '$build' && printf %s ci-password | gnome-keyring-daemon --daemonize --unlock --components=secrets >/dev/null 2>&1; ctest --output-on-failure --parallel ${TIDELARK_JOBS:-$(nproc)} --timeout 600 ${TIDELARK_CTEST_ARGS:-}"
runner=(bash -c "$inner")
# -noreset: by default the server resets whenever its last client leaves,
# and a test that connects during the reset fails to open the display; with
# tests starting and ending in parallel that moment comes now and then.
if [ -z "${DISPLAY:-}" ]; then
  runner=(xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" "${runner[@]}")
fi
env HOME="$sandbox/home" XDG_DATA_HOME="$sandbox/data" XDG_CONFIG_HOME="$sandbox/config" \
    XDG_RUNTIME_DIR="$sandbox/runtime" SDL_AUDIODRIVER=dummy TIDELARK_NO_WEBVIEW=1 \
    dbus-run-session -- "${runner[@]}"
