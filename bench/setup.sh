#!/usr/bin/env bash
# Installs what bench/bench.sh needs (Debian packages only): the nginx peer, curl to compare
# with, GNU time for peak RSS, strace for system-call counts, openssl for the peer's certificate.
set -euo pipefail
need=()
command -v nginx >/dev/null || need+=(nginx-light)
[[ -x /usr/bin/time ]] || need+=(time)
command -v curl >/dev/null || need+=(curl)
command -v strace >/dev/null || need+=(strace)
command -v openssl >/dev/null || need+=(openssl)
command -v python3 >/dev/null || need+=(python3)
((${#need[@]} == 0)) && exit 0
for attempt in 1 2 3; do
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null && exit 0
  sleep 5
done
echo "bench/setup.sh: cannot install ${need[*]}" >&2
exit 1
