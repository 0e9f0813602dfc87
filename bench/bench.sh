#!/usr/bin/env bash
# bench/bench.sh -- time the project's teskimport / teskexport against curl over HTTP/1.0 on a local
# nginx peer (plain + TLS) that answers every server action the tools use. A benchmark, not a test:
# see bench/README.md for the noise of a shared machine and how to read the figures.
#
# usage: bench/bench.sh [SIZE ...]         SIZE like 256M, 1G (default: 256M 1G)
#        bench/bench.sh --report RESULTS RAWLOG    the tables again from a finished run's two files
# env:   BIN=<repo>/build/bin              where teskimport/teskexport live (their catalogue: BIN/../local/ja_JP/cdb)
#        RUNS=5  WARMUP=1                  timed / untimed runs per case, size and client, interleaved curl, tool, curl, tool...
#        CASES="import-http import-https export-http export-https"   big-transfer cases ("" skips them)
#        SMALL_RUNS=5                      runs of the small job (10-row import, 10-row export) per tool and scheme (0 skips)
#        STRACE=256M                       one `strace -c -f` run per case and client at this size ("" skips)
#        DATA_DIR=/tmp/bench-data          cached test files: rand-N.bin (download), csv-N.csv (upload)
#        OUT_DIR=/tmp/bench-out            downloads are written here, compared and deleted after each run
#        RESULTS=/tmp/bench-tools.tsv      raw per-run results; RAWLOG=/tmp/bench-tools-log.tsv: the nginx lines of each run
#        KEEP=0                            1: keep the nginx work dir (config, access log, strace outputs)
#        ATTACH="100x4K 1000x4K 100x1M"    attachment sets (COUNTxSIZE, in 10 subfolders) for the many-attachments cases ("" skips)
#        ATTACH_CASES="attach-http attach-https"   ATTACH_RUNS=3: timed runs per set, case and client, interleaved
#        ATTACH_STRACE="1000x4K 100x1M"    one `strace -f -ttt -T` run per set, case and client: each request split into
#                                          connect / handshake / send / reply on the client's side ("" skips)
#        ATTACH_RESULTS=/tmp/bench-attach.tsv  raw per-run results of the attachment cases
#
# Cases (same URL for tool and curl; the tool's settings file says url=SCHEME://127.0.0.1:PORT/ts/teskora.exe):
#   import-*: teskimport -f csv-N.csv      (login, cdbasetcmdimport = multipart upload with part "importfile",
#                                           2 s wait, cdbcmdimportprocexisted, logout)
#             curl --http1.0 -F importfile=@csv-N.csv SCHEME://.../ts/teskr.exe/cdbasetcmdimport/
#   export-*: teskexport -f OUT             (login, cdbasetcmdexport, ~2 s of 400 ms polls, cdbasetcmdexportprocexisted,
#                                           cdbasetexportfiledownload = the file, logout)
#             curl --http1.0 -d x -o OUT SCHEME://.../ts/teskora.exe/cdbasetexportfiledownload/
#   attach-*: teskimport -f csv-10rows.csv -attach_dir DIR   (login, one cdbasetcmdimportfileupload per file, each on
#                                           its own connection, then the 10-row import as above)
#             curl -K LIST: one invocation posting the same multipart requests (cmd, token, file_path, attach=@FILE)
#             one after another (`next` between them), each on its own connection; curl reuses its TLS session
# Measured per run: wall (EPOCHREALTIME around /usr/bin/time), peak RSS, user+sys of the client, nginx worker CPU,
# and from nginx's access log the big request's own $request_time (upload: first request byte .. reply sent;
# download: request .. last body byte handed to the kernel), so the tool's fixed waits drop out.
# Checked per run: exit code 0; every request of the run answered 200 and (tool) the expected action sequence;
# upload: request_length >= file size and the 15-byte JSON reply; download: body_bytes_sent = size, output file
# size = size and `cmp` against the source (every run). Self-check at start: each action's reply, and the
# "importfile" part that nginx stored for one tool upload (http and https) and one curl upload is cmp'd with the CSV.
#
# Peer (nginx, Debian nginx-light 1.22, 127.0.0.1 only, own prefix in a temp dir); every location reads the
# whole request body first (mirror), then answers with Content-Length:
#   /ts/duzudedada.exe/*         {"status":"ok","rssid":"bench","STOKEN":"tok"}                      (login)
#   /ts/teskr.exe/*procexisted/  {"status":"ok","execflg":"0","import_ok_data":"1","import_ng_data":"0"}
#   /ts/teskr.exe/* (others)     {"status":"ok"}            (cdbasetcmdimport, cdbasetcmdexport, stop, clean, ...)
#   /ts/lurmr.exe/*              {"status":"ok"}                                                       (logout)
#   /ts/teskora.exe/*            the file the harness selected (dl/current): export download / import error rows
set -uo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

