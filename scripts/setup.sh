#!/usr/bin/env bash
# Installs the Debian packages that are missing, then configures and builds.
# Safe to run again: it installs nothing when everything is there.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TIDELARK_BUILD_DIR:-$here/build}"

mapfile -t wanted < <(grep -v -E '^\s*(#|$)' "$here/scripts/packages.txt")
missing=()
for p in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Our own builds treat warnings as errors; a plain CMake build does not.
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${TIDELARK_BUILD_TYPE:-RelWithDebInfo}" -DTIDELARK_WERROR=ON \
  ${TIDELARK_CMAKE_ARGS:-}
cmake --build "$build" --parallel "${TIDELARK_JOBS:-$(nproc)}"
