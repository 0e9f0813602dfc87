#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, if any is missing, and the
# locale the code-page tests use. Usage: scripts/setup.sh [MORE_PACKAGES...]
set -euo pipefail

packages=(cmake ninja-build g++ pkg-config libssl-dev openssl nlohmann-json3-dev
          libgtest-dev python3 python3-jsonschema tinyproxy clang-format-14 black locales mandoc
          man-db dpkg-dev lintian
          # bench/: the nginx peer, curl beside the tools, peak RSS and system-call counts
          nginx-light curl time strace "$@")
sudo_cmd=""
[ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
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

# The code-page tests need a UTF-8 locale with a language besides C.UTF-8 (which always exists).
if ! locale -a 2>/dev/null | grep -qix 'ja_JP.utf-\?8'; then
  echo "generating the locale ja_JP.UTF-8"
  grep -qx 'ja_JP.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null ||
    echo 'ja_JP.UTF-8 UTF-8' | $sudo_cmd tee -a /etc/locale.gen >/dev/null
  $sudo_cmd locale-gen >/dev/null
fi
