#!/usr/bin/env bash
# The performance table in one command: sets up loopback mail servers on their own ports, seeds a
# 1,000-message INBOX (5–50 KB each), then times whole processes side by side, interleaved round
# by round so that drift in the machine's speed hits every tool alike:
#   ours     varo-mail --engine-request refreshing the newest 50 over TLS, parsing and JSON included
#   imaplib  python3 imaplib fetching the same 50 (login, select, search, fetch, logout)
#   mbsync   isync's one-shot pull of the same 50 into an empty Maildir
# and prints medians and the medians of the paired ratios, then the parse benchmark's figures and
# the start-up rows (scripts/bench-startup.sh).
#   scripts/bench.sh [-n ROUNDS] [-b BEFORE_DIR] [-R] [BUILD_DIR]
#     default 15 rounds, build/default; builds what it runs. -b times a second copy of the programs
#     (varo-mail and its siblings, say an earlier build copied aside) in the same rounds, for a
#     before-and-after in the same conditions; -R prints the refresh table alone.
# Ports come from IMAP_PORT, IMAPS_PORT, … when set, else 40143, 40993, …
# scripts/bench-cpu.sh splits the same refresh into the client's and the server's CPU.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
rounds=15
before=""
refresh_only=0
while [ $# -gt 0 ]; do
  case $1 in
    -n) rounds=$2; shift 2 ;;
    -b) before=$(cd "$2" && pwd); shift 2 ;;
    -R) refresh_only=1; shift ;;
    *) break ;;
  esac
done
build=${1:-$root/build/default}
for tool in mbsync /usr/bin/python3; do
  command -v "$tool" >/dev/null || { echo "bench.sh: $tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done
cmake --build "$build" --target varo-mail mail_bench >/dev/null

source "$here/bench-env.sh"
export SSL_CERT_FILE=$base/certs/ca.pem

ours() { "$build/src/app/varo-mail" --engine-request "$base/request.json" >"$base/ours.out"; }
before() { "$before/varo-mail" --engine-request "$base/request.json" >"$base/before.out"; }
imaplib() { /usr/bin/python3 "$base/imaplib_fetch.py" localhost "$IMAPS_PORT" "$user" "$pass" "$base/certs/ca.pem"; }
mbsync_pull() { mbsync -q -c "$base/mbsyncrc" pull >/dev/null 2>&1; }
reset_local() { rm -rf "$base/local" && mkdir -p "$base/local"; }

# One run of a tool, its wall time in microseconds appended to its file.
timed() {
  local name=$1
  shift
  [ "$name" = mbsync ] && reset_local
  local start end
  start=$(date +%s%N)
  "$@" || { echo "bench.sh: $name failed" >&2; exit 1; }
  end=$(date +%s%N)
  echo $(((end - start) / 1000)) >>"$base/$name.times"
}

# A warm-up of each, and a check that each really fetched the 50.
ours && imaplib && reset_local && mbsync_pull
if [ -n "$before" ]; then before; fi
for out in "$base/ours.out" ${before:+"$base/before.out"}; do
python3 - "$out" <<'PY'
import json, sys
events = [json.loads(line) for line in open(sys.argv[1])]
synced = [e for e in events if e["event"] == "FolderSynced"]
if not synced or len(synced[0]["messages"]) != 50:
    sys.exit("bench.sh: the refresh did not bring 50 messages: %s" % [e.get("message", e["event"]) for e in events])
PY
done
[ "$(ls "$base/local/INBOX/new" "$base/local/INBOX/cur" 2>/dev/null | grep -c .)" -ge 50 ] ||
  { echo "bench.sh: mbsync did not pull 50 messages" >&2; exit 1; }

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
# Each round runs the three in a rotated order, so none always runs first after another.
for ((i = 0; i < rounds; i++)); do
  case $((i % 3)) in
    0) timed ours ours; timed imaplib imaplib; timed mbsync mbsync_pull ;;
    1) timed imaplib imaplib; timed mbsync mbsync_pull; timed ours ours ;;
    2) timed mbsync mbsync_pull; timed ours ours; timed imaplib imaplib ;;
  esac
  if [ -n "$before" ]; then timed before before; fi
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

python3 - "$base" "$rounds" "$load_before" "$load_after" "$(nproc)" "$before" <<'PY'
import statistics, sys
base, rounds, before, after, cores, before_dir = sys.argv[1:7]
tools = ("ours", "imaplib", "mbsync") + (("before",) if before_dir else ())
t = {n: [int(x) / 1000 for x in open(f"{base}/{n}.times")] for n in tools}
med = {n: statistics.median(v) for n, v in t.items()}
def ratio(a, b): return statistics.median(x / y for x, y in zip(t[a], t[b]))
print(f"Refresh of the newest 50 of 1,000 over TLS, whole processes, {rounds} interleaved rounds")
print(f"(load average before {before}, after {after}; {cores} cores)")
print(f"| what | median ms | min ms | max ms |")
print(f"|---|---|---|---|")
labels = {"ours": "varo-mail --engine-request (parse + JSON)", "imaplib": "python3 imaplib", "mbsync": "mbsync one-shot pull",
          "before": f"the same from {before_dir}"}
for n in tools:
    print(f"| {labels[n]} | {med[n]:.1f} | {min(t[n]):.1f} | {max(t[n]):.1f} |")
print(f"paired ratio ours/mbsync: {ratio('ours', 'mbsync'):.2f} (goal at most 0.75)")
print(f"paired ratio ours/imaplib: {ratio('ours', 'imaplib'):.2f} (goal at most 1.00)")
if before_dir:
    print(f"paired ratio before/mbsync: {ratio('before', 'mbsync'):.2f}; ours/before: {ratio('ours', 'before'):.2f}")
PY
[ "$refresh_only" = 1 ] && exit 0

echo
echo "Parsing into MailMessage beside GMime's own parse alone (Google Benchmark, this process):"
# Repetitions of the two interleaved at random, so that a busy spell does not fall on one alone.
"$build/bench/mail_bench" --benchmark_filter='BM_(ParseMessage|GMimeConstructOnly)_' --benchmark_repetitions=9 \
  --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true --benchmark_format=json --benchmark_out="$base/parse.json" >/dev/null
python3 - "$base/parse.json" <<'PY'
import json, sys
medians = {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("error_occurred"):
        sys.exit(f"{b['run_name']}: {b.get('error_message')}")
    if b.get("aggregate_name") == "median":
        kind, _, case = b["run_name"].removeprefix("BM_").partition("_")
        medians.setdefault(case, {})[kind] = b["real_time"] * {"ns": 1e-3, "us": 1, "ms": 1e3}[b["time_unit"]]
print("| message | parse_message µs | GMime alone µs | throughput vs GMime alone |")
print("|---|---|---|---|")
for case, m in medians.items():
    ours, gmime = m.get("ParseMessage"), m.get("GMimeConstructOnly")
    if ours and gmime:
        print(f"| {case} | {ours:.1f} | {gmime:.1f} | {gmime / ours:.2f}× (goal at least 0.80×) |")
PY

echo
bash "$here/bench-startup.sh" "$build"
