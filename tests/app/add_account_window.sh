#!/usr/bin/env bash
# A first run typed into the real window in a virtual X server, against the loopback servers
# MAIL_TEST_ENV names (add_account_window.py says what it does).
#   add_account_window.sh BINARY
# Exits 77 (skipped) when a tool or the servers are missing, unless MAIL_TEST_REQUIRE=1.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
binary=${1:?usage: add_account_window.sh BINARY}
exec bash "$here/virtual_desktop.sh" add_account_window --needs xdotool:xdotool -- \
  /usr/bin/python3 "$here/add_account_window.py" "$binary" "{workdir}" "$here/../mail"
