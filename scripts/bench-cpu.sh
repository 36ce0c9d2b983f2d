#!/usr/bin/env bash
# Where the time of one refresh goes: each tool of scripts/bench.sh run N times under
# `perf sched record` against its own loopback Dovecot, and per run the wall time, the client's
# CPU (every thread of its process tree) and the server's CPU (all Dovecot processes of the
# session: the login process, which also carries the TLS, the imap process, and the rest of
# Dovecot's share: master, auth, config, log, stats, anvil), with what else the machine ran.
#   scripts/bench-cpu.sh [-n RUNS] [BUILD_DIR]   (default 10 runs, build/default; needs perf)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
runs=10
if [ "${1:-}" = -n ]; then runs=$2; shift 2; fi
build=${1:-$root/build/default}
command -v perf >/dev/null || { echo "bench-cpu.sh: perf is missing (Debian package linux-perf)" >&2; exit 1; }
cmake --build "$build" --target varo-mail >/dev/null

source "$here/bench-env.sh"
export SSL_CERT_FILE=$base/certs/ca.pem
master=$(cat "$base/run/master.pid")
declare -A command=(
  [ours]="'$build/src/app/varo-mail' --engine-request '$base/request.json' >/dev/null"
  [imaplib]="/usr/bin/python3 '$base/imaplib_fetch.py' localhost $IMAPS_PORT '$user' '$pass' '$base/certs/ca.pem'"
  [mbsync]="rm -rf '$base/local' && mkdir -p '$base/local' && mbsync -q -c '$base/mbsyncrc' pull >/dev/null 2>&1"
)
echo "CPU of one refresh of the newest 50 of 1,000 over TLS, mean of $runs runs each (ms; load average $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores)"
echo "| tool | wall | client CPU | server CPU | of it: login process | imap process | rest of Dovecot | other work on the machine |"
echo "|---|---|---|---|---|---|---|---|"
for tool in ours imaplib mbsync; do
  eval "${command[$tool]}"  # warm-up
  perf sched record -a -o "$base/$tool.sched" -- bash -c "
    start=\$(date +%s%N)
    for i in \$(seq $runs); do ${command[$tool]}; done
    echo \$(( (\$(date +%s%N) - start) / 1000 )) > '$base/$tool.wall'" >/dev/null 2>&1
  perf sched timehist -i "$base/$tool.sched" -s 2>/dev/null | sed -n '/Runtime summary/,/Idle stats/p' |
    /usr/bin/python3 -c '
import re, sys
runs, master, tool, wall_file = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
rows = []
for line in sys.stdin:
    m = re.match(r"\s*(.+?)\[([-\d]+)(?:/(-?\d+))?\]\s+(-?\d+)\s+\d+\s+([\d.]+)", line)
    if m:
        comm, tid, pid, parent, ms = m.groups()
        rows.append((comm, tid, pid or tid, parent, float(ms)))
parent_of = {tid: parent for _, tid, _, parent, _ in rows}
perf = {tid for comm, tid, *_ in rows if comm == "perf"}
harness = {tid for comm, tid, _, parent, _ in rows if comm == "bash" and parent in perf}
def origin(task):
    for _ in range(32):
        if task == master: return "server"
        if task in harness: return "client"
        if task not in parent_of: return "other"
        task = parent_of[task]
    return "other"
cpu = {}
for comm, tid, pid, _, ms in rows:
    side = origin(pid)
    if side == "server": kind = comm if comm in ("imap-login", "imap") else "dovecot"
    elif side == "client": kind = "shell" if comm in ("bash", "rm", "mkdir", "seq", "date") else "client"
    else: kind = "other"
    cpu[kind] = cpu.get(kind, 0) + ms
c = lambda k: cpu.get(k, 0) / runs
wall = int(open(wall_file).read()) / 1000 / runs
server = c("imap-login") + c("imap") + c("dovecot")
figures = [wall, c("client"), server, c("imap-login"), c("imap"), c("dovecot"), c("other")]
print(f"| {tool} | " + " | ".join(f"{x:.1f}" for x in figures) + " |")
' "$runs" "$master" "$tool" "$base/$tool.wall"
done
