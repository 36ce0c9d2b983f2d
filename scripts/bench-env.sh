# Sourced by the benchmark scripts (with `root` set): loopback mail servers on their own ports,
# so a test environment running at the same time is left alone, a 1,000-message INBOX (5–50 KB
# each) for perf@example.test, and the three tools' refreshes of its newest 50: our engine
# request ($base/request.json), python3 imaplib ($base/imaplib_fetch.py, failing unless all 50
# came) and an mbsync configuration. Sets `base`, `user` and `pass`; everything goes when the
# script exits.
export IMAP_PORT=${IMAP_PORT:-40143} IMAPS_PORT=${IMAPS_PORT:-40993} SMTPS_PORT=${SMTPS_PORT:-40465}
export SUBMISSION_PORT=${SUBMISSION_PORT:-40587} OAUTH_PORT=${OAUTH_PORT:-48080}
base=$(mktemp -d)
trap '"$root/tests/mail/mail-env.sh" stop "$base" >/dev/null 2>&1; rm -rf "$base"' EXIT
"$root/tests/mail/mail-env.sh" setup "$base" >/dev/null
"$root/tests/mail/mail-env.sh" start "$base" >/dev/null
user=perf@example.test pass=perf-pass
"$root/tests/mail/mail-env.sh" adduser "$base" "$user" "$pass" >/dev/null
/usr/bin/python3 "$root/tests/mail/gen_corpus.py" "$base/corpus" 1000 >/dev/null
/usr/bin/python3 "$root/tests/mail/seed_maildir.py" "$base/mail/example.test/perf/Maildir" "$base/corpus" >/dev/null

# Without FSync mbsync does not wait for the disk after each message: its figure then measures
# the transfer rather than how busy the disk is, which would only flatter ours.
cat > "$base/mbsyncrc" <<RC
FSync no

IMAPAccount perf
# isync checks DNS names only in certificates
Host localhost
Port $IMAPS_PORT
User $user
Pass $pass
SSLType IMAPS
CertificateFile $base/certs/ca.pem
AuthMechs LOGIN

IMAPStore remote
Account perf

MaildirStore local
Path $base/local/
Inbox $base/local/INBOX

Channel pull
Far :remote:
Near :local:
Patterns INBOX
Sync Pull
Create Near
Expunge None
MaxMessages 50
ExpireUnread yes
SyncState *
RC

cat > "$base/request.json" <<JSON
{"request": "RefreshFolder", "role": "inbox",
 "account": {"display_name": "Perf", "email": "$user", "imap_host": "localhost", "imap_port": $IMAPS_PORT,
             "imap_tls": true, "smtp_host": "localhost", "smtp_port": $SMTPS_PORT, "smtp_tls": true,
             "username": "", "auth": "Password", "password": "$pass"}}
JSON

cat > "$base/imaplib_fetch.py" <<'PY'
import imaplib, ssl, sys
host, port, user, password, cafile = sys.argv[1:6]
imap = imaplib.IMAP4_SSL(host, int(port), ssl_context=ssl.create_default_context(cafile=cafile))
imap.login(user, password)
imap.select("INBOX")
uids = sorted({int(u) for u in imap.uid("SEARCH", "ALL")[1][0].split()})[-50:]
typ, data = imap.uid("FETCH", ",".join(map(str, uids)), "(UID FLAGS INTERNALDATE BODY.PEEK[])")
bodies = [part for part in data if isinstance(part, tuple)]
imap.logout()
sys.exit(0 if typ == "OK" and len(bodies) == len(uids) else 1)
PY
