#!/usr/bin/env python3
"""Draws the client's own artwork: the toolbar strips, the program icon and
the sound-test chime. Pure Python, no third-party modules.

Toolbar strips are 600 x 50 pixels, four 150 x 50 pictures in button order:
microphone (talk), speaker (sound output), note with waves (sound test) and
door with arrow (exit). The first stored pixel of a bottom-up BMP is its
bottom-left corner; the toolbar takes its colour as the transparent one, so
every background pixel carries exactly that colour and no drawn pixel does:
white in the normal and disabled strips, (254, 254, 254) in the hot strip.

Run from anywhere: python3 res/make_toolbar_bitmaps.py
"""
import math
import os
import struct
import wave
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
PIC_W, PIC_H, COUNT = 150, 50, 4
SUPERSAMPLE = 3

# ---------------------------------------------------------------- shapes --
# Each shape is a function (x, y) -> bool in picture coordinates (y down).


def circle(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def ring(cx, cy, r, width, a0=0.0, a1=360.0):
    def inside(x, y):
        d = math.hypot(x - cx, y - cy)
        if abs(d - r) > width / 2:
            return False
        ang = math.degrees(math.atan2(cy - y, x - cx)) % 360
        return a0 <= ang <= a1 if a0 <= a1 else (ang >= a0 or ang <= a1)
    return inside


def rect(x0, y0, x1, y1):
    return lambda x, y: x0 <= x <= x1 and y0 <= y <= y1


def capsule(x0, y0, x1, y1):
    r = (x1 - x0) / 2
    cx = (x0 + x1) / 2

    def inside(x, y):
        if y0 + r <= y <= y1 - r:
            return x0 <= x <= x1
        cy = y0 + r if y < y0 + r else y1 - r
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    return inside


def polygon(points):
    def inside(x, y):
        hit = False
        n = len(points)
        for i in range(n):
            (xa, ya), (xb, yb) = points[i], points[(i + 1) % n]
            if (ya > y) != (yb > y) and x < (xb - xa) * (y - ya) / (yb - ya) + xa:
                hit = not hit
        return hit
    return inside


def thick_line(xa, ya, xb, yb, width):
    def inside(x, y):
        dx, dy = xb - xa, yb - ya
        t = max(0.0, min(1.0, ((x - xa) * dx + (y - ya) * dy) / (dx * dx + dy * dy)))
        return math.hypot(x - (xa + t * dx), y - (ya + t * dy)) <= width / 2
    return inside


# Pictograms: lists of (shape, colour role). Centre of each picture is x=75.
def microphone():
    return [
        (capsule(67, 6, 83, 31), "main"),
        (rect(70, 11, 80, 12.5), "light"), (rect(70, 16, 80, 17.5), "light"),
        (rect(70, 21, 80, 22.5), "light"),
        (ring(75, 24, 13, 3, 180, 360), "dark"),
        (rect(73.5, 37, 76.5, 42), "dark"),
        (capsule(64, 41, 86, 45), "dark"),
    ]


def speaker():
    return [
        (rect(52, 18, 61, 32), "dark"),
        (polygon([(60, 18), (74, 7), (74, 43), (60, 32)]), "main"),
        (ring(76, 25, 8, 3, 300, 60), "accent"),
        (ring(76, 25, 14, 3, 305, 55), "accent"),
        (ring(76, 25, 20, 3, 310, 50), "accent"),
    ]


def sound_test():
    return [
        (circle(61, 38, 6), "main"), (circle(79, 34, 6), "main"),
        (rect(64, 10, 67, 38), "main"), (rect(82, 6, 85, 34), "main"),
        (polygon([(64, 10), (85, 6), (85, 12), (64, 16)]), "main"),
        (ring(88, 22, 8, 2.5, 300, 60), "accent"),
        (ring(88, 22, 14, 2.5, 305, 55), "accent"),
    ]


def exit_door():
    return [
        (rect(56, 5, 80, 45), "dark"),
        (rect(59, 8, 77, 45), "light"),
        (polygon([(59, 8), (71, 12), (71, 45), (59, 45)]), "main"),
        (circle(68, 28, 1.6), "light"),
        (thick_line(76, 25, 95, 25, 4), "accent"),
        (polygon([(92, 17), (101, 25), (92, 33)]), "accent"),
    ]


PICTOGRAMS = [microphone, speaker, sound_test, exit_door]

# Colour roles per look. No role colour equals a background colour.
PALETTES = {
    "normal": {"main": (31, 94, 168), "dark": (40, 48, 60), "light": (236, 240, 246),
               "accent": (36, 150, 80)},
    "hot": {"main": (20, 120, 220), "dark": (20, 30, 45), "light": (244, 248, 252),
            "accent": (20, 180, 90)},
    "disabled": {"main": (160, 160, 160), "dark": (140, 140, 140), "light": (225, 225, 225),
                 "accent": (175, 175, 175)},
}
BACKGROUND = {"normal": (255, 255, 255), "hot": (254, 254, 254), "disabled": (255, 255, 255)}
HOT_PANEL = (214, 232, 250)  # the highlight behind the hot pictures


def hot_panel(x, y):
    # A rounded panel inset by two pixels: the picture's corners stay transparent.
    r, x0, y0, x1, y1 = 8, 2, 2, PIC_W - 3, PIC_H - 3
    if x < x0 or x > x1 or y < y0 or y > y1:
        return False
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def render_picture(index, look):
    """Returns rows (top first) of (r, g, b) tuples for one picture."""
    shapes = PICTOGRAMS[index]()
    palette = PALETTES[look]
    background = BACKGROUND[look]
    rows = []
    n = SUPERSAMPLE
    for py in range(PIC_H):
        row = []
        for px in range(PIC_W):
            base = HOT_PANEL if look == "hot" and hot_panel(px + 0.5, py + 0.5) else background
            acc = [0.0, 0.0, 0.0]
            covered = 0
            for sy in range(n):
                for sx in range(n):
                    x, y = px + (sx + 0.5) / n, py + (sy + 0.5) / n
                    colour = base
                    for shape, role in shapes:
                        if shape(x, y):
                            colour = palette[role]
                            covered += 1
                    for c in range(3):
                        acc[c] += colour[c]
            pixel = tuple(int(round(v / (n * n))) for v in acc)
            if covered and pixel == background:
                # Blending may land exactly on the transparent colour; one step off keeps it drawn.
                pixel = (pixel[0], pixel[1], pixel[2] - 1)
            if not covered:
                pixel = base
            row.append(pixel)
        rows.append(row)
    return rows


def strip_rows(look):
    pictures = [render_picture(i, look) for i in range(COUNT)]
    return [sum((pictures[i][y] for i in range(COUNT)), []) for y in range(PIC_H)]


# --------------------------------------------------------------- writers --


def write_bmp(path, rows, bits):
    """Uncompressed bottom-up BMP, 24 or 32 bits per pixel (B, G, R[, 0xFF])."""
    height, width = len(rows), len(rows[0])
    bytes_pp = bits // 8
    stride = (width * bytes_pp + 3) & ~3
    pixels = bytearray()
    for row in reversed(rows):
        line = bytearray()
        for r, g, b in row:
            line += bytes((b, g, r)) + (b"\xff" if bits == 32 else b"")
        line += b"\0" * (stride - len(line))
        pixels += line
    header_size = 14 + 40
    file_header = struct.pack("<2sIHHI", b"BM", header_size + len(pixels), 0, 0, header_size)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, len(pixels), 2835, 2835,
                       0, 0)
    with open(path, "wb") as f:
        f.write(file_header + info + pixels)