report() {  # $1 = RESULTS, $2 = RAWLOG: the tables (also usable alone: bench/bench.sh --report RESULTS RAWLOG)
    python3 - "$1" "$2" <<'PY'
import sys, csv, statistics as st
from collections import OrderedDict
res, raw = sys.argv[1], sys.argv[2]
rows = list(csv.DictReader(open(res), delimiter="\t"))
def iec(b):
    b = int(b); return "%gG" % (b / 2**30) if b >= 2**30 else ("%gM" % (b / 2**20) if b >= 2**20 else "%dB" % b)
def med(v): return st.median(v) if v else float("nan")
def div(a, b): return a / b if b else float("nan")
SHORT = {"cdbcmdimportprocexisted": "procexisted", "cdbasetcmdexportprocexisted": "procexisted",
         "cdbasetexportfiledownload": "download", "cdbasetcmdimport": "upload", "cdbasetcmdexport": "start"}

# nginx lines of every tool run: (size, case, label) -> [(action, accept, first request byte, end, t0, t1)]
runs = OrderedDict()
for line in open(raw):
    f = line.rstrip("\n").split("\t")
    size, case, client, label, t0, t1, log = f[0], f[1], f[2], f[3], float(f[4]), float(f[5]), f[6]
    if client != "tool" or label.startswith("warm") or label == "strace" or size.startswith("attach-"): continue
    p = log.split(" ")
    end, rt, ct = float(p[5]), float(p[3]), float(p[4])
    runs.setdefault((size, case, label), []).append((p[10].rstrip("/").split("/")[-1], end - ct, end - rt, end, t0, t1))
def designed_wait(reqs):  # end of the job-start request .. accept of the first running check
    acts = [r[0] for r in reqs]
    for i, a in enumerate(acts):
        if a.endswith("procexisted") and i > 0: return reqs[i][1] - reqs[i - 1][3]
    return float("nan")

big = OrderedDict()
for r in rows:
    if r["run"].startswith("small") or r["run"] == "strace": continue
    big.setdefault((r["size"], r["case"]), {"curl": [], "tool": []})[r["client"]].append(r)
if big:
    n = max(len(d["tool"]) for d in big.values())
    print("\n%d timed runs per client after the warm-up, interleaved curl/tool. Seconds. wall = client process elapsed; tool-wait = the tool's wall" % n)
    print("minus its designed wait before the first running check (nginx log: end of the job-start request .. accept of the check);")
    print("req = nginx $request_time of the big request (upload: cdbasetcmdimport, download: cdbasetexportfiledownload), 1 ms steps.")
    print("Ratios are tool/curl of the medians, (of the minima).")
    h = "%-12s %4s %5s | %-13s %-13s %-13s %-11s %-11s | %-13s %-13s %-11s"
    print(h % ("case", "size", "ok", "tool wall", "tool-wait", "curl wall", "wall ratio", "-wait ratio", "tool req", "curl req", "req ratio"))
    print(h % ("", "", "", "min / med", "min / med", "min / med", "med (min)", "med (min)", "min / med", "min / med", "med (min)"))
    res_lines = []
    for (size, case), d in big.items():
        t, c = d["tool"], d["curl"]
        if not t or not c: continue
        ok = "%d/%d" % (sum(int(r["ok"]) for r in t + c), len(t + c))
        def mm(x): return (min(x), med(x))
        tw = mm([float(r["wall_s"]) for r in t]); cw = mm([float(r["wall_s"]) for r in c])
        tnw = mm([float(r["wall_s"]) - designed_wait(runs.get((size, case, r["run"]), [])) for r in t])
        tr = mm([float(r["req_time_s"]) for r in t]); cr = mm([float(r["req_time_s"]) for r in c])
        ratio = lambda a, b: "%4.2f (%4.2f)" % (div(a[1], b[1]), div(a[0], b[0]))
        print(h % (case, iec(size), ok, "%5.2f / %5.2f" % tw, "%5.2f / %5.2f" % tnw, "%5.2f / %5.2f" % cw, ratio(tw, cw), ratio(tnw, cw),
                   "%5.3f / %5.3f" % tr, "%5.3f / %5.3f" % cr, ratio(tr, cr)))
        rss = (max(int(r["maxrss_kib"]) for r in t) / 1024, max(int(r["maxrss_kib"]) for r in c) / 1024)
        cpu = lambda v: med([float(r["user_s"]) + float(r["sys_s"]) for r in v])
        usr = lambda v: med([float(r["user_s"]) for r in v]); sy = lambda v: med([float(r["sys_s"]) for r in v])
        peer = lambda v: med([float(r["peer_cpu_s"]) for r in v])
        res_lines.append("%-12s %4s | %6.0f / %5.1f | %4.2f / %4.2f  (user %4.2f/%4.2f, sys %4.2f/%4.2f) | %4.0f / %4.0f | %4.2f / %4.2f" % (
            case, iec(size), rss[0], rss[1], cpu(t), cpu(c), usr(t), usr(c), sy(t), sy(c),
            int(size) / tr[1] / 1e6, int(size) / cr[1] / 1e6, peer(t), peer(c)))
    print("\nresources, tool / curl: peak RSS MiB (max over runs; /usr/bin/time %M, as -v's \"Maximum resident set size\"), client CPU s")
    print("user+sys (median), MB/s of the big request (size / median req), nginx worker CPU s per run (median)")
    for l in res_lines: print("  " + l)
    print("\nper run (wall s / req s / user+sys s / RSS MiB / nginx worker cpu s):")
    for (size, case), d in big.items():
        for cl in ("curl", "tool"):
            print("  %-12s %4s %-4s " % (case, iec(size), cl) + "  ".join(
                "%.2f/%.3f/%.2f/%d/%.2f%s" % (float(r["wall_s"]), float(r["req_time_s"]), float(r["user_s"]) + float(r["sys_s"]),
                                             int(r["maxrss_kib"]) // 1024, float(r["peer_cpu_s"]), "" if r["ok"] == "1" else "!FAIL")
                for r in d[cl]))

def steps_of(reqs):
    t0, t1 = reqs[0][4], reqs[0][5]; prev = t0; seq = []
    for i, (a, cs, rs, e, _, _) in enumerate(reqs):
        seq.append(("gap" if i else "start", cs - prev))
        seq.append((SHORT.get(a, a), e - cs)); seq.append(("hs", rs - cs))
        prev = e
    seq.append(("exit", t1 - prev))
    return seq, t1 - t0
def show(small):
    groups = OrderedDict()
    for (size, case, label), reqs in runs.items():
        if label.startswith("small") == small: groups.setdefault((size, case), []).append(reqs)
    for (size, case), lst in groups.items():
        cols = None; vals = []; totals = []
        for reqs in lst:
            seq, tot = steps_of(reqs); totals.append(tot)
            names = [s[0] for s in seq]
            if cols is None: cols = names
            if names == cols: vals.append([s[1] for s in seq])
        m = [med([v[i] for v in vals]) * 1000 for i in range(len(cols))]
        parts = []
        for i, name in enumerate(cols):
            if name == "hs": continue
            if i + 1 < len(cols) and cols[i + 1] == "hs" and m[i + 1] >= 0.5: parts.append("%s %.0f (hs %.0f)" % (name, m[i], m[i + 1]))
            else: parts.append("%s %.0f" % (name, m[i]))
        print("  %-12s %4s total %5.0f ms (min %.0f, max %.0f, %d runs): %s" % (case, "10row" if small else iec(size), med(totals) * 1000,
              min(totals) * 1000, max(totals) * 1000, len(totals), " | ".join(parts)))
if runs:
    print("\nthe tool's timeline, medians in ms, from nginx's log (1 ms steps) and the process start/end: start = process start .. TCP accept")
    print("of the login; each request = accept .. response done (hs = accept .. first request byte: TLS handshake, request set-up);")
    print("gap = the tool alone between two connections (the designed wait; after the download: copying and writing the file);")
    print("exit = last response .. process end. Actions: start = cdbasetcmdexport, upload = cdbasetcmdimport, download = cdbasetexportfiledownload.")
    show(True); show(False)
    small = OrderedDict()
    for (size, case, label), reqs in runs.items():
        if label.startswith("small"):
            small.setdefault(case, []).extend(e - cs for (a, cs, rs, e, _, _) in reqs)
    if small:
        print("\nsmall requests (every request of the 10-row runs, accept .. response done, TLS handshake included):")
        for case, times in small.items():
            print("  %-12s %3d requests: max %5.1f ms, median %5.1f ms, above 10 ms: %d" % (
                case, len(times), max(times) * 1000, med(times) * 1000, sum(1 for t in times if t > 0.010)))
PY
}
attach_report() {  # $1 = ATTACH_RESULTS, $2 = RAWLOG, $3 = folder with curl's -w outputs and the strace runs (may be gone)
    python3 - "$1" "$2" "${3:-/nonexistent}" <<'PY'
import sys, os, csv, re, glob, statistics as st
from collections import OrderedDict, defaultdict
res, raw, wdir = sys.argv[1:]
rows = [r for r in csv.DictReader(open(res), delimiter="\t")]
if not rows: sys.exit(0)
def med(v): return st.median(v) if v else float("nan")
def div(a, b): return a / b if b else float("nan")
UP = "cdbasetcmdimportfileupload"
# nginx lines of every run: (set, case, client, label) -> [(action, accept, end, reused)]
runs = OrderedDict()
for line in open(raw):
    f = line.rstrip("\n").split("\t")
    if not f[0].startswith("attach-"): continue
    p = f[6].split(" ")
    end, ct = float(p[5]), float(p[4])
    act = p[10].rstrip("/").split("/")[-1]
    runs.setdefault((f[0][7:], f[1], f[2], f[3]), []).append((act, end - ct, end, p[12] if len(p) > 12 else "-"))
def uploads(key): return [r for r in runs.get(key, []) if r[0] == UP]
def phase(key):  # accept of the first upload .. end of the last
    u = uploads(key); return u[-1][2] - u[0][1] if u else float("nan")
groups = OrderedDict()
for r in rows: groups.setdefault((r["set"], r["case"]), {"curl": [], "tool": []})[r["client"]].append(r)
print("\nmany attachments: one request per file, each on its own connection (HTTP/1.0). upload phase = nginx's accept of")
print("the first upload .. end of the last (the tool's login, 10-row import and waits drop out); req/s = files / median phase;")
print("ratios tool/curl of the medians (of the minima); resumed = uploads whose TLS handshake resumed a session ($ssl_session_reused)")
h = "%-13s %-8s %5s | %-13s %-13s %-11s | %-11s | %-11s | %-9s %-9s | %-13s | %-9s"
print(h % ("case", "set", "ok", "tool phase s", "curl phase s", "ratio", "req/s", "wall s", "CPU s", "RSS MiB", "resumed", "nginx cpu"))
print(h % ("", "", "", "min / med", "min / med", "med (min)", "tool / curl", "tool / curl", "tool/curl", "tool/curl", "tool / curl", "tool/curl"))
for (spec, case), d in groups.items():
    t, c = d["tool"], d["curl"]
    if not t or not c: continue
    n = int(spec.split("x")[0])
    ok = "%d/%d" % (sum(int(r["ok"]) for r in t + c), len(t + c))
    tp = [phase((spec, case, "tool", r["run"])) for r in t]; cp = [phase((spec, case, "curl", r["run"])) for r in c]
    cpu = lambda v: med([float(r["user_s"]) + float(r["sys_s"]) for r in v])
    rss = lambda v: max(int(r["maxrss_kib"]) for r in v) / 1024
    def resumed(v, cl):
        got = [sum(1 for u in uploads((spec, case, cl, r["run"]))[1:] if u[3] == "r") for r in v]
        return "%d" % min(got) if case.endswith("https") else "-"
    print(h % (case, spec, ok, "%5.2f / %5.2f" % (min(tp), med(tp)), "%5.2f / %5.2f" % (min(cp), med(cp)),
               "%4.2f (%4.2f)" % (div(med(tp), med(cp)), div(min(tp), min(cp))),
               "%4.0f / %4.0f" % (n / med(tp), n / med(cp)),
               "%4.1f / %4.1f" % (med([float(r["wall_s"]) for r in t]), med([float(r["wall_s"]) for r in c])),
               "%.2f/%.2f" % (cpu(t), cpu(c)), "%.0f/%.0f" % (rss(t), rss(c)),
               "%5s / %-5s" % (resumed(t, "tool"), resumed(c, "curl")) + " of %d" % (n - 1),
               "%.2f/%.2f" % (med([float(r["peer_cpu_s"]) for r in t]), med([float(r["peer_cpu_s"]) for r in c]))))
print("  (resumed: the fewest over the timed runs, of every upload after the first)")

print("\nper upload from nginx's log, means in ms over the timed runs (nginx logs 1 ms steps): req = accept .. response done; gap = the client alone")
print("between two uploads (end of one .. accept of the next: opening the file, building the request, connect); first/last")
print("tenth: the gap over the first and the last tenth of the uploads (per-file work that grows with the files sent shows here)")
for (spec, case), d in groups.items():
    for cl in ("tool", "curl"):
        reqs, gaps, first, last = [], [], [], []
        for r in d[cl]:
            u = uploads((spec, case, cl, r["run"]))
            reqs += [x[2] - x[1] for x in u]
            g = [u[i][1] - u[i - 1][2] for i in range(1, len(u))]
            gaps += g; k = max(1, len(g) // 10); first += g[:k]; last += g[-k:]
        if reqs:
            print("  %-13s %-8s %-4s req %6.2f  gap %6.2f  (first tenth %6.2f, last tenth %6.2f)" % (
                case, spec, cl, *(st.fmean(v) * 1000 if v else float("nan") for v in (reqs, gaps, first, last))))

# curl's own split (-w), every request of the timed runs
cw = OrderedDict()
for f in sorted(glob.glob(os.path.join(wdir, "curlw-*.txt"))):
    m = re.match(r"curlw-(.+)-(attach-https?)-(\d+)\.txt$", os.path.basename(f))
    if not m: continue
    for line in open(f):
        v = line.split()
        if len(v) < 5: continue
        tc, ta, tp_, ts, tt = map(float, v[:5])
        hs = ta - tc if ta > 0 else 0.0
        cw.setdefault((m.group(1), m.group(2)), []).append((tc, hs, ts - (ta if ta > 0 else tc), tt - ts))
if cw:
    print("\ncurl's own split (-w), medians in ms: connect, TLS handshake, request sent .. first reply byte, rest of the reply")
    for (spec, case), v in cw.items():
        print("  %-13s %-8s connect %5.2f  handshake %5.2f  send+wait %6.2f  reply %5.2f  (%d requests)" % (
            case, spec, *(med([x[i] for x in v]) * 1000 for i in range(4)), len(v)))

# the client's side of every request from one strace -f -ttt -T run: connect() .. first write on the socket = connect;
# first write .. end of the client's next write after it first read (TLS Finished) = handshake; .. end of the last
# request write = send; .. close() = reply. gap = close of one connection .. connect of the next.
LINE = re.compile(r"^(\d+)\s+(\d+\.\d+)\s+(?:<\.\.\. (\w+) resumed>|(\w+)\()(.*)$")
WR = {"write", "writev", "sendto", "sendmsg", "send"}; RD = {"read", "readv", "recvfrom", "recvmsg", "recv"}
def strace_split(path, tls):
    pend = {}; calls = 0; conns = []; cur = {}; last_close = None; gaps = []
    for line in open(path):
        m = LINE.match(line)
        if not m: continue
        pid, t, resumed, name, rest = m.group(1), float(m.group(2)), m.group(3), m.group(4), m.group(5)
        if resumed:
            if pid not in pend: continue
            name, start, args = pend.pop(pid); rest = args + rest
        else:
            start = t
            if rest.endswith("<unfinished ...>"):
                pend[pid] = (name, start, rest[: -len("<unfinished ...>")]); continue
        calls += 1
        dm = re.search(r"<(\d+\.\d+)>\s*$", rest)
        t = start + (float(dm.group(1)) if dm else 0.0)   # the call's end
        rm = re.search(r"\)\s+=\s+(-?\d+)", rest)
        ret = int(rm.group(1)) if rm else -1
        fm = re.match(r"\s*(\d+)", rest)
        fd = int(fm.group(1)) if fm else -1
        if name == "connect":
            if last_close is not None: gaps.append(start - last_close)
            cur[fd] = {"c": start, "w0": None, "read": False, "hs": None, "wend": None, "nw": 0, "after": False}
        elif fd in cur:
            s = cur[fd]
            if name in WR and ret > 0:
                if s["w0"] is None: s["w0"] = start
                if tls and s["hs"] is None:
                    if s["read"]: s["hs"] = t
                elif not (s["after"] and ret <= 31):   # not the close_notify alert after the reply
                    s["wend"] = t; s["nw"] += 1
            elif name in RD and ret > 0:
                s["read"] = True
                if s["wend"] is not None and (not tls or s["hs"] is not None): s["after"] = True
            elif name == "close":
                if s["w0"] is not None and s["wend"] is not None:
                    hs_end = s["hs"] if tls and s["hs"] is not None else s["w0"]
                    conns.append((s["w0"] - s["c"], hs_end - s["w0"], s["wend"] - hs_end, start - s["wend"], s["nw"]))
                del cur[fd]; last_close = t
    return conns, gaps, calls
found = sorted(glob.glob(os.path.join(wdir, "strace-attach-*.txt")))
if found:
    print("\nthe client's side of each request, one strace -f -ttt -T run per case (strace slows every system call: compare")
    print("tool with curl, not with the timed runs), medians in ms; writes = request writes per upload; calls = system calls per upload")
    for f in found:
        m = re.match(r"strace-attach-(.+)-(attach-https?)-(tool|curl)\.txt$", os.path.basename(f))
        if not m: continue
        conns, gaps, calls = strace_split(f, m.group(2).endswith("https"))
        ups = [x for x in conns]
        n = int(m.group(1).split("x")[0])
        if not ups: continue
        if m.group(3) == "tool": ups = ups[1:-3] if len(ups) > 4 else ups   # login first; import, check, logout last
        print("  %-13s %-8s %-4s connect %5.2f  handshake %5.2f  send %6.2f  reply %5.2f  gap %5.2f  writes %4.1f  calls %5.1f  (%d uploads)" % (
            m.group(2), m.group(1), m.group(3), *(med([x[i] for x in ups]) * 1000 for i in range(4)),
            med(gaps) * 1000 if gaps else float("nan"), med([x[4] for x in ups]), calls / n, len(ups)))
PY
}
if [[ ${1:-} == --report ]]; then
    [[ -f ${2:-} && -f ${3:-} ]] || { echo "usage: bench/bench.sh --report RESULTS.tsv RAWLOG.tsv [ATTACH_RESULTS.tsv [KEPT_NGINX_DIR]]" >&2; exit 1; }
    report "$2" "$3"
    [[ -f ${4:-} ]] && attach_report "$4" "$3" "${5:-}"
    exit
fi

BIN=${BIN:-$HERE/../build/bin}
RUNS=${RUNS:-5}; WARMUP=${WARMUP:-1}; KEEP=${KEEP:-0}
CASES=${CASES-"import-http import-https export-http export-https"}
SMALL_RUNS=${SMALL_RUNS:-5}; STRACE=${STRACE-256M}
ATTACH=${ATTACH-"100x4K 1000x4K 100x1M"}; ATTACH_CASES=${ATTACH_CASES-"attach-http attach-https"}
ATTACH_RUNS=${ATTACH_RUNS:-3}; ATTACH_STRACE=${ATTACH_STRACE-"1000x4K 100x1M"}
ATTACH_RESULTS=${ATTACH_RESULTS:-/tmp/bench-attach.tsv}
DATA_DIR=${DATA_DIR:-/tmp/bench-data}; OUT_DIR=${OUT_DIR:-/tmp/bench-out}
RESULTS=${RESULTS:-/tmp/bench-tools.tsv}; RAWLOG=${RAWLOG:-/tmp/bench-tools-log.tsv}
SIZES=("$@"); [[ ${#SIZES[@]} -eq 0 ]] && SIZES=(256M 1G)
IMPORT=$BIN/teskimport; EXPORT=$BIN/teskexport
KEYARGS=(-access_key benchkey -app_alias bench)

die() { echo "bench.sh: $*" >&2; exit 1; }
log() { echo "== $*" >&2; }

[[ -x $IMPORT && -x $EXPORT ]] || die "no teskimport/teskexport in BIN=$BIN (run from a project checkout with build/ built, or set BIN)"
[[ -f $BIN/../local/ja_JP/cdb ]] || log "warning: no catalogue at $BIN/../local/ja_JP/cdb (the tools still run)"

# ---------------------------------------------------------------- dependencies
need=()
command -v nginx >/dev/null || need+=(nginx-light)
[[ -x /usr/bin/time ]] || need+=(time)
command -v curl >/dev/null || need+=(curl)
command -v openssl >/dev/null || need+=(openssl)
command -v python3 >/dev/null || need+=(python3)
[[ -n $STRACE ]] && ! command -v strace >/dev/null && need+=(strace)
if ((${#need[@]})); then
    [[ $(id -u) == 0 ]] || die "missing packages: ${need[*]} (run bench/setup.sh as root)"
    log "installing ${need[*]}"
    bash "$HERE/setup.sh" || die "bench/setup.sh failed"
fi

# ---------------------------------------------------------------- sizes and test files
declare -a BYTES=()
for s in "${SIZES[@]}"; do b=$(numfmt --from=iec "$s" 2>/dev/null) || die "bad size '$s'"; BYTES+=("$b"); done
STRACE_B=""
if [[ -n $STRACE ]]; then STRACE_B=$(numfmt --from=iec "$STRACE" 2>/dev/null) || die "bad STRACE size '$STRACE'"; fi
mapfile -t ALLB < <(printf '%s\n' "${BYTES[@]}" $STRACE_B | sort -n | uniq)
mapfile -t BYTES < <(printf '%s\n' "${BYTES[@]}" | sort -n | uniq)
MAXB=${ALLB[-1]}
mkdir -p "$DATA_DIR" "$OUT_DIR" && chmod 755 "$DATA_DIR" || die "cannot create $DATA_DIR"
randfile() { echo "$DATA_DIR/rand-$1.bin"; }
csvfile() { echo "$DATA_DIR/csv-$1.csv"; }
SMALL_CSV=$DATA_DIR/csv-10rows.csv
CHECK_CSV=$DATA_DIR/csv-check.csv          # self-check upload: 5 MiB + 123 bytes (not a multiple of the tool's chunk)

gencsv() {  # $1 = bytes (or "rows:N"), $2 = path: CSV-looking ASCII lines (CRLF), deterministic, exactly $1 bytes
    python3 - "$1" "$2" <<'PY' || die "cannot write $2"
import sys, os
spec, path = sys.argv[1], sys.argv[2]
rows = int(spec[5:]) if spec.startswith("rows:") else None
size = None if rows is not None else int(spec)
header = b'"id","name","email","amount","date","dept","note"\r\n'
def block(start, n):
    return "".join('%d,"Customer %07d",c%07d@example.com,%d.%02d,2024-%02d-%02d,D%03d,"order %d of batch %d, ok"\r\n'
                   % (i, i, i, (i * 7919) % 1000000, i % 100, 1 + i % 12, 1 + i % 28, i % 997, i * 31 % 100003, i // 1000)
                   for i in range(start, start + n)).encode()
with open(path + ".tmp", "wb") as f:
    f.write(header); done = len(header); i = 1
    if rows is not None:
        f.write(block(1, rows))
    else:
        while done < size:
            b = block(i, 20000); i += 20000
            if done + len(b) >= size:
                b = b[:size - done]
                if len(b) >= 2: b = b[:-2] + b"\r\n"
            f.write(b); done += len(b)
os.replace(path + ".tmp", path)
PY
    chmod 644 "$2"
}
for b in "${ALLB[@]}"; do
    f=$(randfile "$b")
    if [[ ! -f $f || $(stat -c %s "$f") != "$b" ]]; then
        log "generating $f ($b random bytes, AES-128-CTR keystream)"
        head -c "$b" /dev/zero | openssl enc -aes-128-ctr -K 000102030405060708090a0b0c0d0e0f \
            -iv "$(printf '%032x' "$b")" > "$f.tmp" && mv "$f.tmp" "$f" || die "cannot write $f"
        chmod 644 "$f"
    fi
    f=$(csvfile "$b")
    if [[ ! -f $f || $(stat -c %s "$f") != "$b" ]]; then log "generating $f ($b bytes of CSV lines)"; gencsv "$b" "$f"; fi
    cat "$(randfile "$b")" "$f" > /dev/null      # into the page cache
done
[[ -f $SMALL_CSV ]] || gencsv rows:10 "$SMALL_CSV"

attachdir() { echo "$DATA_DIR/attach-$1"; }
for spec in $ATTACH; do   # COUNTxSIZE: COUNT files of SIZE random bytes, spread over 10 subfolders d0..d9
    [[ $spec =~ ^([0-9]+)x([0-9]+[KMG]?)$ ]] || die "bad attachment set '$spec' (COUNTxSIZE, like 1000x4K)"
    d=$(attachdir "$spec")
    if [[ ! -f $d.complete ]]; then
        log "generating $d"
        rm -rf "$d"
        python3 - "$d" "${BASH_REMATCH[1]}" "$(numfmt --from=iec "${BASH_REMATCH[2]}")" <<'PY' || die "cannot write $d"
import os, sys
d, count, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
for i in range(count):
    sub = os.path.join(d, "d%d" % (i % 10))
    os.makedirs(sub, exist_ok=True)
    with open(os.path.join(sub, "f%05d.bin" % i), "wb") as f: f.write(os.urandom(size))
open(d + ".complete", "w").close()
PY
    fi
    cat "$d"/d*/* > /dev/null   # into the page cache
done
[[ -f $CHECK_CSV && $(stat -c %s "$CHECK_CSV") == 5242999 ]] || gencsv 5242999 "$CHECK_CSV"

# ---------------------------------------------------------------- nginx work dir + config
W=$(mktemp -d /tmp/bench-tools-nginx.XXXXXX) || die "mktemp"
chmod 755 "$W"; mkdir -p "$W/logs" "$W/tmp" "$W/html" "$W/dl" "$W/keep"; chmod 755 "$W/html" "$W/dl"
# The tests' own certificates: the self-signed one for localhost and 127.0.0.1.
python3 "$HERE/../tests/support/certificates.py" "$W/pki" || die "no certificates (see $W/pki/openssl.log)"
CERT=$W/pki/self-server.crt; KEY=$W/pki/server.key
chmod 644 "$KEY"
printf '{"status":"ok"}' > "$W/html/ok.json"
printf '{"status":"ok","rssid":"bench","STOKEN":"tok"}' > "$W/html/login.json"
printf '{"status":"ok","execflg":"0","import_ok_data":"1","import_ng_data":"0"}' > "$W/html/proc.json"
head -c 1048576 /dev/urandom > "$W/html/probe.bin"

NGINX_PID=""
cleanup() {
    if [[ -n $NGINX_PID ]] && kill -0 "$NGINX_PID" 2>/dev/null; then
        kill -TERM "$NGINX_PID" 2>/dev/null; wait "$NGINX_PID" 2>/dev/null
    fi
    rm -f "$OUT_DIR"/tool.out "$OUT_DIR"/curl.out
    if [[ $KEEP == 1 ]]; then echo "nginx work dir kept: $W" >&2; else rm -rf "$W"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

BODYBUF=$(( MAXB / 1048576 + 2 ))m    # the whole upload fits in one in-memory buffer

write_conf() {  # $1..$4 = ports: main http, main https, keep http, keep https
    # One location per reply. Each reads the WHOLE request body first (mirror), then the static module refuses the
    # POST with 405, which error_page turns into a GET of the reply file: 200 with Content-Length.
    local p1=$1 p2=$2 p3=$3 p4=$4
    json_location() {  # $1 = location match, $2 = reply file in html/
        printf 'location %s {\n    mirror /_sink; mirror_request_body on;\n    rewrite ^ /%s break; root %s/html;\n    error_page 405 =200 /_%s;\n}\n' \
            "$1" "$2" "$W" "$2"
    }
    {
        json_location "/ts/duzudedada.exe/" login.json                     # login
        json_location "/ts/lurmr.exe/" ok.json                             # logout
        json_location '~ ^/ts/teskr\.exe/[^/]*procexisted/' proc.json     # cdbcmdimportprocexisted, cdbasetcmdexportprocexisted
        json_location "/ts/teskr.exe/" ok.json                             # cdbasetcmdimport (the upload), cdbasetcmdexport, stop, clean
        cat <<EOF
location /ts/teskora.exe/ {             # cdbasetexportfiledownload, cdbasetimporterrordownload: the selected file
    mirror /_sink; mirror_request_body on;
    rewrite ^ /ok.json break; root $W/html;
    error_page 405 =200 /_dl/current;
}
location = /_ok.json    { internal; default_type application/json; alias $W/html/ok.json; }
location = /_login.json { internal; default_type application/json; alias $W/html/login.json; }
location = /_proc.json  { internal; default_type application/json; alias $W/html/proc.json; }
location = /_sink       { internal; return 204; }
location /_dl/          { internal; alias $W/dl/; }
location = /_probe      { alias $W/html/probe.bin; }
EOF
    } > "$W/locations.conf"
    set -- "$p1" "$p2" "$p3" "$p4"
    cat > "$W/nginx.conf" <<EOF
worker_processes 1;
pid $W/nginx.pid;
error_log $W/logs/error.log notice;
events { worker_connections 64; }
http {
    # msec = when the line is written (request end); request_time / connection_time count back from it (1 ms steps)
    # the last field: r when the TLS handshake resumed a session, . when it was a full one (- over plain http)
    log_format bench '\$status \$request_length \$body_bytes_sent \$request_time \$connection_time \$msec \$server_port \$connection \$ssl_protocol/\$ssl_cipher "\$request" \$ssl_session_reused';
    access_log $W/logs/access.log bench;
    client_body_temp_path $W/tmp/body; proxy_temp_path $W/tmp/proxy; fastcgi_temp_path $W/tmp/fcgi;
    uwsgi_temp_path $W/tmp/uwsgi; scgi_temp_path $W/tmp/scgi;
    default_type application/octet-stream;
    sendfile on;
    keepalive_timeout 0;                  # one request per connection; nginx closes after the reply
    client_max_body_size 0;
    client_body_buffer_size $BODYBUF;     # the whole body stays in memory (no temp file)
    ssl_protocols TLSv1.2 TLSv1.3;        # nginx 1.22's default lacks TLSv1.3
    ssl_certificate $CERT;
    ssl_certificate_key $KEY;
    server {    # the measured peer
        listen 127.0.0.1:$1;
        listen 127.0.0.1:$2 ssl;
        include $W/locations.conf;
    }
    server {    # self-check only: the import upload's body is kept in a file so its "importfile" part can be compared
        listen 127.0.0.1:$3;
        listen 127.0.0.1:$4 ssl;
        location /ts/teskr.exe/cdbasetcmdimport/ {
            client_body_in_file_only on;  # kept after the request
            client_body_temp_path $W/keep;
            mirror /_sink; mirror_request_body on;
            rewrite ^ /ok.json break; root $W/html;
            error_page 405 =200 /_ok.json;
        }
        include $W/locations.conf;
    }
}
EOF
}

pick_ports() {
    PORTS=()
    while ((${#PORTS[@]} < 4)); do
        local p; p=$(shuf -i 20000-60999 -n 1)
        [[ " ${PORTS[*]} " == *" $p "* ]] && continue
        [[ -z $(ss -Htln "sport = :$p" 2>/dev/null) ]] && PORTS+=("$p")
    done
}

start_nginx() {
    local try
    for try in 1 2 3 4 5; do
        pick_ports; write_conf "${PORTS[@]}"
        nginx -t -p "$W" -c "$W/nginx.conf" >"$W/logs/t.out" 2>&1 || { cat "$W/logs/t.out" >&2; die "nginx -t failed"; }
        # big buffers from the brk heap, kept (only the first upload of a size faults its buffer in)
        GLIBC_TUNABLES=glibc.malloc.mmap_max=0:glibc.malloc.trim_threshold=68719476736:glibc.malloc.hugetlb=1 \
            nginx -p "$W" -c "$W/nginx.conf" -g 'daemon off;' >"$W/logs/stdout" 2>&1 &
        NGINX_PID=$!
        local ok=0
        for _ in $(seq 50); do
            sleep 0.1
            kill -0 "$NGINX_PID" 2>/dev/null || break
            if curl -s -o /dev/null "http://127.0.0.1:${PORTS[0]}/_probe" && curl -sk -o /dev/null "https://127.0.0.1:${PORTS[1]}/_probe" \
               && curl -s -o /dev/null "http://127.0.0.1:${PORTS[2]}/_probe" && curl -sk -o /dev/null "https://127.0.0.1:${PORTS[3]}/_probe"; then
                ok=1; break
            fi
        done
        ((ok)) && return 0
        kill -TERM "$NGINX_PID" 2>/dev/null; wait "$NGINX_PID" 2>/dev/null; NGINX_PID=""
        log "nginx did not come up (try $try): $(tail -1 "$W/logs/error.log" 2>/dev/null)"
    done
    die "could not start nginx"
}

start_nginx
P_HTTP=${PORTS[0]}; P_HTTPS=${PORTS[1]}; P_KEEP_HTTP=${PORTS[2]}; P_KEEP_HTTPS=${PORTS[3]}
WORKER=$(pgrep -P "$NGINX_PID" | head -1)
[[ -n $WORKER ]] || die "no nginx worker"
ACCESS=$W/logs/access.log
log "nginx master $NGINX_PID worker $WORKER; ports http/https $P_HTTP/$P_HTTPS (self-check body keeper $P_KEEP_HTTP/$P_KEEP_HTTPS); work dir $W"
for s in http https; do
    p=$P_HTTP; [[ $s == https ]] && p=$P_HTTPS
    printf 'url=%s://127.0.0.1:%s/ts/teskora.exe\n' "$s" "$p" > "$W/$s.conf"
    p=$P_KEEP_HTTP; [[ $s == https ]] && p=$P_KEEP_HTTPS
    printf 'url=%s://127.0.0.1:%s/ts/teskora.exe\n' "$s" "$p" > "$W/keep-$s.conf"
done

peer_ticks() { awk '{print $14+$15}' "/proc/$WORKER/stat"; }
loglines() { wc -l < "$ACCESS"; }
wait_lines() {  # $1 = line count before the run, $2 = requests expected; waits (<= 3 s) until they are logged
    local want=$(( $1 + $2 ))
    for _ in $(seq 300); do (( $(loglines) >= want )) && return 0; sleep 0.01; done
    return 1
}
newlines() { tail -n +"$(( $1 + 1 ))" "$ACCESS"; }   # the lines a run added
# fields of a log line: 1 status 2 request_length 3 body_bytes_sent 4 request_time 5 connection_time 6 msec
#                       7 port 8 connection 9 ssl 10 method 11 target 12 protocol (the target may be an absolute URL)
action_of() { awk '{t = $11; sub(/\/$/, "", t); n = split(t, p, "/"); print p[n]}'; }

# ---------------------------------------------------------------- self-check
selfcheck() {
    local fail=0 s p body hdr=$W/logs/sc.hdr n line got
    ln -sfn "$W/html/probe.bin" "$W/dl/current"
    for s in http https; do
        p=$P_HTTP; [[ $s == https ]] && p=$P_HTTPS
        for pair in "duzudedada.exe/login login.json" "lurmr.exe/logout ok.json" "teskr.exe/cdbcmdimportprocexisted proc.json" \
                    "teskr.exe/cdbasetcmdexportprocexisted proc.json" "teskr.exe/cdbasetcmdexport ok.json" \
                    "teskr.exe/cdbasetcmdimportstop ok.json" "teskr.exe/cdbasetcmdimportfileclean ok.json"; do
            set -- $pair
            body=$(curl -sk --http1.0 -d cmd=x -D "$hdr" "$s://127.0.0.1:$p/ts/$1/")
            [[ $body == "$(cat "$W/html/$2")" ]] && grep -qi "^content-length: $(stat -c %s "$W/html/$2")" "$hdr" \
                || { echo "selfcheck: $s $1 answered '$body'" >&2; fail=1; }
        done
        curl -sk --http1.0 -d cmd=x -o "$W/logs/sc.body" -D "$hdr" "$s://127.0.0.1:$p/ts/teskora.exe/cdbasetexportfiledownload/"
        cmp -s "$W/logs/sc.body" "$W/html/probe.bin" && grep -qi '^content-length: 1048576' "$hdr" \
            || { echo "selfcheck: $s download differs / no Content-Length" >&2; fail=1; }
        n=$(loglines)
        body=$(curl -sk --http1.0 -F "importfile=@$W/html/probe.bin" "$s://127.0.0.1:$p/ts/teskr.exe/cdbasetcmdimport/")
        wait_lines "$n" 1; line=$(newlines "$n" | tail -1)
        [[ $body == '{"status":"ok"}' ]] && (( $(awk '{print $2}' <<<"$line") > 1048576 )) \
            || { echo "selfcheck: $s upload not fully read: $line" >&2; fail=1; }
    done
    # the tools, small job, against the measured peer: exit 0 and the expected action sequence
    ln -sfn "$SMALL_CSV" "$W/dl/current"
    for s in http https; do
        n=$(loglines)
        "$IMPORT" -conf "$W/$s.conf" "${KEYARGS[@]}" -f "$SMALL_CSV" >"$W/logs/sc.out" 2>&1 || { echo "selfcheck: teskimport $s exit $?: $(cat "$W/logs/sc.out")" >&2; fail=1; }
        wait_lines "$n" 4; got=$(newlines "$n" | action_of | tr '\n' ' ')
        [[ $got == "login cdbasetcmdimport cdbcmdimportprocexisted logout " ]] || { echo "selfcheck: teskimport $s sequence: $got" >&2; fail=1; }
        n=$(loglines); rm -f "$OUT_DIR/tool.out"
        "$EXPORT" -conf "$W/$s.conf" "${KEYARGS[@]}" -f "$OUT_DIR/tool.out" >"$W/logs/sc.out" 2>&1 || { echo "selfcheck: teskexport $s exit $?: $(cat "$W/logs/sc.out")" >&2; fail=1; }
        wait_lines "$n" 5; got=$(newlines "$n" | action_of | tr '\n' ' ')
        [[ $got == "login cdbasetcmdexport cdbasetcmdexportprocexisted cdbasetexportfiledownload logout " ]] || { echo "selfcheck: teskexport $s sequence: $got" >&2; fail=1; }
        cmp -s "$OUT_DIR/tool.out" "$SMALL_CSV" || { echo "selfcheck: teskexport $s output differs" >&2; fail=1; }
        rm -f "$OUT_DIR/tool.out"
    done
    # the uploaded bytes themselves: nginx keeps the body in a file on the keeper server; the part must equal the CSV
    local who
    for who in tool-http tool-https curl-http; do
        rm -f "$W/keep"/*
        if [[ $who == tool-* ]]; then
            "$IMPORT" -conf "$W/keep-${who#tool-}.conf" "${KEYARGS[@]}" -f "$CHECK_CSV" >"$W/logs/sc.out" 2>&1 || { echo "selfcheck: keeper $who exit $?" >&2; fail=1; }
        else
            curl -s -o /dev/null --http1.0 -F "importfile=@$CHECK_CSV" "http://127.0.0.1:$P_KEEP_HTTP/ts/teskr.exe/cdbasetcmdimport/"
        fi
        python3 - "$W/keep" "$CHECK_CSV" <<'PY' || { echo "selfcheck: $who: uploaded importfile part differs from the CSV" >&2; fail=1; }
import sys, os
d = sys.argv[1]; files = [os.path.join(d, f) for f in os.listdir(d)]
assert len(files) == 1, files
body = open(files[0], "rb").read(); src = open(sys.argv[2], "rb").read()
delim = body[:body.index(b"\r\n")]
i = body.index(b'name="importfile"'); start = body.index(b"\r\n\r\n", i) + 4
end = body.index(b"\r\n" + delim, start)
assert body[start:end] == src, (len(body[start:end]), len(src))
assert body.endswith(b"\r\n" + delim + b"--\r\n")
PY
    done
    rm -f "$W/keep"/*
    ((fail == 0)) || die "peer self-check failed (see $W/logs)"
    log "self-check OK: every action answered (JSON, Content-Length), uploads read whole, both tools run the expected sequence over http and https, uploaded importfile part = CSV (tool http+https, curl)"
}
selfcheck

# warm the nginx worker's body buffer once with the largest upload (first touch of that much memory is slow here)
curl -s -o /dev/null --http1.0 -F "importfile=@$(csvfile "$MAXB")" "http://127.0.0.1:$P_HTTP/ts/teskr.exe/cdbasetcmdimport/"

# ---------------------------------------------------------------- one run
printf 'size\tcase\tclient\trun\tok\twall_s\telapsed_s\tmaxrss_kib\tuser_s\tsys_s\tpeer_cpu_s\treq_time_s\treq_len\tbytes_sent\tnreq\tt0\tt1\n' > "$RESULTS"
: > "$RAWLOG"
TF=$W/time.out

case_params() {  # $1 = case -> KIND SCHEME PORT
    KIND=${1%%-*}; SCHEME=${1##*-}
    case $SCHEME in http) PORT=$P_HTTP;; https) PORT=$P_HTTPS;; *) die "unknown case $1";; esac
    [[ $KIND == import || $KIND == export ]] || die "unknown case $1"
}

# run_cmd CLIENT STRACE_OPTION... : runs CMD, its output in the client's files under logs/, timed by /usr/bin/time into TF,
# or (STRACE_OUT set) under strace with the options given, into STRACE_OUT; sets the caller's rc
run_cmd() {
    local client=$1; shift
    if [[ -n ${STRACE_OUT:-} ]]; then
        strace "$@" -o "$STRACE_OUT" "${CMD[@]}" >"$W/logs/$client.stdout" 2>"$W/logs/$client.stderr"; rc=$?
        echo "0 0 0 0" > "$TF"
    else
        /usr/bin/time -o "$TF" -f '%e %M %U %S' "${CMD[@]}" >"$W/logs/$client.stdout" 2>"$W/logs/$client.stderr"; rc=$?
    fi
}

# run_one CLIENT SIZE CASE LABEL [FILE] ; appends to RESULTS (unless LABEL is warm*) and RAWLOG
#   FILE: the CSV to upload / the file the peer serves (default: csv-SIZE.csv / rand-SIZE.bin)
run_one() {
    local client=$1 b=$2 c=$3 label=$4 src=${5:-} out rc n0 p0 p1 t0 t1 ok=1 why="" lines big want seq
    case_params "$c"
    if [[ -z $src ]]; then if [[ $KIND == import ]]; then src=$(csvfile "$b"); else src=$(randfile "$b"); fi; fi
    out=$OUT_DIR/$client.out
    local k=(); [[ $SCHEME == https ]] && k=(-k)
    case $client/$KIND in
        curl/import) CMD=(curl -s -o "$W/logs/curl.body" --http1.0 "${k[@]}" -F "importfile=@$src" "$SCHEME://127.0.0.1:$PORT/ts/teskr.exe/cdbasetcmdimport/"); want=1
                     seq="cdbasetcmdimport";;
        curl/export) CMD=(curl -s --http1.0 "${k[@]}" -d x -o "$out" "$SCHEME://127.0.0.1:$PORT/ts/teskora.exe/cdbasetexportfiledownload/"); want=1
                     seq="cdbasetexportfiledownload";;
        tool/import) CMD=("$IMPORT" -conf "$W/$SCHEME.conf" "${KEYARGS[@]}" -f "$src"); want=4
                     seq="login cdbasetcmdimport cdbcmdimportprocexisted logout";;
        tool/export) CMD=("$EXPORT" -conf "$W/$SCHEME.conf" "${KEYARGS[@]}" -f "$out"); want=5
                     seq="login cdbasetcmdexport cdbasetcmdexportprocexisted cdbasetexportfiledownload logout";;
    esac
    [[ $KIND == export ]] && ln -sfn "$src" "$W/dl/current"
    b=$(stat -c %s "$src")
    rm -f "$out" "$W/logs/curl.body"; n0=$(loglines); p0=$(peer_ticks)
    t0=$EPOCHREALTIME
    run_cmd "$client" -c -f -S calls
    t1=$EPOCHREALTIME
    wait_lines "$n0" "$want" || { ok=0; why+=" only $(( $(loglines) - n0 )) of $want requests logged"; }
    p1=$(peer_ticks)
    lines=$(newlines "$n0")
    ((rc == 0)) || { ok=0; why+=" exit $rc: $(head -c 300 "$W/logs/$client.stderr")"; }
    [[ $(action_of <<<"$lines" | tr '\n' ' ') == "$seq " ]] || { ok=0; why+=" sequence: $(action_of <<<"$lines" | tr '\n' ' ')"; }
    awk '$1 != 200 {bad = 1} END {exit bad}' <<<"$lines" || { ok=0; why+=" a request was not answered 200"; }
    if [[ $KIND == import ]]; then big=$(grep -m1 '/cdbasetcmdimport/ HTTP' <<<"$lines"); else big=$(grep -m1 '/cdbasetexportfiledownload/ HTTP' <<<"$lines"); fi
    local st=0 rl=0 bs=0 rt=0
    [[ -n $big ]] && read -r st rl bs rt _ <<<"$big"
    if [[ $KIND == import ]]; then
        [[ $st == 200 && $rl -ge $b && $bs == 15 ]] || { ok=0; why+=" upload log: $big"; }
        [[ $client == tool || $(cat "$W/logs/curl.body" 2>/dev/null) == '{"status":"ok"}' ]] || { ok=0; why+=" curl reply: $(head -c 100 "$W/logs/curl.body")"; }
    else
        [[ $st == 200 && $bs == "$b" ]] || { ok=0; why+=" download log: $big"; }
        if [[ -f $out && $(stat -c %s "$out") == "$b" ]]; then
            cmp -s "$out" "$src" || { ok=0; why+=" content differs"; }
        else
            ok=0; why+=" out size $(stat -c %s "$out" 2>/dev/null)"
        fi
    fi
    rm -f "$out"
    ((ok)) || echo "   FAIL $client $c $(numfmt --to=iec "$b") $label:$why" >&2
    awk -v pre="$b	$c	$client	$label	$t0	$t1" '{print pre "\t" $0}' <<<"$lines" >> "$RAWLOG"
    if [[ $label != warm* ]]; then
        local e m u s; read -r e m u s < <(tail -1 "$TF")
        printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$b" "$c" "$client" "$label" "$ok" \
            "$(awk -v a="$t0" -v z="$t1" 'BEGIN{printf "%.4f", z-a}')" "$e" "$m" "$u" "$s" \
            "$(awk -v d=$((p1-p0)) 'BEGIN{printf "%.2f", d/100}')" "$rt" "$rl" "$bs" "$(wc -l <<<"$lines")" "$t0" "$t1" >> "$RESULTS"
    fi
    return 0
}

# The curl side of the attachment cases: one config file for the whole set, a block per file ended by `next`, each
# block the tool's multipart request (cmd, the login token, file_path, the file as part "attach") and curl's own split
# of the request's time (-w: connect, TLS handshake done, request sent .. first reply byte, total).
curl_list() {  # $1 = set, $2 = scheme, $3 = port -> path of the list
    local list=$W/attach-$1-$2.curl
    if [[ ! -f $list ]]; then
        python3 - "$(attachdir "$1")" "$2" "$3" > "$list" <<'PY' || die "cannot write $list"
import os, sys
d, scheme, port = sys.argv[1:]
first = True
for sub in sorted(os.listdir(d)):
    for name in sorted(os.listdir(os.path.join(d, sub))):
        path = os.path.join(d, sub, name)
        if not first: print("next")  # between the blocks only: after the last one curl would look for another URL
        first = False
        print('url = "%s://127.0.0.1:%s/ts/teskr.exe/cdbasetcmdimportfileupload/"' % (scheme, port))
        print("http1.0\nsilent\nshow-error\noutput = /dev/null\ncookie = rssid=bench")
        if scheme == "https": print("insecure")
        print('form = "cmd=cdbasetcmdimportfileupload"\nform = "tok=1"')
        print('form = "file_path=%s/%s"\nform = "attach=@%s"' % (sub, name, path))
        print('write-out = "%{time_connect} %{time_appconnect} %{time_pretransfer} %{time_starttransfer} %{time_total} %{http_code}\\n"')
PY
    fi
    echo "$list"
}

# run_attach CLIENT SET CASE LABEL ; appends to ATTACH_RESULTS (unless LABEL is warm*) and RAWLOG (size field: "attach-SET")
run_attach() {
    local client=$1 spec=$2 c=$3 label=$4 scheme=${3##*-} port dir n fsize rc n0 p0 p1 t0 t1 ok=1 why="" lines want ups
    case $scheme in http) port=$P_HTTP;; https) port=$P_HTTPS;; *) die "unknown case $c";; esac
    dir=$(attachdir "$spec"); n=${spec%%x*}; fsize=$(numfmt --from=iec "${spec#*x}")
    case $client in
        curl) CMD=(curl -K "$(curl_list "$spec" "$scheme" "$port")"); want=$n;;
        tool) CMD=("$IMPORT" -conf "$W/$scheme.conf" "${KEYARGS[@]}" -f "$SMALL_CSV" -attach_dir "$dir"); want=$((n + 4));;
    esac
    n0=$(loglines); p0=$(peer_ticks)
    t0=$EPOCHREALTIME
    run_cmd "$client" -f -ttt -T
    t1=$EPOCHREALTIME
    wait_lines "$n0" "$want" || { ok=0; why+=" only $(( $(loglines) - n0 )) of $want requests logged"; }
    p1=$(peer_ticks)
    lines=$(newlines "$n0")
    ((rc == 0)) || { ok=0; why+=" exit $rc: $(head -c 300 "$W/logs/$client.stderr")"; }
    awk '$1 != 200 {bad = 1} END {exit bad}' <<<"$lines" || { ok=0; why+=" a request was not answered 200"; }
    ups=$(grep -c '/cdbasetcmdimportfileupload/ HTTP' <<<"$lines")
    ((ups == n)) || { ok=0; why+=" $ups uploads logged, not $n"; }
    awk -v s="$fsize" '/\/cdbasetcmdimportfileupload\/ HTTP/ && $2 < s {bad = 1} END {exit bad}' <<<"$lines" \
        || { ok=0; why+=" an upload shorter than its file"; }
    if [[ $client == tool ]]; then
        local seq; seq=$(action_of <<<"$lines" | grep -v '^cdbasetcmdimportfileupload$' | tr '\n' ' ')
        [[ $seq == "login cdbasetcmdimport cdbcmdimportprocexisted logout " ]] || { ok=0; why+=" sequence: $seq"; }
    elif [[ -z ${STRACE_OUT:-} ]]; then
        cp "$W/logs/curl.stdout" "$W/curlw-$spec-$c-$label.txt"
        awk '$6 != 200 {bad = 1} END {exit bad || NR == 0}' "$W/logs/curl.stdout" || { ok=0; why+=" curl -w: a reply not 200"; }
    fi
    ((ok)) || echo "   FAIL $client $c $spec $label:$why" >&2
    awk -v pre="attach-$spec	$c	$client	$label	$t0	$t1" '{print pre "\t" $0}' <<<"$lines" >> "$RAWLOG"
    if [[ $label != warm* && $label != strace ]]; then
        local e m u s; read -r e m u s < <(tail -1 "$TF")
        printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$spec" "$c" "$client" "$label" "$ok" \
            "$(awk -v a="$t0" -v z="$t1" 'BEGIN{printf "%.4f", z-a}')" "$m" "$u" "$s" \
            "$(awk -v d=$((p1-p0)) 'BEGIN{printf "%.2f", d/100}')" "$ups" "$t0" "$t1" >> "$ATTACH_RESULTS"
    fi
    return 0
}

steal_idle() { awk '/^cpu /{print $9, $5+$6, $2+$3+$4+$5+$6+$7+$8+$9}' /proc/stat; }
read -r ST0 ID0 TOT0 < <(steal_idle); sleep 1; read -r ST1 ID1 TOT1 < <(steal_idle)
BG_BUSY=$(awk -v i=$((ID1-ID0)) -v t=$((TOT1-TOT0)) 'BEGIN{printf "%.0f", (t > 0 ? 100 * (1 - i / t) : 0)}')
LOAD=$(cut -d' ' -f1-3 /proc/loadavg)
read -r ST0 ID0 TOT0 < <(steal_idle); T_START=$EPOCHREALTIME

# ---------------------------------------------------------------- small job (tool only): where a 10-row run's time goes
if ((SMALL_RUNS > 0)); then
    for c in import-http import-https export-http export-https; do
        log "small job $c"
        run_one tool 0 "$c" warm1 "$SMALL_CSV"
        for ((r = 1; r <= SMALL_RUNS; r++)); do run_one tool 0 "$c" "small$r" "$SMALL_CSV"; done
    done
fi

# ---------------------------------------------------------------- big transfers, interleaved curl, tool, curl, tool...
CLIENTS=(curl tool)
for b in "${BYTES[@]}"; do
    for c in $CASES; do
        log "$(numfmt --to=iec "$b") $c"
        for ((r = 1; r <= WARMUP; r++)); do for cl in "${CLIENTS[@]}"; do run_one "$cl" "$b" "$c" "warm$r"; done; done
        for ((r = 1; r <= RUNS; r++)); do for cl in "${CLIENTS[@]}"; do run_one "$cl" "$b" "$c" "$r"; done; done
    done
done

# ---------------------------------------------------------------- many attachments, interleaved curl, tool, curl, tool...
if [[ -n $ATTACH && -n $ATTACH_CASES ]]; then
    printf 'set\tcase\tclient\trun\tok\twall_s\tmaxrss_kib\tuser_s\tsys_s\tpeer_cpu_s\tnup\tt0\tt1\n' > "$ATTACH_RESULTS"
    for spec in $ATTACH; do
        for c in $ATTACH_CASES; do
            log "attachments $spec $c"
            for cl in "${CLIENTS[@]}"; do run_attach "$cl" "$spec" "$c" warm1; done
            for ((r = 1; r <= ATTACH_RUNS; r++)); do for cl in "${CLIENTS[@]}"; do run_attach "$cl" "$spec" "$c" "$r"; done; done
        done
    done
fi
T_END=$EPOCHREALTIME
read -r ST1 ID1 TOT1 < <(steal_idle)
if [[ -n $ATTACH && -n $ATTACH_CASES && -n $ATTACH_STRACE ]]; then
    for spec in $ATTACH_STRACE; do
        [[ " $ATTACH " == *" $spec "* ]] || continue
        for c in $ATTACH_CASES; do
            for cl in "${CLIENTS[@]}"; do
                log "strace attachments $spec $c $cl"
                STRACE_OUT=$W/strace-attach-$spec-$c-$cl.txt run_attach "$cl" "$spec" "$c" strace
            done
        done
    done
fi

# ---------------------------------------------------------------- strace -c -f, one run per case and client
if [[ -n $STRACE_B && -n $CASES ]]; then
    for c in $CASES; do
        for cl in "${CLIENTS[@]}"; do
            log "strace $(numfmt --to=iec "$STRACE_B") $c $cl"
            STRACE_OUT=$W/strace-$c-$cl.txt run_one "$cl" "$STRACE_B" "$c" "strace"
        done
    done
fi

# ---------------------------------------------------------------- report
echo
echo "HTTP/1.0 over 127.0.0.1, nginx $(nginx -v 2>&1 | sed 's/.*nginx\///'), $(curl --version | head -1 | cut -d' ' -f1-2), tools from $BIN"
echo "TLS as negotiated: $(awk -F'\t' '$3 == "tool" && $2 ~ /https/ {split($7, f, " "); print "tool " f[9]; exit}' "$RAWLOG"), $(awk -F'\t' '$3 == "curl" && $2 ~ /https/ {split($7, f, " "); print "curl " f[9]; exit}' "$RAWLOG")"
report "$RESULTS" "$RAWLOG"
awk -v s=$((ST1-ST0)) -v t=$((TOT1-TOT0)) -v bg="$BG_BUSY" -v la="$LOAD" -v d="$(awk -v a="$T_START" -v z="$T_END" 'BEGIN{print z-a}')" \
    'BEGIN{printf "\nnoise: machine busy %s%% in a 1 s idle probe before the runs, loadavg %s; CPU steal during the runs %.1f%%; runs took %.0f s\n", bg, la, (t > 0 ? 100 * s / t : 0), d}'

if [[ -n $STRACE_B && -n $CASES ]]; then
    mib=$(awk -v b="$STRACE_B" 'BEGIN{print b / 1048576}')
    echo; echo "strace -c -f, one run each at $(numfmt --to=iec "$STRACE_B") (counts are per process tree; 'per MiB' = calls / $mib):"
    for c in $CASES; do
        for cl in "${CLIENTS[@]}"; do
            f=$W/strace-$c-$cl.txt
            [[ -f $f ]] || continue
            awk -v c="$c" -v cl="$cl" -v mib="$mib" '
                # strace -c columns: % time, seconds, usecs/call, calls, [errors], syscall
                $1 ~ /^[0-9.]+$/ && (NF == 5 || NF == 6) && $NF != "total" { order[++k] = $NF; n[$NF] = $4; sec[$NF] = $2 }
                $NF == "total" { total = $4; tsec = $2 }
                END {
                    printf "  %-13s %-4s total %8d calls (%7.1f per MiB), %6.3f s in syscalls; top by calls:", c, cl, total, total / mib, tsec
                    for (i = 1; i <= k && i <= 8; i++) printf " %s %d", order[i], n[order[i]]
                    printf "\n"
                }' "$f"
        done
    done
    [[ $KEEP == 1 ]] && echo "  (full strace tables: $W/strace-*.txt)"
fi
if [[ -n $ATTACH && -n $ATTACH_CASES ]]; then
    attach_report "$ATTACH_RESULTS" "$RAWLOG" "$W"
    echo "attachment runs: $ATTACH_RESULTS"
fi
echo "raw results: $RESULTS, nginx lines per run: $RAWLOG"
