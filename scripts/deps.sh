#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, when any is missing.
# With --test also the X fonts of a desktop machine: with them a message box under Xvfb really
# opens and waits for a click, so a test that would leave one open fails here as on a desktop.
set -euo pipefail

packages=(cmake ninja-build g++ libgtest-dev sdcc libsdl2-dev libimgui-dev xvfb
          xdotool imagemagick libx11-dev)
if [ "${1:-}" = "--test" ]; then
    packages+=(xfonts-base)
fi

missing=()
for package in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
    [ "$status" = "install ok installed" ] || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
    apt=(apt-get)
elif command -v sudo >/dev/null 2>&1; then
    apt=(sudo apt-get)
else
    echo "palewick: these Debian packages are missing: ${missing[*]}" >&2
    echo "palewick: neither root nor sudo is available; install them as root with:" >&2
    echo "    apt-get install ${missing[*]}" >&2
    exit 1
fi

echo "palewick: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${apt[@]}" update -q
"${apt[@]}" install -y -q --no-install-recommends "${missing[@]}"
