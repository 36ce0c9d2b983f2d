#!/usr/bin/env bash
# The refresh of the newest 50 messages (5–50 KB) of a 1,000-message INBOX timed inside one
# process (no process start, no JSON output), beside mbsync as a whole process: a figure for
# profiling the session alone. The comparison that counts, whole process beside whole process,
# is scripts/bench.sh.
#   scripts/bench-imap.sh [BUILD_DIR]   (default build/default; builds the imap_bench target)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=${1:-$root/build/default}
cmake --build "$build" --target imap_bench >/dev/null

source "$here/bench-env.sh"

SSL_CERT_FILE=$base/certs/ca.pem BENCH_IMAP_USER=$user BENCH_IMAP_PASS=$pass BENCH_IMAP_PORT=$IMAPS_PORT \
BENCH_MBSYNC_RC=$base/mbsyncrc BENCH_MBSYNC_LOCAL=$base/local \
  "$build/bench/imap_bench" --benchmark_format=json --benchmark_out="$base/result.json" >/dev/null
/usr/bin/python3 - "$base/result.json" <<'PY'
import json, sys
runs = {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("error_occurred"):
        sys.exit(f"{b['run_name']}: {b.get('error_message')}")
    if b.get("run_type") == "aggregate" and b.get("aggregate_name") == "median":
        runs[b["run_name"].split("/")[0]] = b["real_time"]
ours, reference = runs["BM_RefreshNewest50"], runs["BM_MbsyncOneShot"]
print(f"refresh of 50 (ours, inside one process): median {ours:.1f} ms")
print(f"mbsync one-shot pull of 50 (whole process): median {reference:.1f} ms")
PY
