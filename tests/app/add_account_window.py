#!/usr/bin/python3
"""A first run in the real window, driven as a person drives it: the pointer presses "Add account",
the address, password and servers are typed with the keyboard (xdotool), Save & verify is pressed,
and the account must be saved and its Inbox listed from the loopback Dovecot and Postfix. The
window is read over AT-SPI, as a screen reader reads it, to find where to press and what it shows.

Run inside an X server and a D-Bus session with the accessibility bus (virtual_desktop.sh does
that), with MAIL_TEST_ENV naming a started tests/mail environment:
    add_account_window.py BINARY WORKDIR MAIL_SCRIPTS_DIR
Exits 77 (skipped) without MAIL_TEST_ENV, unless MAIL_TEST_REQUIRE=1.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

import pyatspi

from atspi_support import WindowProblem as Failure, application_of, find, stop_window, text_of, wait_for

# Generous limits: they only stop a run that hangs.
APPEAR_SECONDS = 60
TYPING_SECONDS = 30
VERIFY_SECONDS = 120
SEEDED = 3


def fail(message):
    print("add_account_window: FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def run(*command):
    done = subprocess.run(list(command), capture_output=True, text=True, timeout=120)
    if done.returncode != 0:
        raise Failure("%s exited with %d: %s" % (" ".join(command), done.returncode, done.stderr.strip()))
    return done.stdout


def ports_of(base):
    ports = {}
    with open(os.path.join(base, "ports"), encoding="utf-8") as f:
        for line in f:
            name, _, value = line.strip().partition("=")
            if value:
                ports[name] = int(value)
    return ports


def add_user(base, scripts, workdir):
    """A fresh user with SEEDED messages in its Inbox; its address and password."""
    local = "window-%d" % os.getpid()
    user, password = local + "@example.test", local + "-pass"
    run("bash", os.path.join(scripts, "mail-env.sh"), "adduser", base, user, password)
    corpus = os.path.join(workdir, "corpus")
    run("/usr/bin/python3", os.path.join(scripts, "gen_corpus.py"), corpus, str(SEEDED))
    maildir = os.path.join(base, "mail", "example.test", local, "Maildir")
    run("/usr/bin/python3", os.path.join(scripts, "seed_maildir.py"), maildir, corpus)
    return user, password


def press(node):
    """A primary-button click at the middle of the node, where the window shows it."""
    box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    if box.width <= 0 or box.height <= 0:
        raise Failure("%r has no place on screen" % node.name)
    x, y = box.x + box.width // 2, box.y + box.height // 2
    run("xdotool", "mousemove", "--sync", str(x), str(y), "click", "1")


def dialog_of(app):
    return find(app, lambda n: n.getRoleName() == "dialog" and n.name == "Mail account setup")


def fields_of(dialog):
    """The sheet's inputs in their order, as (label, node); the two ports share their label."""
    return [(dialog.getChildAtIndex(i).name, dialog.getChildAtIndex(i))
            for i in range(dialog.childCount) if dialog.getChildAtIndex(i).getRoleName() == "text"]


def button(dialog, label):
    for i in range(dialog.childCount):
        child = dialog.getChildAtIndex(i)
        if child.getRoleName() == "push button" and child.name == label:
            return child
    return None


def settled(app):
    """The sheet while it neither looks the provider up nor verifies: Save & verify says so."""
    dialog = dialog_of(app)
    if dialog is None:
        return None
    save = button(dialog, "Save and verify")
    return dialog if save is not None and not save.description else None


def type_into(app, window, label, occurrence, text, secret=False):
    """Clicks the input, selects what it holds and types over it, as a person would."""
    def field():
        dialog = dialog_of(app)
        matching = [node for name, node in fields_of(dialog)] if dialog else []
        matching = [node for node in matching if node.name == label]
        return matching[occurrence] if len(matching) > occurrence else None

    press(wait_for("the input %r" % label, field, APPEAR_SECONDS, window))
    run("xdotool", "key", "--clearmodifiers", "ctrl+a")
    run("xdotool", "type", "--clearmodifiers", "--delay", "30", text)
    if not secret:
        wait_for("the input %r to hold %r" % (label, text), lambda: text_of(field()) == text, TYPING_SECONDS, window)


def inbox_rows(app):
    inbox = find(app, lambda n: n.getRoleName() == "list" and n.name == "Inbox messages")
    if inbox is None:
        return None
    return [inbox.getChildAtIndex(i).name for i in range(inbox.childCount)
            if inbox.getChildAtIndex(i).getRoleName() == "list item"]


def stored_accounts(profile):
    """The ids in the account list the window saved, however deep below the profile it lives."""
    for directory, _, files in os.walk(profile):
        if "accounts.json" in files:
            with open(os.path.join(directory, "accounts.json"), encoding="utf-8") as f:
                return [a.get("id") for a in json.load(f).get("accounts", [])]
    return []


