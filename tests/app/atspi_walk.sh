#!/usr/bin/env bash
# Starts the real window in a virtual X server with its own D-Bus session and accessibility bus,
# and has atspi_walk.py read it as a screen reader would.
#   atspi_walk.sh BINARY [SCENE...]
# Exits 77 (skipped) when a tool is missing, unless MAIL_TEST_REQUIRE=1, where that fails.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
binary=${1:?usage: atspi_walk.sh BINARY [SCENE...]}
shift
exec bash "$here/virtual_desktop.sh" atspi_walk -- /usr/bin/python3 "$here/atspi_walk.py" "$binary" "{workdir}" "$@"
