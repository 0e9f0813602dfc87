#!/usr/bin/env bash
# The Windows programs from the same sources: completes the cross toolchain (once; cached),
# cross-builds teskimport.exe, teskexport.exe and the tests with MinGW-w64, runs the tests under
# Wine (code page 932), and writes dist/teskimport-teskexport-<version>-win64.zip, then checks
# that the zip's programs, unpacked into a fresh folder, import and export with Japanese names.
# Usage: scripts/build-windows.sh [BUILD_DIR]   (default build-win; TESK_CTEST_ARGS below)
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-win}
jobs=$(nproc)

seconds() { date +%s; }
t0=$(seconds)
eval "$(bash scripts/windows-toolchain.sh)"
t1=$(seconds)

cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DTESK_MINGW_OPENSSL="$TESK_MINGW_OPENSSL" -DTESK_MINGW_JSON="$TESK_MINGW_JSON" >/dev/null
nice -n 5 cmake --build "$dir"
t2=$(seconds)

# Wine's prefix belongs to the build tree; it is made once (wineboot takes half a minute).
wine=$(sed -n 's/^TESK_WINE:FILEPATH=//p' "$dir/CMakeCache.txt")
[ -x "$wine" ] || { echo "Wine (wine64) not found" >&2; exit 1; }
export WINEPREFIX="$PWD/$dir/wineprefix" WINEDEBUG=-all LC_ALL=ja_JP.UTF-8
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  "$wine" wineboot -i >/dev/null 2>&1
  "$(dirname "$wine")/wineserver64" -w 2>/dev/null || true
fi
# One Wine server for every program the tests start, started here and stopped by its pid
# however the run ends (left to itself it would linger after the last program).
wineserver="$(dirname "$wine")/wineserver64"
wineserver_pid=
start_wineserver() {
  "$wineserver" --foreground --persistent &
  wineserver_pid=$!
  # Programs started before its socket exists would start a server of their own; it works
  # in the folder of its socket.
  for _ in $(seq 100); do
    [ -S "/proc/$wineserver_pid/cwd/socket" ] && break
    sleep 0.1
  done
  # Wine's services start with the first program and live as long as the server: started
  # here, they hold no test's output open (ctest waits for a test's output to close).
  "$wine" wineboot </dev/null >/dev/null 2>&1
}
stop_wineserver() {
  # The server first ends the programs it serves (Wine's own services among them), then
  # itself; its pid is the check, and the last resort.
  "$wineserver" -k 2>/dev/null || true
  for _ in $(seq 50); do
    kill -0 "$wineserver_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -9 "$wineserver_pid" 2>/dev/null || true
  # Programs of a server that died first are nobody's to end but ours: they are found by the
  # prefix in their environment and ended by pid.
  local pid
  for pid in $(pgrep -f . || true); do
    if tr '\0' '\n' 2>/dev/null <"/proc/$pid/environ" | grep -qxF "WINEPREFIX=$WINEPREFIX"; then
      case "$(cat "/proc/$pid/comm" 2>/dev/null)" in *.exe) kill -9 "$pid" 2>/dev/null || true ;; esac
    fi
  done
}
trap stop_wineserver EXIT
start_wineserver

# TESK_CTEST_ARGS narrows the run (for example "-R py.test_e2e_decode_log"); "-E ." skips it.
# shellcheck disable=SC2086
if ! ctest --test-dir "$dir" --output-on-failure -j "$jobs" ${TESK_CTEST_ARGS:-}; then
  # A failure while our server lives is the tests' own. Wine's server can also die of its own
  # faults (Wine 8 asserts in its socket poll, "complete_async_poll", at random): then the
  # tests that failed run once more, with a new server.
  kill -0 "$wineserver_pid" 2>/dev/null && exit 1
  echo "build-windows: the Wine server ended during the tests; the failed ones run again" >&2
  stop_wineserver
  start_wineserver
  ctest --test-dir "$dir" --output-on-failure --rerun-failed ${TESK_CTEST_ARGS:-}
fi
t3=$(seconds)

# The zip: the installed layout (bin\, local\ja_JP\cdb), the manual pages as text (doc\), the
# licences (licenses\) and a read-me; programs stripped of their debugging information (built
# like the Linux tree, RelWithDebInfo). Texts for Notepad: code page 932, CR LF.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$dir/CMakeCache.txt")
name="teskimport-teskexport-${version}-win64"
stage="$dir/dist-stage"
rm -rf "$stage"
mkdir -p "$stage/bin" "$stage/local/ja_JP" "$stage/doc" "$stage/licenses" dist
for tool in teskimport teskexport tesk-decode-log; do
  x86_64-w64-mingw32-strip -o "$stage/bin/$tool.exe" "$dir/bin/$tool.exe"
  python3 packaging/windows/windows_text.py man "man/$tool.1" "$stage/doc/$tool.txt"
done
cp local/ja_JP/cdb "$stage/local/ja_JP/cdb"
python3 packaging/windows/windows_text.py text packaging/windows/readme.txt "$stage/readme.txt"
# The notices of everything linked into the programs, taken from the Debian packages the cross
# build used (OpenSSL is built from Debian's own source package), CR LF for Notepad.
notice() { sed 's/\r*$/\r/' "$1" >"$stage/licenses/$2"; }
notice LICENSE Apache-2.0.txt
notice /usr/share/doc/libssl3/copyright OpenSSL.txt
notice /usr/share/doc/nlohmann-json3-dev/copyright nlohmann-json.txt
notice /usr/share/doc/mingw-w64-common/copyright MinGW-w64-runtime.txt
notice /usr/share/doc/gcc-mingw-w64-x86-64-posix-runtime/copyright libstdc++-libgcc.txt
notice /usr/share/common-licenses/GPL-3 GPL-3.txt
rm -f "dist/$name.zip"
(cd "$stage" && zip -q -X -r "../../dist/$name.zip" readme.txt bin local doc licenses)
echo "written: dist/$name.zip"

TESK_RUNNER="env WINEPREFIX=$WINEPREFIX WINEDEBUG=-all LC_ALL=ja_JP.UTF-8 $wine" \
  TESK_EXE_SUFFIX=.exe TESK_BINARY_DIR="$PWD/$dir" PYTHONDONTWRITEBYTECODE=1 \
  python3 tests/e2e/check_zip.py "dist/$name.zip"
t4=$(seconds)

echo "timings (s): toolchain $((t1 - t0)), cross build $((t2 - t1)), tests under Wine $((t3 - t2)), zip and its check $((t4 - t3))"
