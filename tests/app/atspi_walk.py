#!/usr/bin/python3
"""Walks the real window's accessibility tree over AT-SPI, as a screen reader would, and compares
it with the tree the program dumps for the same scene; then activates a message row over AT-SPI
and checks that the row becomes the selected one.

Run inside an X server and a D-Bus session with the accessibility bus (atspi_walk.sh does that):
    atspi_walk.py BINARY WORKDIR [SCENE...]
"""
import json
import os
import subprocess
import sys

import pyatspi

from atspi_support import WindowProblem as Mismatch, application_of, find, stop_window, text_of, wait_for

# Generous limits: they only stop a run that hangs.
APPEAR_SECONDS = 60
ACTION_SECONDS = 30
ATTACHMENT_ROW = "ci-bot:"

# How the tree's roles reach AT-SPI through Qt.
ROLES = {
    "application": "panel",  # the tree's root, inside the window's frame
    "dialog": "dialog",
    "group": "panel",
    "toolbar": "tool bar",
    "list": "list",
    "list_item": "list item",
    "tree": "tree",
    "tree_item": "table cell",
    "menu": "popup menu",
    "menu_item": "menu item",
    "button": "push button",
    "text": "label",
    "text_input": "text",
    "check_box": "check box",
    "switch": "check box",
    "combo_box": "combo box",
    "link": "link",
    "image": "image",
    "progress_indicator": "progress bar",
    "document": "document frame",
    "article": "section",
}


