#!/usr/bin/env bash
# Runs a command in a virtual X server of its own, with its own D-Bus session and accessibility
# bus, so a test can drive and read the real window as a user and a screen reader would.
#   virtual_desktop.sh NAME [--needs COMMAND:PACKAGE]... -- PROGRAM [ARG...]
# An argument "{workdir}" is replaced by a scratch directory that is removed afterwards; the
# *.log files left in it are shown when the program fails. Exits 77 (skipped) when a tool is
# missing, unless MAIL_TEST_REQUIRE=1, where that fails.
set -euo pipefail
name=${1:?usage: virtual_desktop.sh NAME [--needs COMMAND:PACKAGE]... -- PROGRAM [ARG...]}
shift
python=/usr/bin/python3
bus_launcher=/usr/libexec/at-spi-bus-launcher

missing=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  [ "$1" = "--needs" ] || { echo "$name: unknown option $1" >&2; exit 2; }
  command -v "${2%%:*}" >/dev/null || missing+=("${2%%:*} (${2#*:})")
  shift 2
done
[ "${1:-}" = "--" ] && shift
[ $# -gt 0 ] || { echo "$name: no program to run" >&2; exit 2; }
command -v Xvfb >/dev/null || missing+=("Xvfb (xvfb)")
command -v dbus-run-session >/dev/null || missing+=("dbus-run-session (dbus-daemon)")
[ -x "$bus_launcher" ] || missing+=("$bus_launcher (at-spi2-core)")
if [ ! -x "$python" ] || ! "$python" -c 'import pyatspi' 2>/dev/null; then
  missing+=("pyatspi for $python (python3-pyatspi)")
fi
if [ ${#missing[@]} -gt 0 ]; then
  message="$name needs: ${missing[*]} (scripts/setup.sh installs them)"
  if [ "${MAIL_TEST_REQUIRE:-0}" = 1 ]; then
    echo "$name: FAIL: $message" >&2
    exit 1
  fi
  echo "$name: SKIPPED: $message" >&2
  exit 77
fi

workdir=$(mktemp -d)
xvfb_pid=
cleanup() {
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$workdir"
}
trap cleanup EXIT
show_logs() {
  for log in "$workdir"/*.log; do
    [ -s "$log" ] && { echo "--- $log" >&2; tail -n 30 "$log" >&2; }
  done
  return 0
}

# A display of our own: the X server takes a display's lock file atomically and ends when
# another server holds it, so each run tries numbers until a server of its own holds one and
# listens on it. It must not reset when its first client (the accessibility bus, which marks
# the root window) leaves: the window would meet a server that is restarting.
start_xvfb() {
  local number=$1
  Xvfb ":$number" -screen 0 1600x1000x24 -nolisten tcp -noreset >"$workdir/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 600); do
    if [ -S "/tmp/.X11-unix/X$number" ] &&
       [ "$(tr -dc '0-9' 2>/dev/null <"/tmp/.X$number-lock")" = "$xvfb_pid" ]; then
      DISPLAY=":$number"
      return 0
    fi
    kill -0 "$xvfb_pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
started=0
first=$((200 + RANDOM % 400))
for number in $(seq "$first" "$((first + 40))"); do
  [ -e "/tmp/.X$number-lock" ] && continue
  if start_xvfb "$number"; then
    started=1
    break
  fi
  { kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; } || true
  xvfb_pid=
done
if [ "$started" != 1 ]; then
  echo "$name: FAIL: no virtual X server could be started" >&2
  show_logs
  exit 1
fi
export DISPLAY
# The window keeps its files away from the user's own.
export XDG_CONFIG_HOME="$workdir/config" XDG_DATA_HOME="$workdir/data" XDG_CACHE_HOME="$workdir/cache"
export XDG_RUNTIME_DIR="$workdir/runtime"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

args=()
for arg in "$@"; do
  if [ "$arg" = "{workdir}" ]; then args+=("$workdir"); else args+=("$arg"); fi
done

# Inside the session: the accessibility bus first, then the program; the bus goes with the session.
inner='
"$0" --launch-immediately >"$1/bus-launcher.log" 2>&1 &
launcher=$!
trap "kill $launcher 2>/dev/null || true" EXIT
shift
"$@"
'
status=0
timeout --kill-after=10 600 dbus-run-session -- bash -c "$inner" "$bus_launcher" "$workdir" "${args[@]}" || status=$?
if [ "$status" -ne 0 ]; then
  [ "$status" -eq 124 ] && echo "$name: FAIL: it did not finish within 600 s" >&2
  show_logs
  # A skip inside the session is still a skip.
  [ "$status" -eq 77 ] && exit 77
  exit 1
fi
