#!/usr/bin/env python3
"""scripted_imap_peer.py CERT KEY SCENARIO LOG - an IMAP server on 127.0.0.1 that misbehaves on
purpose, for what a real server will not do. Prints its port on the first line of standard output,
serves one connection, appends every command line it receives to LOG. Implicit TLS, except the
scenarios that start in the clear (starttls-*, no-starttls).

Scenarios:
  stall         goes silent in the middle of the SELECT response
  drop-literal  closes the connection in the middle of a FETCH literal
  malformed     answers SELECT with broken data
  huge-literal  announces a 10 GB literal
  no-move       a server without MOVE and UIDPLUS
  trickle       answers SELECT one byte at a time, never silent for long, never done
  flood         answers SELECT with "* 1 EXISTS" lines until the client goes
  long-line     answers SELECT with one line that never ends, in 100-byte pieces
  unasked       10,000 messages; every FETCH answers all of them, the asked ones twice
  oddities      UID 3 is 100 MB by RFC822.SIZE; UID 2 has a malformed INTERNALDATE
  starttls-inject   offers STARTTLS and writes a fake LOGIN refusal in the clear right after
                    its OK, then serves the rest over TLS
  starttls-preauth  greets with PREAUTH in the clear
  starttls-clear    accepts STARTTLS, then goes on in the clear instead of the handshake
  no-starttls       greets in the clear without capabilities and does not offer STARTTLS
  drop-login    closes the connection when LOGIN arrives
  odd-names     lists mailbox names with bytes that are not UTF-8, NUL and escape sequences
  list-refused  answers LIST with NO; the usual mailbox names work
  list-drop     closes the connection when LIST arrives
  flags-first   every FETCH answer for a UID is preceded by an unsolicited flag update for it
  logout-cuts   ends the connection without answering a body FETCH when more input (a pipelined
                LOGOUT) came with it, as a server may drop what it still had queued once a
                session logs out
  silent-logout never answers LOGOUT and keeps the connection open until the client goes
  store-refused answers the first UID STORE with NO, every later one with OK
  store-drop    closes the connection when the first UID STORE arrives, then serves the client's
                next connection, where every UID STORE succeeds"""
import select
import socket
import ssl
import sys
import time

cert, key, scenario, log_path = sys.argv[1:5]
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
listener = socket.socket()
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", 0))
listener.listen(1)
print(listener.getsockname()[1], flush=True)
listener.settimeout(30)
raw, _ = listener.accept()
cleartext = scenario.startswith("starttls-") or scenario == "no-starttls"
conn = raw if cleartext else context.wrap_socket(raw, server_side=True)
# Unbuffered for logout-cuts, so that input sent after a command stays unread where it can be seen.
reader = conn.makefile("rb", buffering=0 if scenario == "logout-cuts" else -1)


class ClientGone(Exception):
    pass


def linger():
    """Stays silent until the client gives up and closes (or 30 s pass)."""
    conn.settimeout(30)
    try:
        while conn.recv(4096):
            pass
    except OSError:
        pass


def send(text):
    try:
        conn.sendall(text.encode() if isinstance(text, str) else text)
    except OSError as e:
        raise ClientGone() from e


def send_until_gone(pieces, pause=0.0):
    """Sends each piece of the iterable until the client closes the connection (or 120 s pass)."""
    end = time.monotonic() + 120
    try:
        for piece in pieces:
            send(piece)
            if pause:
                time.sleep(pause)
            if time.monotonic() > end:
                return
    except ClientGone:
        pass


def forever(piece):
    while True:
        yield piece


UNASKED_COUNT = 10000
FILLER = ("x" * 76 + "\r\n") * 128  # about 10 KB


def message(uid, subject, date="Tue, 02 Jan 2024 10:00:00 +0000"):
    return (f"From: peer@example.test\r\nTo: you@example.test\r\nSubject: {subject}\r\nDate: {date}\r\n"
            f"Message-ID: <{uid}@peer.test>\r\n\r\nbody of {uid}\r\n").encode()


def fetch_answer(number, uid, body, date='"01-Feb-2024 10:00:00 +0000"'):
    return (f"* {number} FETCH (UID {uid} FLAGS () INTERNALDATE {date} BODY[] {{{len(body)}}}\r\n").encode() + body + b")\r\n"


