#!/usr/bin/env bash
# Installs everything the project needs on a Debian 12 machine. Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config git
  clang-14 libclang-rt-14-dev
  libssl-dev libargon2-dev nlohmann-json3-dev libicu-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libbrotli-dev brotli
  libturbojpeg0-dev libjpeg62-turbo-dev libpng-dev libgif-dev libwebp-dev libtiff-dev libexif-dev libstb-dev
  libvips-tools
  libgtk-3-dev libwebkit2gtk-4.1-dev
  xvfb xauth x11-utils webkit2gtk-driver xdg-utils
  xdotool python3 python3-gi gir1.2-gtk-3.0 python3-cryptography dbus-daemon locales
  age
)

# Node.js with npm: the machine's own build when it has one (it ships npm), else Debian's.
if ! command -v npm >/dev/null 2>&1; then packages+=(nodejs npm); fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi

# The locales that the page's language tests start the application in.
for name in de_DE it_IT zh_CN fr_CA; do
  locale -a | grep -qx "${name}.utf8" || localedef -i "$name" -f UTF-8 "${name}.UTF-8"
done

if [ -f ui/package-lock.json ]; then
  (cd ui && npm ci --no-audit --no-fund)
fi