def fail(message):
    print("atspi_walk: FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def where(path):
    return " > ".join(path) if path else "(root)"


def states_of(node):
    return set(node.getState().getStates())


def action_names(node):
    try:
        action = node.queryAction()
    except NotImplementedError:
        return []
    return [action.getName(i) for i in range(action.nActions)]


def compare(expected, node, path, problems, origin):
    """Appends to problems every difference between a dumped node and its AT-SPI node; origin is
    the window's top-left corner on the screen."""
    here = path + ["%s %r" % (expected["role"], expected["label"])]
    role = node.getRoleName()
    want_role = ROLES.get(expected["role"])
    if role != want_role:
        problems.append("%s: role %r over AT-SPI, expected %r" % (where(here), role, want_role))
    if node.name != expected["label"]:
        problems.append("%s: name %r over AT-SPI" % (where(here), node.name))
    if (node.description or "") != expected.get("description", ""):
        problems.append("%s: description %r over AT-SPI, expected %r"
                        % (where(here), node.description, expected.get("description", "")))
    value = text_of(node)
    if value != expected.get("value"):
        problems.append("%s: text %r over AT-SPI, expected %r" % (where(here), value, expected.get("value")))

    states = states_of(node)
    for flag, on_state, present_state in (("selected", pyatspi.STATE_SELECTED, pyatspi.STATE_SELECTABLE),
                                          ("expanded", pyatspi.STATE_EXPANDED, pyatspi.STATE_EXPANDABLE)):
        if (present_state in states) != (flag in expected):
            problems.append("%s: %s is %s over AT-SPI" % (where(here), pyatspi.stateToString(present_state),
                                                          present_state in states))
        if (on_state in states) != bool(expected.get(flag, False)):
            problems.append("%s: %s is %s over AT-SPI, expected %s"
                            % (where(here), flag, on_state in states, expected.get(flag, False)))
    if (pyatspi.STATE_ENABLED not in states) != bool(expected.get("disabled", False)):
        problems.append("%s: enabled is %s over AT-SPI" % (where(here), pyatspi.STATE_ENABLED in states))

    if "bounds" in expected:
        x0, y0, x1, y1 = expected["bounds"]
        # Screen extents less the window's corner: Qt measures "window" extents from the nearest
        # node it takes for a window, and a dialog root is one.
        box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        got = (box.x - origin[0], box.y - origin[1], box.width, box.height)
        want = (int(x0), int(y0), int(x1 - x0), int(y1 - y0))
        if any(abs(a - b) > 1 for a, b in zip(got, want)):
            problems.append("%s: extents %r in the window over AT-SPI, expected %r" % (where(here), got, want))

    actions = action_names(node)
    if "key" in expected:
        if not actions or actions[0] != "Press":
            problems.append("%s: default action %r, expected Press" % (where(here), actions[:1]))
        if ("expanded" in expected) != ("Toggle" in actions):
            problems.append("%s: actions %r" % (where(here), actions))
    elif actions:
        problems.append("%s: actions %r on a node without a key" % (where(here), actions))

    children = expected.get("children", [])
    if node.childCount != len(children):
        problems.append("%s: %d children over AT-SPI, expected %d" % (where(here), node.childCount, len(children)))
        return
    for i, child in enumerate(children):
        compare(child, node.getChildAtIndex(i), here, problems, origin)


def root_of(app):
    """The tree's root: the application's one frame holds it as its only child."""
    if app.childCount != 1:
        raise LookupError("the application has %d children over AT-SPI, expected one frame" % app.childCount)
    frame = app.getChildAtIndex(0)
    if frame.getRoleName() != "frame":
        raise LookupError("the application's child is a %r, expected a frame" % frame.getRoleName())
    if frame.childCount != 1:
        raise LookupError("the frame has %d children, expected the tree's root alone" % frame.childCount)
    return frame, frame.getChildAtIndex(0)


def dump(binary, workdir, scene):
    path = os.path.join(workdir, "tree-%s.json" % scene)
    run = subprocess.run([binary, "--headless", "--scene", scene, "--dump-accessibility", path],
                         capture_output=True, text=True, timeout=120)
    if run.returncode != 0:
        fail("--dump-accessibility of %s exited with %d: %s" % (scene, run.returncode, run.stderr))
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def activate_a_row(root, window):
    """Presses an unselected row over AT-SPI: it becomes the selected row and the reader shows it."""
    rows = find(root, lambda n: n.getRoleName() == "list")
    if rows is None:
        raise Mismatch("no message list over AT-SPI")
    unselected = [rows.getChildAtIndex(i) for i in range(rows.childCount)
                  if rows.getChildAtIndex(i).getRoleName() == "list item"
                  and pyatspi.STATE_SELECTED not in states_of(rows.getChildAtIndex(i))]
    if not unselected:
        raise Mismatch("no unselected row to activate")
    # The sample build failure carries a log that is listed but not downloaded.
    with_attachment = [row for row in unselected if row.name.startswith(ATTACHMENT_ROW)]
    target = (with_attachment or unselected)[0]
    label = target.name
    action = target.queryAction()
    if not action.doAction(0):
        raise Mismatch("the row %r refused its default action" % label)

    def selected_now():
        try:
            target.clearCache()
        except Exception:
            pass
        return pyatspi.STATE_SELECTED in states_of(target)

    wait_for("the activated row %r to become selected" % label, selected_now, ACTION_SECONDS, window)
    subject = label.split(": ", 1)[1]
    selected_rows = [rows.getChildAtIndex(i).name for i in range(rows.childCount)
                     if pyatspi.STATE_SELECTED in states_of(rows.getChildAtIndex(i))]
    if selected_rows != [label]:
        raise Mismatch("selected rows after the action: %r, expected only %r" % (selected_rows, label))
    document = find(root, lambda n: n.getRoleName() == "document frame")
    if document is None or document.name != "Reading: " + subject:
        raise Mismatch("the reader shows %r after the action, expected %r"
                       % (document.name if document else None, "Reading: " + subject))
    saves = [document.getChildAtIndex(i) for i in range(document.childCount)
             if document.getChildAtIndex(i).name.startswith("Save attachment ")]
    if with_attachment and not saves:
        raise Mismatch("the reader of %r offers no attachment to save" % label)
    for save in saves:
        disabled = pyatspi.STATE_ENABLED not in states_of(save)
        explained = save.description == "Download this attachment before saving it"
        if disabled != explained:
            raise Mismatch("%r: disabled %s with the description %r" % (save.name, disabled, save.description))


def collapse_an_account(root, window):
    """Toggles an expanded account over AT-SPI: it collapses and its folders go."""
    tree = find(root, lambda n: n.getRoleName() == "tree")
    if tree is None or tree.childCount == 0:
        raise Mismatch("no folder tree with accounts over AT-SPI")
    account = tree.getChildAtIndex(tree.childCount - 1)
    if pyatspi.STATE_EXPANDED not in states_of(account) or account.childCount == 0:
        raise Mismatch("the account %r is not expanded with its folders" % account.name)
    names = action_names(account)
    if "Toggle" not in names:
        raise Mismatch("the account %r offers %r, no Toggle" % (account.name, names))
    account.queryAction().doAction(names.index("Toggle"))

    def collapsed_now():
        try:
            account.clearCache()
        except Exception:
            pass
        return pyatspi.STATE_EXPANDED not in states_of(account) and account.childCount == 0

    wait_for("the account %r to collapse" % account.name, collapsed_now, ACTION_SECONDS, window)


def check_scene(binary, workdir, scene, activate):
    expected = dump(binary, workdir, scene)
    env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1")
    log = open(os.path.join(workdir, "window-%s.log" % scene), "w")
    window = subprocess.Popen([binary, "--scene", scene], env=env, stdout=log, stderr=subprocess.STDOUT)
    try:
        app = wait_for("the window of scene %s on the accessibility bus" % scene,
                       lambda: application_of(window.pid), APPEAR_SECONDS, window)
        frame, root = wait_for("the frame of scene %s to hold the tree" % scene, lambda: root_of(app),
                               APPEAR_SECONDS, window)
        if frame.name != expected["label"]:
            raise Mismatch("the frame is named %r, expected %r" % (frame.name, expected["label"]))
        problems = []
        corner = frame.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        compare(expected, root, [], problems, (corner.x, corner.y))
        if problems:
            raise Mismatch("scene %s differs from its dump:\n  " % scene + "\n  ".join(problems[:40]))
        if activate:
            activate_a_row(root, window)
            collapse_an_account(root, window)
        print("atspi_walk: scene %s matches its dump%s"
              % (scene, "; a row activates and an account collapses" if activate else ""))
    finally:
        stop_window(window, log, "atspi_walk: the window of scene %s" % scene)


def main():
    if len(sys.argv) < 3:
        fail("usage: atspi_walk.py BINARY WORKDIR [SCENE...]")
    binary, workdir = sys.argv[1], sys.argv[2]
    scenes = sys.argv[3:] or ["wide"]
    try:
        for scene in scenes:
            check_scene(binary, workdir, scene, activate=scene == "wide")
    except Mismatch as problem:
        fail(str(problem))


if __name__ == "__main__":
    main()
