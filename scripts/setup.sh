#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, if any is missing.
set -euo pipefail

packages=(cmake ninja-build g++ pkg-config libssl-dev openssl nlohmann-json3-dev
          libgtest-dev python3 tinyproxy clang-format-14 black mandoc man-db dpkg-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  export DEBIAN_FRONTEND=noninteractive
  # A registry hiccup should not fail a whole CI run: try a few times.
  for attempt in 1 2 3; do
    if $sudo_cmd apt-get update -qq &&
       $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"; then
      break
    fi
    [ "$attempt" -lt 3 ] || { echo "could not install: ${missing[*]}" >&2; exit 1; }
    sleep 10
  done
fi
