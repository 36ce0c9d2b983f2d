#!/usr/bin/env bash
# The start-up rows of the performance table: reopening a 100,000-message replica document from
# its snapshot (and with 1,000 changes since), in one process, and start-up to the first frame as
# whole processes, the same profile with a 100,000-message replica beside an empty one.
#   scripts/bench-startup.sh [BUILD_DIR]   (default build/default; builds what it runs)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build/default}
cmake --build "$build" --target mail_bench varo-mail varo-mail-window varo-mail-engine >/dev/null
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
"$build/bench/mail_bench" --benchmark_filter='BM_ReopenFile/100000/1/|BM_StartupToFirstFrame' \
  --benchmark_repetitions=5 --benchmark_report_aggregates_only=true --benchmark_format=json \
  --benchmark_out="$out/startup.json" >/dev/null
python3 - "$out/startup.json" "$(cut -d' ' -f1-3 /proc/loadavg)" <<'PY'
import json, sys
rows = json.load(open(sys.argv[1]))["benchmarks"]
for b in rows:
    if b.get("error_occurred"):
        sys.exit(f"{b['run_name']}: {b.get('error_message')}")
med = {b["run_name"]: b for b in rows if b.get("aggregate_name") == "median"}
print(f"Start-up at 100,000 messages (medians; load average after {sys.argv[2]})")
print("| what | measured | goal |")
print("|---|---|---|")
for name, b in med.items():
    if name.startswith("BM_ReopenFile"):
        changes = name.rsplit("/", 1)[1]
        print(f"| reopening the replica document, snapshot + {changes} changes since | {b['real_time']:.1f} ms | under 50 ms |")
for name, b in med.items():
    if name.startswith("BM_StartupToFirstFrame"):
        print(f"| start-up to the first frame, empty replica (whole process) | {b['empty_ms']:.0f} ms | |")
        print(f"| start-up to the first frame, 100,000-message replica | {b['full_ms']:.0f} ms "
              f"({b['ratio']:.2f}× empty, paired) | at most 2× empty |")
PY
