#!/usr/bin/env bash
# Installs, builds and runs every test, the end-to-end tests against real servers included.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
bash "$here/build.sh" default
cd "$root"
# Loopback mail servers for the end-to-end tests, in a fresh directory each run. They must start:
# a run whose end-to-end tests skipped for want of servers would pass without testing them, so
# MAIL_TEST_REQUIRE=1 turns a missing environment into failures as well.
MAIL_TEST_ENV=$(mktemp -d)
export MAIL_TEST_ENV MAIL_TEST_REQUIRE=1
trap 'tests/mail/mail-env.sh stop "$MAIL_TEST_ENV" >/dev/null 2>&1 || true; rm -rf "$MAIL_TEST_ENV"' EXIT
servers_failed() {
  echo "scripts/test.sh: the loopback mail servers did not start: $1" >&2
  tail -n 20 "$MAIL_TEST_ENV"/log/* 2>/dev/null >&2 || true
  exit 1
}
command -v dovecot >/dev/null || servers_failed "dovecot is not installed (scripts/setup.sh installs it)"
tests/mail/mail-env.sh setup "$MAIL_TEST_ENV" >/dev/null || servers_failed "setup failed"
tests/mail/mail-env.sh start "$MAIL_TEST_ENV" >/dev/null || servers_failed "start failed"
# As root the environment includes Postfix for the SMTP tests; without root they cannot have it.
if [ "$(id -u)" = 0 ] && [ ! -f "$MAIL_TEST_ENV/postfix/main.cf" ]; then
  servers_failed "Postfix was not set up (is it installed?)"
fi
ctest --preset default -j2 --timeout 600
