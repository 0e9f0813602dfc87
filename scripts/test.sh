#!/usr/bin/env bash
# Everything from a fresh Debian 12 machine: install what is missing, check the formatting, then
# build and run every test: a plain build (build/), one under ASan and UBSan (build-asan/), and
# the Windows programs cross-built and tested under Wine (build-win/, with the zip). Prints each
# part's time.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$(date +%s)
bash scripts/setup.sh
bash scripts/check-format.sh

jobs=$(nproc)
bash scripts/build.sh build
ctest --test-dir build --output-on-failure -j "$jobs"
plain=$(date +%s)

bash scripts/build.sh build-asan -DTESK_SANITIZE=ON
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"
asan=$(date +%s)

bash scripts/build-windows.sh build-win
end=$(date +%s)
echo "test timings (s): set-up and plain $((plain - start)), sanitizers $((asan - plain)), Windows $((end - asan)), total $((end - start))"
