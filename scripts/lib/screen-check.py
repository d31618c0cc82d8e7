#!/usr/bin/env python3
"""Reads a screenshot of the terminal (binary PPM) as a user would look at it.

  screen-check.py bars <ppm> <top rows to skip> <least candles>
    Counts the candles a chart pane shows: runs of adjacent pixel columns
    below the window's chrome that hold a vertical stretch of the chart's up
    (#089981) or down (#F7525F) colour, as a candle's body or wick does. Text
    in those colours (the legend's values, a toolbar icon) is short and sits
    in the top rows, which are left out; a pane that shows "Loading" or no
    data has no such columns at all. Exits 0 when there are at least that
    many candles, some up and some down.

  screen-check.py button <ppm> <RRGGBB>
    Prints "x y", the centre of the largest wide block of rows holding that
    colour (a filled button; the square brand mark does not count), or
    exits 1 when there is none.

  screen-check.py change <before ppm> <after ppm> <x> <y> <w> <h> <least> <most>
    The share of the pixels in that rectangle whose colour differs between
    the two screenshots by more than a faint anti-aliasing step, printed;
    exits 0 when it lies between <least> and <most> (fractions of 1). A menu
    that opened changes most of its rectangle; the same view drawn again
    changes next to nothing.

  screen-check.py gone <baseline ppm> <open ppm> <after ppm> <x> <y> <w> <h> <least>
    Whether what opened in that rectangle is gone again: of the pixels that
    differ between the baseline and the screenshot that showed the menu or
    panel (the pixels it drew), the share that no longer shows them, printed;
    exits 0 when it is at least <least>. A menu drawn in colours close to
    the chart's changes few of its pixels, but a closed one takes away all of
    them; one still open changes only a row's highlight.

  screen-check.py written <ppm> <x> <y> <w> <h> <least>
    Whether the rectangle holds writing: the share of its pixels whose colour
    differs from the rectangle's most common one (its background) by more
    than a faint anti-aliasing step, printed; exits 0 when it is at least
    <least>. A line of text covers a few percent of its box; an empty box of
    one fill covers none.

  screen-check.py marks <ppm> <x> <y> <w> <h> <gap>
    The separate things drawn side by side in the rectangle: runs of
    columns holding a pixel that differs from the rectangle's most common
    colour (its background), runs closer than <gap> columns joined. Prints
    one "left right" pair a line, in window columns; exits 1 when there is
    none. Controls laid out apart are separate marks; controls drawn over
    each other are one.

  screen-check.py colour <ppm> <x> <y>
    Prints the pixel's colour as RRGGBB.

  screen-check.py covered <before ppm> <after ppm> <x> <y> <w> <h>
    Whether a panel now hides the candles that the rectangle showed: exits 0
    when at least 0.2 % of its pixels were in a candle colour before and at
    most a quarter of those (and 0.1 % at most) are after. A live chart moves under a dark menu as much as the
    menu changes it; the candles it hides do not."""
import sys

UP = (0x08, 0x99, 0x81)
DOWN = (0xF7, 0x52, 0x5F)
TOLERANCE = 10
# A colour step larger than anti-aliasing makes between two drawings of one picture.
STEP = 6
# A body or wick is at least this tall; a glyph's stroke in small text is not.
MIN_STRETCH = 6


def read_ppm(path):
    data = open(path, "rb").read()
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            at = data.index(b"\n", at) + 1
            continue
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    if fields[0] != b"P6" or int(fields[3]) != 255:
        sys.exit(f"{path}: not an 8-bit binary PPM")
    width, height = int(fields[1]), int(fields[2])
    return width, height, data[at + 1:at + 1 + width * height * 3]


def clipped(x, y, w, h, width, height):
    x0, y0, x1, y1 = max(0, x), max(0, y), min(width, x + w), min(height, y + h)
    if x1 <= x0 or y1 <= y0:
        sys.exit(f"the rectangle {x},{y} {w}x{h} lies outside the {width}x{height} screenshot")
    return x0, y0, x1, y1


def near(pixel, colour):
    return all(abs(a - b) <= TOLERANCE for a, b in zip(pixel, colour))


