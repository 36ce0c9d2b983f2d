"""What the real-window tests share: finding the window on the accessibility bus, waiting for
it to show something, and reading its nodes as a screen reader does."""

import subprocess
import sys
import time

import pyatspi


class WindowProblem(Exception):
    """The window showed something the test did not expect, or ended: the test stops at once."""


def application_of(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:
            continue
    return None


def wait_for(what, probe, seconds, window):
    """Polls probe until it gives something. Any error but a WindowProblem counts as not yet:
    the application may still be joining the bus, or the tree changing under the query."""
    deadline = time.monotonic() + seconds
    last_problem = None
    while True:
        try:
            found = probe()
        except WindowProblem:
            raise
        except Exception as problem:
            found, last_problem = None, problem
        if found:
            return found
        if window.poll() is not None:
            raise WindowProblem("the window ended (exit status %s) while waiting for %s" % (window.returncode, what))
        if time.monotonic() > deadline:
            raise WindowProblem("gave up after %d s waiting for %s%s"
                                % (seconds, what, "; last: %s" % last_problem if last_problem else ""))
        time.sleep(0.2)


def nodes(node):
    yield node
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            yield from nodes(child)


def find(node, predicate):
    for each in nodes(node):
        if predicate(each):
            return each
    return None


def text_of(node):
    try:
        text = node.queryText()
    except NotImplementedError:
        return None
    return text.getText(0, -1)


def stop_window(window, log, what):
    """Ends the window and closes its log; a window that had ended badly shows the log's tail."""
    window.terminate()
    try:
        window.wait(timeout=20)
    except subprocess.TimeoutExpired:
        window.kill()
        window.wait()
    log.close()
    if window.returncode not in (0, -15):
        print("%s ended with %s; its log:" % (what, window.returncode), file=sys.stderr)
        with open(log.name, encoding="utf-8", errors="replace") as f:
            sys.stderr.write(f.read()[-4000:])
