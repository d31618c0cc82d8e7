#!/usr/bin/env python3
"""What the soak reads off the terminal's screenshots (binary PPM) and off
its evidence lines.

  soak-check.py moved <before ppm> <after ppm> <x> <y> <w> <h> <least pixels>
    Whether at least that many pixels of the rectangle changed colour by
    more than a faint anti-aliasing step: a pane's forming candle and price
    line move with every trade, a pane whose data stopped keeps them still.
    Prints the count; exits 0 when it is reached.

  soak-check.py status <ppm> <x> <y> <w> <h>
    The colour of the connection status dot, the largest blob of one of the
    dot's colours in the rectangle (the chart toolbar): prints "live"
    (#089981), "reconnecting" (#F7525F) or "other"; exits 0 for live.

  soak-check.py snapshots <log> <from byte> <since> <now> <slack seconds>
    Every "TORVELANE_LIVE_SNAPSHOT" line of the program's standard error
    after that byte, written between the Unix times <since> (when the log
    was that long) and <now>: its newest bar must open within one bar of the
    market clock (the wall clock at speed 1) when it was written, give or
    take <slack> seconds, and never after it. Prints the byte where the log
    ends, the count of lines read and the first stale one; exits 1 when one
    is stale.

  soak-check.py destroy <window id>
    Destroys the window as another X client of the display: a client of its
    own, through libX11, as a window manager or a stray tool would."""
import ctypes
import importlib.util
import json
import os
import sys

# The screenshot reading and the colour rules are the screen checks' own.
_spec = importlib.util.spec_from_file_location(
    "screen_check", os.path.join(os.path.dirname(os.path.abspath(__file__)), "screen-check.py"))
_screen = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(_screen)
read_ppm, clipped, near, STEP = _screen.read_ppm, _screen.clipped, _screen.near, _screen.STEP

LIVE = (0x08, 0x99, 0x81)
RECONNECTING = (0xF7, 0x52, 0x5F)


def moved(before, after, x, y, w, h, least):
    width, height, a = read_ppm(before)
    other = read_ppm(after)
    if (width, height) != other[:2]:
        sys.exit(f"{before} and {after} differ in size")
    b = other[2]
    x0, y0, x1, y1 = clipped(x, y, w, h, width, height)
    count = 0
    for row in range(y0, y1):
        start, end = (row * width + x0) * 3, (row * width + x1) * 3
        line_a, line_b = a[start:end], b[start:end]
        if line_a == line_b:
            continue
        for i in range(0, end - start, 3):
            if (abs(line_a[i] - line_b[i]) > STEP or abs(line_a[i + 1] - line_b[i + 1]) > STEP
                    or abs(line_a[i + 2] - line_b[i + 2]) > STEP):
                count += 1
    print(f"soak-check: {count} pixels of {x},{y} {w}x{h} moved")
    return 0 if count >= least else 1


def status(path, x, y, w, h):
    width, height, pixels = read_ppm(path)
    x0, y0, x1, y1 = clipped(x, y, w, h, width, height)
    counts = {"live": 0, "reconnecting": 0}
    for row in range(y0, y1):
        for column in range(x0, x1):
            i = (row * width + column) * 3
            pixel = pixels[i:i + 3]
            if near(pixel, LIVE):
                counts["live"] += 1
            elif near(pixel, RECONNECTING):
                counts["reconnecting"] += 1
    # The dot is a few pixels across; anything smaller is anti-aliasing.
    shown = max(counts, key=counts.get)
    state = shown if counts[shown] >= 12 else "other"
    print(state)
    return 0 if state == "live" else 1


def snapshots(log, start, since, now, slack):
    with open(log, "rb") as f:
        f.seek(start)
        text = f.read()
    # Only whole lines; the rest is read next time.
    whole = text[:text.rfind(b"\n") + 1]
    marker = b"TORVELANE_LIVE_SNAPSHOT "
    read = 0
    # The last snapshot of each series is what its pane shows: stored bars
    # nobody kept current are handed over and, in the same turn, replaced by
    # the history that brings them up to date.
    last = {}
    for line in whole.splitlines():
        at = line.find(marker)
        if at < 0:
            continue
        record = json.loads(line[at + len(marker):])
        interval = record.get("interval_nanos")
        if not interval or not record.get("bar_count"):
            continue
        read += 1
        last[(record.get("instrument"), interval)] = record
    stale = None
    for record in last.values():
        newest = record["last_timestamp"] / 1e9
        bar = record["interval_nanos"] / 1e9
        # When the line was written the forming bar had opened at most one
        # bar before; a newest bar older than two bars is behind the market.
        if (since - newest > 2 * bar + slack or newest > now + bar + slack) and stale is None:
            stale = (f"newest bar of {record.get('instrument')} opens at {newest:.0f}, {since - newest:.0f} s "
                     f"before the line could be written, bar {bar:.0f} s")
    print(start + len(whole), read, stale or "-")
    return 1 if stale else 0


def destroy(window):
    xlib = ctypes.CDLL("libX11.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XDestroyWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    xlib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = xlib.XOpenDisplay(None)
    if not display:
        sys.exit("soak-check: the display cannot be opened")
    xlib.XDestroyWindow(display, window)
    xlib.XSync(display, 0)
    xlib.XCloseDisplay(display)
    return 0


def main():
    args = sys.argv[1:]
    if len(args) == 8 and args[0] == "moved":
        sys.exit(moved(args[1], args[2], *[int(v) for v in args[3:8]]))
    if len(args) == 6 and args[0] == "status":
        sys.exit(status(args[1], *[int(v) for v in args[2:6]]))
    if len(args) == 6 and args[0] == "snapshots":
        sys.exit(snapshots(args[1], int(args[2]), float(args[3]), float(args[4]), float(args[5])))
    if len(args) == 2 and args[0] == "destroy":
        sys.exit(destroy(int(args[1], 0)))
    sys.exit(__doc__)


if __name__ == "__main__":
    main()