def answer_fetch(tag, line):
    sizes = "RFC822.SIZE" in line.upper()
    if scenario == "unasked":
        asked = {int(u) for u in line.split()[3].split(",")}
        if sizes:
            send("".join(f"* {u} FETCH (UID {u} RFC822.SIZE 12000)\r\n" for u in range(1, UNASKED_COUNT + 1)))
        else:
            for u in range(1, UNASKED_COUNT + 1):
                send(fetch_answer(u, u, message(u, "first") + FILLER.encode()))
            for u in sorted(asked):
                send(fetch_answer(u, u, message(u, "repeated")))
            send("* 5 FETCH (FLAGS (\\Seen))\r\n")
        send(f"{tag} OK Fetch completed\r\n")
        return
    if scenario == "oddities":
        if sizes:
            send("* 3 FETCH (UID 3 RFC822.SIZE 104857600)\r\n* 2 FETCH (UID 2 RFC822.SIZE 400)\r\n"
                 "* 1 FETCH (UID 1 RFC822.SIZE 400)\r\n")
        else:
            if "3" in line.split()[3].split(","):
                send("* 3 FETCH (UID 3 BODY[] {104857600}\r\n")
                linger()
                raise ClientGone()
            send(fetch_answer(2, 2, message(2, "odd date"), '"99-Foo-2024 25:61:00 +0000"'))
            send(fetch_answer(1, 1, message(1, "good date")))
        send(f"{tag} OK Fetch completed\r\n")
        return
    if scenario == "flags-first":
        for u in (int(u) for u in line.split()[3].split(",")):
            send(f"* {u} FETCH (UID {u} FLAGS (\\Seen))\r\n")
            send(f"* {u} FETCH (UID {u} RFC822.SIZE 400)\r\n" if sizes else fetch_answer(u, u, message(u, "flagged first")))
        send(f"{tag} OK Fetch completed\r\n")
        return
    if scenario == "logout-cuts":
        asked = [int(u) for u in line.split()[3].split(",")]
        if sizes:
            send("".join(f"* {u} FETCH (UID {u} RFC822.SIZE 400)\r\n" for u in asked))
        else:
            time.sleep(0.2)  # whatever the client sent with the FETCH is here by now
            if conn.pending() or select.select([conn], [], [], 0)[0]:
                raise ClientGone()
            for u in asked:
                send(fetch_answer(u, u, message(u, "whole")))
        send(f"{tag} OK Fetch completed\r\n")
        return
    if scenario == "silent-logout":
        for u in (int(u) for u in line.split()[3].split(",")):
            send(f"* {u} FETCH (UID {u} RFC822.SIZE 400)\r\n" if sizes else fetch_answer(u, u, message(u, "plain")))
        send(f"{tag} OK Fetch completed\r\n")
        return
    if scenario == "drop-literal":
        send("* 1 FETCH (UID 3 BODY[] {5000}\r\nFrom: a@b\r\nSubject: cut")
        time.sleep(0.2)
        raise ClientGone()
    if scenario == "huge-literal":
        send("* 1 FETCH (UID 3 BODY[] {10000000000}\r\n")
        linger()
        raise ClientGone()
    send(f"{tag} OK Fetch completed\r\n")


def answer_select(tag):
    if scenario == "stall":
        send("* 3 EXISTS\r\n* OK [UIDVALIDITY 1")
        linger()
        raise ClientGone()
    if scenario == "malformed":
        send("* 1 FETCH (UID x)\r\n")
        return
    if scenario == "trickle":
        send_until_gone(forever(b"x"), pause=0.25)
        raise ClientGone()
    if scenario == "flood":
        send_until_gone(forever(b"* 1 EXISTS\r\n" * 10000))
        raise ClientGone()
    if scenario == "long-line":
        send("* OK ")
        send_until_gone(forever(b"y" * 100))
        raise ClientGone()
    send(f"* 3 EXISTS\r\n{tag} OK [READ-WRITE] Select completed\r\n")


def answer_search(tag):
    if scenario == "unasked":
        send("* SEARCH " + " ".join(str(u) for u in range(1, UNASKED_COUNT + 1)) + f"\r\n{tag} OK Search completed\r\n")
    else:
        send(f"* SEARCH 1 2 3\r\n{tag} OK Search completed\r\n")


if scenario == "starttls-preauth":
    send("* PREAUTH [CAPABILITY IMAP4rev1 STARTTLS] logged in already\r\n")
elif scenario == "no-starttls":
    send("* OK scripted peer ready\r\n")
