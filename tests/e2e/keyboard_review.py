#!/usr/bin/python3
"""A review by keyboard alone, read through the screen readers' tree.

Runs beside the real ombrel_gui on the same X display and the same D-Bus
session (the console started with QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1). Keys
go in with xdotool; what has the keyboard, and the names a screen reader
hears, come from the AT-SPI tree. Arguments: the previous month's scope
label ("2025-02-01 to 2025-02-28") and the name of a storyline card of that
month. Prints one line per step; exits 1 at the first step that fails.
"""
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib

MAIN = "Ombrel Audit - Compliance Suite"


def fail(text):
    print("FAIL: " + text, flush=True)
    sys.exit(1)


def step(text):
    print("step: " + text, flush=True)


def wait(predicate, what, timeout=20.0, quiet=False):
    end = time.time() + timeout
    while time.time() < end:
        try:
            found = predicate()
            if found:
                return found
        except Exception:  # the tree changes while it is read
            pass
        time.sleep(0.25)
    if quiet:
        return None
    fail("timed out waiting for " + what)


def console():
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.name in ("ombrel_gui", "Ombrel Audit"):
            return app
    return None


def applications():
    return [app.name for app in pyatspi.Registry.getDesktop(0) if app is not None]


def walk(node, depth=0, closed=()):
    """Every object below node; tables are not entered (their cells are many),
    nor the roles in closed."""
    if node is None or depth > 40:
        return
    yield node
    if node.getRole() in (pyatspi.ROLE_TABLE, pyatspi.ROLE_TREE_TABLE) + tuple(closed):
        return
    for child in node:
        yield from walk(child, depth + 1, closed)


def objects(closed=()):
    app = console()
    return list(walk(app, 0, closed)) if app is not None else []


def named(name, role=None):
    for o in objects():
        if o.name == name and (role is None or o.getRole() == role):
            return o
    return None


# The object that gained the keyboard last, as the console announced it, and
# how many announcements came.
last_focus = []
announced = [0]


def on_focus(event):
    if event.detail1 == 1:
        last_focus[:] = [event.source]
        announced[0] += 1


def settle(before, timeout=3.0):
    """Waits for an announcement after `before`, then until none follows for a moment."""
    end = time.time() + timeout
    while announced[0] == before and time.time() < end:
        pump()
        time.sleep(0.05)
    quiet_since, seen = time.time(), announced[0]
    while time.time() - quiet_since < 0.5 and time.time() < end + 1.0:
        pump()
        if announced[0] != seen:
            quiet_since, seen = time.time(), announced[0]
        time.sleep(0.05)


def pump():
    context = GLib.MainContext.default()
    while context.pending():
        context.iteration(False)


def focused():
    pump()
    if last_focus:
        return last_focus[0]
    # Before the first announcement: the tree's focused object. A selector's
    # list keeps its focused item after it closes: not entered.
    for o in objects(closed=(pyatspi.ROLE_COMBO_BOX,)):
        state = o.getState()
        if state.contains(pyatspi.STATE_FOCUSED) and state.contains(pyatspi.STATE_SHOWING):
            return o
    return None


def frame(title):
    app = console()
    if app is None:
        return None
    for child in app:
        if child is not None and child.name == title and child.getState().contains(pyatspi.STATE_SHOWING):
            return child
    return None


