#!/usr/bin/env bash
# Makes the Windows cross toolchain complete, building only what is missing:
#   - Debian packages: MinGW-w64, Wine, the ja_JP.UTF-8 locale (Wine's ANSI code page 932), zip;
#   - OpenSSL 3 static libraries for MinGW, built from Debian's own source package and cached
#     outside the source tree, keyed by the OpenSSL and compiler versions;
#   - an include directory that holds only nlohmann/json's header.
# Prints nothing on stdout but "KEY=VALUE" lines the caller evaluates:
#   TESK_MINGW_OPENSSL=<prefix of the static OpenSSL>  TESK_MINGW_JSON=<include dir>
set -euo pipefail
cd "$(dirname "$0")/.."

cache=${TESK_MINGW_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tesk-mingw}
mkdir -p "$cache"
sudo_cmd=""
[ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
export DEBIAN_FRONTEND=noninteractive

log() { echo "windows-toolchain: $*" >&2; }

# The common packages and the ja_JP.UTF-8 locale (Wine's ANSI code page 932 comes from it, as
# on a Japanese Windows), plus what the cross build and the zip need.
bash scripts/setup.sh g++-mingw-w64-x86-64-posix mingw-w64-tools wine64 zip unzip >&2

# The cross compiler for Windows, posix threads flavour (std::thread and friends need it).
cxx=$(command -v x86_64-w64-mingw32-g++-posix)
gccver=$("$cxx" -dumpfullversion)

# nlohmann/json: only the headers of Debian's package (its nlohmann/ folder), so that the Linux
# /usr/include never reaches the cross compiler.
json_dir="$cache/json-include"
if ! diff -rq /usr/include/nlohmann "$json_dir/nlohmann" >/dev/null 2>&1; then
  rm -rf "$json_dir"
  mkdir -p "$json_dir"
  cp -r /usr/include/nlohmann "$json_dir/nlohmann"
fi

# OpenSSL's source comes from the archives the machine's apt already uses, read into a source list
# of our own so the machine's apt configuration stays as it is.
apt_dir="$cache/apt"
apt_opts=(-o "Dir::Etc::SourceList=$apt_dir/sources.list"
          -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
          -o "Dir::State::Lists=$apt_dir/lists"
          -o "Dir::Cache=$apt_dir/cache"
          -o "APT::Sandbox::User=root")
write_source_list() {
  mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  : >"$apt_dir/sources.list"
  rm -f "$apt_dir/sources.list.d/"*
  # One-line form: every "deb" line becomes a "deb-src" line with the same options and URI.
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f" >>"$apt_dir/sources.list"
  done
  # deb822 form: each stanza whose Types name "deb" is copied with Types: deb-src.
  local n=0
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    n=$((n + 1))
    awk '
      function flush() {
        if (stanza != "" && isdeb && enabled) print "Types: deb-src\n" stanza
        stanza = ""; isdeb = 0; enabled = 1
      }
      BEGIN { enabled = 1 }
      /^[[:space:]]*#/ { next }
      /^[[:space:]]*$/ { flush(); next }
      tolower($1) == "types:" { for (i = 2; i <= NF; i++) if ($i == "deb") isdeb = 1; next }
      tolower($1) == "enabled:" { if (tolower($2) == "no") enabled = 0; next }
      { stanza = stanza $0 "\n" }
      END { flush() }
    ' "$f" >"$apt_dir/sources.list.d/src$n.sources"
  done
}

# The same version as the machine's own openssl package when its source is to be had; otherwise
# the newest source the archives offer. The cache key names the version actually built.
# The configuration is part of the key: built-in providers (no-module) put the legacy provider,
# which old PKCS#12 files need, inside the static libcrypto instead of a legacy.dll.
openssl_options=(mingw64 no-shared no-module no-tests)
config_tag=$(printf '%s ' "${openssl_options[@]}" | md5sum | cut -c1-8)
opensslver=$(dpkg-query -W -f='${Version}' openssl)
prefix="$cache/openssl-${opensslver}-gcc${gccver}-${config_tag}"
# When that version's source was not to be had, the one built instead is remembered here, so
# a re-run neither fetches nor builds.
chosen="$cache/openssl-chosen-for-${opensslver}-gcc${gccver}-${config_tag}"
if [ ! -f "$prefix/.complete" ] && [ -f "$chosen" ] && [ -f "$(cat "$chosen")/.complete" ]; then
  prefix=$(cat "$chosen")
fi
if [ ! -f "$prefix/.complete" ]; then
  start=$(date +%s)
  write_source_list
  $sudo_cmd apt-get "${apt_opts[@]}" update -qq >&2
  src_parent="$cache/src"
  versions=("$opensslver")
  while read -r v; do
    [ "$v" = "$opensslver" ] || versions+=("$v")
  done < <(apt-cache "${apt_opts[@]}" showsrc openssl | sed -n 's/^Version: //p' | sort -rV)
  fetched=""
  for v in "${versions[@]}"; do
    rm -rf "$src_parent"
    mkdir -p "$src_parent"
    if (cd "$src_parent" && apt-get "${apt_opts[@]}" source -qq "openssl=$v" >&2); then
      fetched=$v
      break
    fi
    log "the source of openssl $v could not be fetched; trying another version"
  done
  [ -n "$fetched" ] || { log "no OpenSSL source could be fetched"; exit 1; }
  prefix="$cache/openssl-${fetched}-gcc${gccver}-${config_tag}"
fi
if [ ! -f "$prefix/.complete" ]; then
  log "building OpenSSL $fetched for MinGW (gcc $gccver) into $prefix"
  src=$(find "$src_parent" -maxdepth 1 -mindepth 1 -type d -name 'openssl-*' | head -n 1)
  rm -rf "$prefix"
  (
    cd "$src"
    ./Configure "${openssl_options[@]}" --cross-compile-prefix=x86_64-w64-mingw32- \
      --prefix="$prefix" --libdir=lib >&2
    # The generic cross prefix may name the win32-threads compiler; we link with the posix one.
    nice -n 10 make -j"$(nproc)" CC=x86_64-w64-mingw32-gcc-posix build_libs >&2
    make install_dev >&2
  )
  touch "$prefix/.complete"
  log "OpenSSL built in $(($(date +%s) - start)) s"
fi
echo "$prefix" >"$chosen"
rm -rf "${src_parent:-/nonexistent}"

echo "TESK_MINGW_OPENSSL=$prefix"
echo "TESK_MINGW_JSON=$json_dir"