elif cleartext:
    send("* OK [CAPABILITY IMAP4rev1 STARTTLS LOGINDISABLED] scripted peer ready\r\n")
else:
    send("* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] scripted peer ready\r\n")
stores = 0
with open(log_path, "a") as log:
    try:
        while True:
            line = reader.readline()
            if not line:
                break
            text = line.decode(errors="replace").rstrip("\r\n")
            log.write(text + "\n")
            log.flush()
            tag, _, rest = text.partition(" ")
            verb = rest.upper()
            if verb.startswith("CAPABILITY"):
                send(f"* CAPABILITY IMAP4rev1 AUTH=PLAIN\r\n{tag} OK Capability completed\r\n")
            elif verb.startswith("STARTTLS") and scenario == "starttls-inject":
                # The fake refusal rides in the same packet as the OK, as an attacker on the path
                # would put it; a client that kept it would read it as its LOGIN answer.
                following = f"a{int(tag[1:]) + 1}" if tag[1:].isdigit() else "a2"
                send(f"{tag} OK Begin TLS negotiation now\r\n{following} NO [ALERT] injected before TLS\r\n")
                conn = context.wrap_socket(raw, server_side=True)
                reader = conn.makefile("rb")
            elif verb.startswith("STARTTLS") and scenario == "starttls-clear":
                send(f"{tag} OK Begin TLS negotiation now\r\n")
                conn.recv(4096)  # the client's hello, answered in the clear
                send("* OK still in the clear\r\n")
                linger()
                break
            elif verb.startswith("LOGIN"):
                if scenario == "drop-login":
                    break
                send(f"{tag} OK [CAPABILITY IMAP4rev1] Logged in\r\n")
            elif verb.startswith("LIST") and scenario == "odd-names":
                send(b'* LIST (\\HasNoChildren) "/" "bad\xff\xfe"\r\n'
                     b'* LIST (\\HasNoChildren) "/" {9}\r\nnul\x00\x1b[31m\r\n'
                     b'* LIST (\\HasNoChildren \\Trash) "/" "Papierkorb &- M&APw-ll"\r\n'
                     b'* LIST () "/" INBOX\r\n' + f"{tag} OK List completed\r\n".encode())
            elif verb.startswith("LIST") and scenario == "list-refused":
                send(f"{tag} NO LIST not allowed here\r\n")
            elif verb.startswith("LIST") and scenario == "list-drop":
                break
            elif verb.startswith("LIST"):
                send(f"* LIST () \"/\" INBOX\r\n{tag} OK List completed\r\n")
            elif verb.startswith("SELECT"):
                answer_select(tag)
            elif verb.startswith("UID SEARCH"):
                answer_search(tag)
            elif verb.startswith("UID FETCH") and "HEADER.FIELDS" in verb:
                # Only UID 3 carries exactly the id the client asks about; UID 2's merely contains it.
                for uid, header in ((3, "Message-ID: <m@x>"), (2, "Message-ID: <xm@x>")):
                    data = header + "\r\n\r\n"
                    send(f"* {uid} FETCH (UID {uid} BODY[HEADER.FIELDS (MESSAGE-ID)] {{{len(data)}}}\r\n{data})\r\n")
                send(f"{tag} OK Fetch completed\r\n")
            elif verb.startswith("UID FETCH"):
                answer_fetch(tag, text)
            elif verb.startswith("UID STORE"):
                stores += 1
                if scenario == "store-drop" and stores == 1:
                    conn.shutdown(socket.SHUT_RDWR)
                    reader.close()
                    conn.close()
                    raw, _ = listener.accept()
                    conn = context.wrap_socket(raw, server_side=True)
                    reader = conn.makefile("rb")
                    send("* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] scripted peer ready\r\n")
                elif scenario == "store-refused" and stores == 1:
                    send(f"{tag} NO Store refused\r\n")
                else:
                    send(f"{tag} OK Store completed\r\n")
            elif verb.startswith("UID MOVE") or verb.startswith("UID EXPUNGE"):
                send(f"{tag} BAD Error in IMAP command UID: Unknown command\r\n")
            elif verb.startswith("LOGOUT") and scenario == "silent-logout":
                continue
            elif verb.startswith("LOGOUT"):
                send(f"* BYE Logging out\r\n{tag} OK Logout completed\r\n")
                break
            else:
                send(f"{tag} BAD Unknown command\r\n")
    except (ClientGone, OSError):
        pass
try:
    conn.close()
except OSError:
    pass