def bars(path, top, least):
    width, height, pixels = read_ppm(path)
    # For each column, the colour of its longest vertical stretch, if long enough.
    kinds = []
    for x in range(width):
        best, kind, run, run_kind = 0, None, 0, None
        for y in range(top, height):
            i = (y * width + x) * 3
            pixel = pixels[i:i + 3]
            here = "up" if near(pixel, UP) else "down" if near(pixel, DOWN) else None
            run = run + 1 if here is not None and here == run_kind else (1 if here else 0)
            run_kind = here
            if run > best:
                best, kind = run, here
        kinds.append(kind if best >= MIN_STRETCH else None)
    candles = {"up": 0, "down": 0}
    previous = None
    for kind in kinds:
        if kind is not None and kind != previous:
            candles[kind] += 1
        previous = kind
    total = candles["up"] + candles["down"]
    print(f"screen-check: {total} candles ({candles['up']} up, {candles['down']} down) below row {top}")
    return 0 if total >= least and candles["up"] and candles["down"] else 1


def button(path, colour_text):
    colour = tuple(int(colour_text[i:i + 2], 16) for i in (0, 2, 4))
    width, height, pixels = read_ppm(path)
    # Rows with many pixels of the colour, grouped into blocks of adjacent rows.
    blocks, current = [], None
    for y in range(height):
        xs = [x for x in range(width) if near(pixels[(y * width + x) * 3:(y * width + x) * 3 + 3], colour)]
        if len(xs) >= 40:
            if current is None:
                current = {"top": y, "bottom": y, "left": min(xs), "right": max(xs)}
            else:
                current.update(bottom=y, left=min(current["left"], min(xs)), right=max(current["right"], max(xs)))
        elif current is not None:
            blocks.append(current)
            current = None
    if current is not None:
        blocks.append(current)
    # A button is a wide bar; the brand mark in the same colour is square.
    blocks = [b for b in blocks if b["bottom"] - b["top"] >= 10 and
              b["right"] - b["left"] >= max(120, 3 * (b["bottom"] - b["top"]))]
    if not blocks:
        print("screen-check: no button of that colour")
        return 1
    best = max(blocks, key=lambda b: (b["bottom"] - b["top"]) * (b["right"] - b["left"]))
    print((best["left"] + best["right"]) // 2, (best["top"] + best["bottom"]) // 2)
    return 0


def change(before, after, x, y, w, h, least, most):
    width, height, a = read_ppm(before)
    other_width, other_height, b = read_ppm(after)
    if (width, height) != (other_width, other_height):
        sys.exit(f"{before} is {width}x{height}, {after} is {other_width}x{other_height}")
    x0, y0, x1, y1 = clipped(x, y, w, h, width, height)
    changed = 0
    for row in range(y0, y1):
        start = (row * width + x0) * 3
        end = (row * width + x1) * 3
        line_a, line_b = a[start:end], b[start:end]
        for i in range(0, end - start, 3):
            if any(abs(line_a[i + k] - line_b[i + k]) > STEP for k in range(3)):
                changed += 1
    share = changed / ((x1 - x0) * (y1 - y0))
    print(f"screen-check: {share:.3f} of {x},{y} {w}x{h} changed")
    return 0 if least <= share <= most else 1


def gone(baseline, shown, after, x, y, w, h, least):
    images = [read_ppm(path) for path in (baseline, shown, after)]
    if len({(width, height) for width, height, _ in images}) != 1:
        sys.exit(f"{baseline}, {shown} and {after} differ in size")
    (width, height, a), (_, _, b), (_, _, c) = images
    x0, y0, x1, y1 = clipped(x, y, w, h, width, height)
    drawn = taken = 0
    for row in range(y0, y1):
        start = (row * width + x0) * 3
        end = (row * width + x1) * 3
        for i in range(start, end, 3):
            if any(abs(a[i + k] - b[i + k]) > STEP for k in range(3)):
                drawn += 1
                if any(abs(c[i + k] - b[i + k]) > STEP for k in range(3)):
                    taken += 1
    share = taken / drawn if drawn else 0.0
    print(f"screen-check: {share:.3f} of the {drawn} pixels drawn in {x},{y} {w}x{h} gone")
    return 0 if drawn and share >= least else 1


def written(path, x, y, w, h, least):
    width, height, pixels = read_ppm(path)
    x0, y0, x1, y1 = clipped(x, y, w, h, width, height)
    region = [pixels[(row * width + column) * 3:(row * width + column) * 3 + 3]
              for row in range(y0, y1) for column in range(x0, x1)]
    counts = {}
    for pixel in region:
        counts[pixel] = counts.get(pixel, 0) + 1
    background = max(counts, key=counts.get)
    inked = sum(1 for pixel in region if any(abs(pixel[k] - background[k]) > STEP for k in range(3)))
    share = inked / len(region)
    print(f"screen-check: {share:.3f} of {x},{y} {w}x{h} written")
    return 0 if share >= least else 1


def marks(path, x, y, w, h, gap):
    width, height, pixels = read_ppm(path)
    x0, y0, x1, y1 = clipped(x, y, w, h, width, height)
    counts = {}
    for row in range(y0, y1):
        for column in range(x0, x1):
            pixel = pixels[(row * width + column) * 3:(row * width + column) * 3 + 3]
            counts[pixel] = counts.get(pixel, 0) + 1
    background = max(counts, key=counts.get)
    inked = []
    for column in range(x0, x1):
        inked.append(any(any(abs(pixels[(row * width + column) * 3 + k] - background[k]) > STEP for k in range(3))
                         for row in range(y0, y1)))
    runs = []
    for offset, ink in enumerate(inked):
        if not ink:
            continue
        column = x0 + offset
        if runs and column - runs[-1][1] <= gap:
            runs[-1][1] = column
        else:
            runs.append([column, column])
    for left, right in runs:
        print(left, right)
    return 0 if runs else 1


def colour(path, x, y):
    width, height, pixels = read_ppm(path)
    clipped(x, y, 1, 1, width, height)
    i = (y * width + x) * 3
    print("%02X%02X%02X" % tuple(pixels[i:i + 3]))
    return 0


def candle_share(pixels, width, x0, y0, x1, y1):
    found = 0
    for row in range(y0, y1):
        for column in range(x0, x1):
            i = (row * width + column) * 3
            pixel = pixels[i:i + 3]
            if near(pixel, UP) or near(pixel, DOWN):
                found += 1
    return found / ((x1 - x0) * (y1 - y0))


def covered(before, after, x, y, w, h):
    width, height, a = read_ppm(before)
    other_width, other_height, b = read_ppm(after)
    if (width, height) != (other_width, other_height):
        sys.exit(f"{before} is {width}x{height}, {after} is {other_width}x{other_height}")
    x0, y0, x1, y1 = clipped(x, y, w, h, width, height)
    shown, left = candle_share(a, width, x0, y0, x1, y1), candle_share(b, width, x0, y0, x1, y1)
    print(f"screen-check: candles over {shown:.3f} of {x},{y} {w}x{h} before, {left:.3f} after")
    # A chart whose scale a long wick has stretched shows few candle pixels
    # in any one rectangle: the panel must take away nearly all that were
    # there, not a fixed share of the rectangle.
    return 0 if shown >= 0.002 and left <= min(0.001, shown / 4) else 1


def main():
    if len(sys.argv) == 8 and sys.argv[1] == "covered":
        numbers = [int(v) for v in sys.argv[4:8]]
        sys.exit(covered(sys.argv[2], sys.argv[3], *numbers))
    if len(sys.argv) == 10 and sys.argv[1] == "change":
        numbers = [int(v) for v in sys.argv[4:8]]
        sys.exit(change(sys.argv[2], sys.argv[3], *numbers, float(sys.argv[8]), float(sys.argv[9])))
    if len(sys.argv) == 10 and sys.argv[1] == "gone":
        numbers = [int(v) for v in sys.argv[5:9]]
        sys.exit(gone(sys.argv[2], sys.argv[3], sys.argv[4], *numbers, float(sys.argv[9])))
    if len(sys.argv) == 8 and sys.argv[1] == "written":
        numbers = [int(v) for v in sys.argv[3:7]]
        sys.exit(written(sys.argv[2], *numbers, float(sys.argv[7])))
    if len(sys.argv) == 8 and sys.argv[1] == "marks":
        numbers = [int(v) for v in sys.argv[3:8]]
        sys.exit(marks(sys.argv[2], *numbers))
    if len(sys.argv) == 5 and sys.argv[1] == "colour":
        sys.exit(colour(sys.argv[2], int(sys.argv[3]), int(sys.argv[4])))
    if len(sys.argv) == 5 and sys.argv[1] == "bars":
        sys.exit(bars(sys.argv[2], int(sys.argv[3]), int(sys.argv[4])))
    if len(sys.argv) == 4 and sys.argv[1] == "button":
        sys.exit(button(sys.argv[2], sys.argv[3]))
    sys.exit(__doc__)


if __name__ == "__main__":
    main()
