#!/usr/bin/env bash
# Starts the real window in a virtual X server with its own D-Bus session and accessibility bus,
# and has atspi_walk.py read it as a screen reader would.
#   atspi_walk.sh BINARY [SCENE...]
# Exits 77 (skipped) when a tool is missing, unless MAIL_TEST_REQUIRE=1, where that fails.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
binary=${1:?usage: atspi_walk.sh BINARY [SCENE...]}
shift
python=/usr/bin/python3
bus_launcher=/usr/libexec/at-spi-bus-launcher

missing=()
command -v xvfb-run >/dev/null || missing+=("xvfb-run (xvfb)")
command -v xauth >/dev/null || missing+=("xauth")
command -v dbus-run-session >/dev/null || missing+=("dbus-run-session (dbus-daemon)")
[ -x "$bus_launcher" ] || missing+=("$bus_launcher (at-spi2-core)")
if [ ! -x "$python" ] || ! "$python" -c 'import pyatspi' 2>/dev/null; then
  missing+=("pyatspi for $python (python3-pyatspi)")
fi
if [ ${#missing[@]} -gt 0 ]; then
  message="the AT-SPI walk needs: ${missing[*]} (scripts/setup.sh installs them)"
  if [ "${MAIL_TEST_REQUIRE:-0}" = 1 ]; then
    echo "atspi_walk: FAIL: $message" >&2
    exit 1
  fi
  echo "atspi_walk: SKIPPED: $message" >&2
  exit 77
fi

workdir=$(mktemp -d)
trap 'rm -rf "$workdir"' EXIT
# The window keeps its files away from the user's own.
export XDG_CONFIG_HOME="$workdir/config" XDG_DATA_HOME="$workdir/data" XDG_CACHE_HOME="$workdir/cache"
export XDG_RUNTIME_DIR="$workdir/runtime"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

# Inside the session: the accessibility bus first, then the walk; the bus goes with the session.
inner='
"$0" --launch-immediately >"$4/bus-launcher.log" 2>&1 &
launcher=$!
trap "kill $launcher 2>/dev/null || true" EXIT
"$@"
'
status=0
timeout --kill-after=10 600 xvfb-run -a -s "-screen 0 1600x1000x24" \
  dbus-run-session -- bash -c "$inner" "$bus_launcher" "$python" "$here/atspi_walk.py" "$binary" "$workdir" "$@" ||
  status=$?
if [ "$status" -ne 0 ]; then
  [ "$status" -eq 124 ] && echo "atspi_walk: FAIL: the walk did not finish within 600 s" >&2
  for log in "$workdir"/*.log; do
    [ -s "$log" ] && { echo "--- $log" >&2; tail -n 30 "$log" >&2; }
  done
  exit 1
fi