def write_png(path, rgba_rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
    height, width = len(rgba_rows), len(rgba_rows[0])
    raw = b"".join(b"\0" + bytes(c for px in row for c in px) for row in rgba_rows)
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


# The icon theme's sizes besides 64, which is zelto.png itself.
ICON_SIZES = (16, 22, 24, 32, 48, 128, 256)


def icon_rows(size=64):
    """The program icon: a blue disc with a white microphone."""
    rows = []
    s = size / 50.0
    mic = [capsule(67, 6, 83, 31), ring(75, 24, 13, 3, 180, 360), rect(73.5, 37, 76.5, 42),
           capsule(64, 41, 86, 45)]
    n = SUPERSAMPLE
    for py in range(size):
        row = []
        for px in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(n):
                for sx in range(n):
                    x, y = px + (sx + 0.5) / n, py + (sy + 0.5) / n
                    if (x - size / 2) ** 2 + (y - size / 2) ** 2 > (size / 2 - 1) ** 2:
                        continue
                    colour = (31, 94, 168)
                    mx, my = x / s + 50, y / s
                    if any(shape(mx, my) for shape in mic):
                        colour = (250, 250, 250)
                    for c in range(3):
                        acc[c] += colour[c]
                    acc[3] += 255
            k = n * n
            alpha = acc[3] / k
            row.append(tuple(int(round(acc[c] / (k * alpha / 255))) if alpha else 0
                             for c in range(3)) + (int(round(alpha)),))
        rows.append(row)
    return rows


def write_chime(path, rate=44100):
    """A short two-tone chime (E6 then C6) with soft decay, 16-bit mono."""
    samples = []
    for freq, start, length in ((1318.5, 0.0, 0.35), (1046.5, 0.18, 0.55)):
        first = int(start * rate)
        count = int(length * rate)
        while len(samples) < first + count:
            samples.append(0.0)
        for i in range(count):
            t = i / rate
            envelope = min(1.0, t / 0.005) * math.exp(-t * 7.0)
            value = math.sin(2 * math.pi * freq * t) + 0.3 * math.sin(4 * math.pi * freq * t)
            samples[first + i] += 0.35 * envelope * value
    frames = b"".join(struct.pack("<h", int(max(-1.0, min(1.0, v)) * 32767)) for v in samples)
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(frames)


def main():
    write_bmp(os.path.join(HERE, "toolbar_normal.bmp"), strip_rows("normal"), 24)
    write_bmp(os.path.join(HERE, "toolbar_hot.bmp"), strip_rows("hot"), 32)
    write_bmp(os.path.join(HERE, "toolbar_disabled.bmp"), strip_rows("disabled"), 24)
    write_png(os.path.join(HERE, "zelto.png"), icon_rows())
    # The other sizes of the icon theme, each drawn at its own size.
    for size in ICON_SIZES:
        os.makedirs(os.path.join(HERE, "icons"), exist_ok=True)
        write_png(os.path.join(HERE, "icons", "zelto-%d.png" % size), icon_rows(size))
    os.makedirs(os.path.join(HERE, "music"), exist_ok=True)
    write_chime(os.path.join(HERE, "music", "ok.wav"))


if __name__ == "__main__":
    main()