def screenshot(name, directory=None):
    """The whole screen, kept outside the scratch directory so it survives the run."""
    if shutil.which("import") is None:
        return None
    path = os.path.join(directory or tempfile.gettempdir(), "add-account-window-%d-%s.png" % (os.getpid(), name))
    shot = subprocess.run(["import", "-window", "root", path], capture_output=True, timeout=60)
    return path if shot.returncode == 0 else None


def first_run(binary, workdir, base, scripts):
    ports = ports_of(base)
    user, password = add_user(base, scripts, workdir)
    profile = os.path.join(workdir, "profile")
    # A directory to keep pictures of the screen in while the run goes well, for a person to look at.
    shots = os.environ.get("MAIL_TEST_SCREENSHOTS")
    env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1",
               SSL_CERT_FILE=os.path.join(base, "certs", "ca.pem"),
               # Discovery stays on this machine: it finds nothing, quickly.
               VARO_MAIL_DISCOVERY_BASE="http://127.0.0.1:9")
    log = open(os.path.join(workdir, "window.log"), "w")
    window = subprocess.Popen([binary, "--config-dir", profile], env=env, stdout=log, stderr=subprocess.STDOUT)
    try:
        app = wait_for("the window on the accessibility bus", lambda: application_of(window.pid),
                       APPEAR_SECONDS, window)
        add = wait_for("the welcome screen's Add account",
                       lambda: find(app, lambda n: n.getRoleName() == "push button" and n.name == "Add account"),
                       APPEAR_SECONDS, window)
        press(add)
        wait_for("the setup sheet", lambda: dialog_of(app), APPEAR_SECONDS, window)

        # The address first: leaving it looks the provider up, which fills the servers it can.
        type_into(app, window, "Email", 0, user)
        type_into(app, window, "Display name", 0, "Window User")
        wait_for("the provider lookup to end", lambda: settled(app), VERIFY_SECONDS, window)
        type_into(app, window, "Username", 0, user)
        type_into(app, window, "Password", 0, password, secret=True)
        type_into(app, window, "IMAP host", 0, "localhost")
        type_into(app, window, "Port", 0, str(ports.get("IMAPS_PORT", 10993)))
        type_into(app, window, "SMTP host", 0, "localhost")
        type_into(app, window, "Port", 1, str(ports.get("SUBMISSION_PORT", 10587)))
        if shots:
            print("add_account_window: the typed sheet: %s" % screenshot("typed", shots))

        dialog = wait_for("Save & verify to be ready", lambda: settled(app), VERIFY_SECONDS, window)
        press(button(dialog, "Save and verify"))

        def listed():
            dialog = dialog_of(app)
            if dialog is not None:
                # A failure stays on the sheet's error line: stop at once and say it.
                errors = [dialog.getChildAtIndex(i).name for i in range(dialog.childCount)
                          if dialog.getChildAtIndex(i).getRoleName() == "label"]
                if errors and settled(app):
                    raise Failure("the sheet stayed open saying %r" % errors[-1])
                return None
            rows = inbox_rows(app)
            return rows if rows is not None and len(rows) == SEEDED else None

        try:
            rows = wait_for("the sheet to close and the Inbox to list %d messages" % SEEDED, listed,
                            VERIFY_SECONDS, window)
        except Failure:
            shot = screenshot("failed")
            if shot:
                print("add_account_window: the screen when it failed: " + shot, file=sys.stderr)
            raise
        if shots:
            print("add_account_window: the listed Inbox: %s" % screenshot("listed", shots))
        accounts = stored_accounts(profile)
        if accounts != [user]:
            raise Failure("the saved account list holds %r, expected [%r]" % (accounts, user))
        if find(app, lambda n: n.getRoleName() == "table cell" and n.name == user) is None:
            raise Failure("the folder drawer does not show the account %r" % user)
        print("add_account_window: typed into the real window, %s was verified, saved and its Inbox "
              "lists %d messages" % (user, len(rows)))
    finally:
        stop_window(window, log, "add_account_window: the window")


def main():
    if len(sys.argv) != 4:
        fail("usage: add_account_window.py BINARY WORKDIR MAIL_SCRIPTS_DIR")
    binary, workdir, scripts = sys.argv[1:4]
    base = os.environ.get("MAIL_TEST_ENV")
    if not base:
        if os.environ.get("MAIL_TEST_REQUIRE") == "1":
            fail("MAIL_TEST_REQUIRE=1 but MAIL_TEST_ENV is not set")
        print("add_account_window: SKIPPED: MAIL_TEST_ENV is not set (tests/mail/mail-env.sh)", file=sys.stderr)
        sys.exit(77)
    try:
        first_run(binary, workdir, base, scripts)
    except Failure as problem:
        fail(str(problem))


if __name__ == "__main__":
    main()