def keys(window_title, *names):
    """Gives the X window of that title the input focus and types the keys."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^" + window_title + "$"],
                           capture_output=True, text=True)
    ids = found.stdout.split()
    if not ids:
        fail("no window titled " + window_title)
    subprocess.run(["xdotool", "windowfocus", "--sync", ids[0]], check=True)
    time.sleep(0.3)
    subprocess.run(["xdotool", "key", "--delay", "150", *names], check=True)
    time.sleep(0.8)


def describe(o):
    try:
        return "nothing" if o is None else "%s %r" % (o.getRoleName(), o.name)
    except Exception:
        return "an object that is gone"


def focus_is(what, test):
    o = wait(lambda: (lambda f: f if f is not None and test(f) else None)(focused()), what, quiet=True)
    if o is None:
        fail("the keyboard is not on %s but on %s" % (what, describe(focused())))
    step("focus on %s (%s, %r)" % (what, o.getRoleName(), o.name))
    return o


def holds(test, o):
    """test(o), false when o is gone (a closed popup's object)."""
    try:
        return o is not None and bool(test(o))
    except Exception:
        return False


def tab_until(what, test, limit=15, key="Tab"):
    for _ in range(limit):
        f = focused()
        if holds(test, f):
            step("focus on %s (%s, %r)" % (what, f.getRoleName(), f.name))
            return f
        before = announced[0]
        keys(MAIN, key)
        settle(before)
        print("  %s: %s" % (key, describe(focused())), flush=True)
    fail("%s never reached %s; the keyboard is on %s" % (key, what, describe(focused())))


def main():
    scope_label, card_name = sys.argv[1], sys.argv[2]
    if not wait(lambda: frame(MAIN), "the main window in the accessibility tree", 30, quiet=True):
        fail("the main window is not in the accessibility tree; applications there: %r" % applications())
    # Only now: the console learns of listeners from the registry's signal,
    # which it misses while it is still connecting to the bus.
    pyatspi.Registry.registerEventListener(on_focus, "object:state-changed:focused")
    step("the console is in the tree")

    # The names a screen reader hears.
    expected = [
        ("Storyline", pyatspi.ROLE_PAGE_TAB),
        ("Generate Audit Report", pyatspi.ROLE_PAGE_TAB),
        ("Event Review", pyatspi.ROLE_TABLE),
        ("Users", pyatspi.ROLE_TABLE),
        ("Log Archive", pyatspi.ROLE_TABLE),
        ("Find in storyline", None),
        ("Search events", None),
        ("Days of the scope", None),
        ("Auditor Notes (Manual Review)", None),
        ("Report Notes", None),
        ("Fix Now: System Integrity: Audit Service", pyatspi.ROLE_PUSH_BUTTON),
        ("Open User Guide (PDF)", pyatspi.ROLE_PUSH_BUTTON),
    ]
    for name, role in expected:
        if not wait(lambda: named(name, role), "an object named %r" % name, quiet=True):
            seen = sorted({"%s %r" % (o.getRoleName(), o.name) for o in objects() if o.name})
            fail("no %s named %r; named objects: %s" % (pyatspi.Role(role) if role else "object", name, seen))
        step("named: " + name)
    combo = wait(lambda: next((o for o in objects() if o.getRole() == pyatspi.ROLE_COMBO_BOX
                               and o.description.startswith("Audit Scope")), None), "the scope selector")
    step("the scope selector: %r, %r" % (combo.name, combo.description))

    # The header by keyboard: back from the tabs to the guide button and the scope selector.
    focus_is("the tab bar", lambda f: f.getRole() in (pyatspi.ROLE_PAGE_TAB_LIST, pyatspi.ROLE_PAGE_TAB))
    keys(MAIN, "shift+Tab")
    focus_is("the guide button", lambda f: f.name == "Open User Guide (PDF)")
    keys(MAIN, "shift+Tab")
    focus_is("the scope selector", lambda f: f.getRole() == pyatspi.ROLE_COMBO_BOX)
    # Open its list, three down to "Previous Month", Enter.
    keys(MAIN, "alt+Down")
    time.sleep(0.5)
    subprocess.run(["xdotool", "key", "--delay", "200", "Down", "Down", "Down", "Return"], check=True)
    wait(lambda: named(scope_label), "the scope label " + scope_label)
    step("scope chosen: " + scope_label)

    # To the storyline's days, and Enter on the first: its first card has the keyboard.
    keys(MAIN, "ctrl+f")
    focus_is("the find box", lambda f: f.name == "Find in storyline")
    tab_until("the day list", lambda f: f.name == "Days of the scope" or
              (f.getRole() == pyatspi.ROLE_LIST_ITEM and f.parent is not None and f.parent.name == "Days of the scope"))
    keys(MAIN, "Home", "Return")
    card = focus_is("the card " + card_name, lambda f: f.name == card_name)
    keys(MAIN, "Return")
    wait(lambda: frame("Event Details"), "the item's popup")
    step("Enter opened the item")
    keys("Event Details", "Escape")
    wait(lambda: frame("Event Details") is None, "the popup to close")
    step("Escape closed it")

    # Event Review: seven pages on with Ctrl+Tab, Ctrl+F to its search, Tab
    # to the table, its first row, Enter.
    keys(MAIN, *(["ctrl+Tab"] * 7))
    keys(MAIN, "ctrl+f")
    focus_is("the Event Review search", lambda f: f.name == "Search events")
    tab_until("the Event Review table", lambda f: f.name == "Event Review" and f.getRole() == pyatspi.ROLE_TABLE)
    keys(MAIN, "ctrl+Home", "Return")
    wait(lambda: frame("Event Details"), "the row's popup")
    step("Enter opened the row")
    keys("Event Details", "Escape")
    wait(lambda: frame("Event Details") is None, "the row's popup to close")
    step("Escape closed it")
    print("OK", flush=True)


if __name__ == "__main__":
    main()
