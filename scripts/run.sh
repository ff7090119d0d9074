#!/usr/bin/env bash
# Installs everything, builds the application and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
# Named every time: a cache left by an automation build must not keep it.
cmake -S . -B build -G Ninja -DBW_TEST_AUTOMATION=OFF
cmake --build build -j "$(nproc)"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "Burrowlock needs a graphical desktop: no display was found (DISPLAY and WAYLAND_DISPLAY are unset)." >&2
  exit 1
fi
exec build/src/main/burrowlock
