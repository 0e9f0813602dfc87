#!/usr/bin/env bash
# A walk-through on a fresh Debian 12 machine: installs what is missing, builds the tools, starts
# the sandbox server on 127.0.0.1, imports its sample (a Shift_JIS CSV with Japanese text and
# attachment files in subdirectories), exports the data back, shows what a user sees on the
# console, and stops the server again. Leaves nothing running and nothing behind but the build.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

bash scripts/setup.sh
bash scripts/build.sh build
bin=$repo/build/bin

work=$(mktemp -d "${TMPDIR:-/tmp}/tesk-demo.XXXXXX")
server_pid=""
cleanup() {
  if [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; then
    kill -TERM "$server_pid"
    for _ in $(seq 50); do kill -0 "$server_pid" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$server_pid" 2>/dev/null && kill -KILL "$server_pid"
  fi
  rm -rf "$work"
}
trap cleanup EXIT

say() { printf '\n\033[1m== %s\033[0m\n' "$*"; }
# The tools take and print local text in the locale's code page: in this UTF-8 walk-through,
# Japanese names are typed as they are and the messages read as they are. (Under LC_ALL=C they
# would be Shift_JIS, as on a Japanese Windows.)
export LC_ALL=C.UTF-8
run() {
  printf '$ %s\n' "$*"
  local rc=0
  "$@" || rc=$?
  printf '(exit code %d)\n' "$rc"
  return "$rc"
}

say "Starting the sandbox server"
python3 sandbox/server.py --port 0 --data "$work/data" --settings "$work/sandbox.conf" \
  --ready-file "$work/ready.json" >"$work/server.out" 2>"$work/server.err" &
server_pid=$!
for _ in $(seq 150); do  # at most 15 s
  [ -s "$work/ready.json" ] && break
  if ! kill -0 "$server_pid" 2>/dev/null; then
    cat "$work/server.err" >&2
    echo "the sandbox server did not start" >&2
    exit 1
  fi
  sleep 0.1
done
[ -s "$work/ready.json" ] || { echo "the sandbox server did not get ready in 15 s" >&2; exit 1; }
echo "server pid $server_pid; settings file (-conf):"
cat "$work/sandbox.conf"

say "The sample: a Shift_JIS CSV and its attachments"
iconv -f CP932 -t UTF-8 sandbox/sample/meibo_sjis.csv
(cd sandbox/sample && find attach -type f | sort)

say "Import"
cd "$work"
# A user's own folder with a Japanese name. The CSV stays Shift_JIS (its own -char_code sjis);
# the paths and the key field are typed in UTF-8.
cp -r "$repo/sandbox/sample" 社員データ
run "$bin/teskimport" -conf sandbox.conf -access_key sample-super-key -app_alias meibo \
  -f 社員データ/meibo_sjis.csv -attach_dir 社員データ/attach \
  -key_field_name 社員番号 -error_stop off -l import.log
echo "files the server keeps for the imported records:"
(cd "$work/data" && find files -type f | sort)
if [ -s import.log ]; then
  echo "log file import.log (rows the server rejected, failures):"
  python3 "$repo/tools/decode-log" import.log
fi

say "Export of everything, group and user values as names"
run "$bin/teskexport" -conf sandbox.conf -access_key sample-super-key -app_alias meibo \
  -f 全件.csv -user name -group name
iconv -f CP932 -t UTF-8 全件.csv

say "Export with the sample filter, organisation codes and login names, tab-separated UTF-8"
cat 社員データ/filter.json
run "$bin/teskexport" -conf sandbox.conf -access_key sample-super-key -app_alias meibo \
  -f 絞り込み.tsv -user login -group org_code -filter_file 社員データ/filter.json \
  -delimiter tab -char_code utf8n
cat 絞り込み.tsv

say "A mistake: an option value outside its list (the message goes to standard error)"
run "$bin/teskexport" -conf sandbox.conf -access_key sample-super-key -app_alias meibo \
  -f x.csv -group Name || true

say "Stopping the sandbox server"
cd "$repo"
kill -TERM "$server_pid"
for _ in $(seq 50); do kill -0 "$server_pid" 2>/dev/null || break; sleep 0.1; done
server_pid=""
echo "done"
