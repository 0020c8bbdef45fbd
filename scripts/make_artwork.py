#!/usr/bin/env python3
"""Draws the program's compiled-in pictures and writes them into the source tree.

    python3 scripts/make_artwork.py [source-root]

Only the standard library is used: shapes are drawn with analytic anti-aliasing
(signed distances), and the PNG, GIF and ICO files are encoded here with zlib and
struct. The output is deterministic, so running the script again changes nothing
unless the drawing code changed. The generated files are committed; the build never
runs this script.

Look: one brand blue (#496EE0, the hover colour of the message box), white, and the
dark greys of the program's windows.
"""

import math
import os
import struct
import sys
import zlib

BRAND = (0x49, 0x6E, 0xE0)
BRAND_LIGHT = (0x6A, 0x8C, 0xF0)
BRAND_DARK = (0x2F, 0x4F, 0xB8)
NAVY = (0x1E, 0x2B, 0x5C)
WHITE = (0xFF, 0xFF, 0xFF)
WINDOW_GREY = (40, 40, 40)  # background of the program's dialogs and main window
TEXT_GREY = (120, 120, 120)  # pager texts
CLOSE_GREY = (0x60, 0x60, 0x60)  # a close mark on white
PAGER_ORANGE = (240, 123, 32)  # the pager's hover and checked colour
PARTNER_TEAL = (0x00, 0xBC, 0x9C)
LED_GREEN = (0x5B, 0xE3, 0xA8)


# ---------------------------------------------------------------- canvas ----

class Canvas:
    """RGBA float canvas, straight (not premultiplied) alpha, composited with 'over'."""

    def __init__(self, width, height):
        self.w = width
        self.h = height
        self.px = [[0.0, 0.0, 0.0, 0.0] for _ in range(width * height)]

    def fill_shape(self, sdf, colour, alpha=1.0, bbox=None):
        """Fills the shape whose signed distance (in pixels, negative inside) is sdf(x, y).

        colour is an (r, g, b) tuple or a function (x, y) -> (r, g, b)."""
        x0, y0, x1, y1 = bbox if bbox else (0, 0, self.w, self.h)
        x0, y0 = max(0, int(x0)), max(0, int(y0))
        x1, y1 = min(self.w, int(math.ceil(x1))), min(self.h, int(math.ceil(y1)))
        for y in range(y0, y1):
            cy = y + 0.5
            for x in range(x0, x1):
                cx = x + 0.5
                cover = 0.5 - sdf(cx, cy)
                if cover <= 0.0:
                    continue
                a = min(cover, 1.0) * alpha
                c = colour(cx, cy) if callable(colour) else colour
                self._over(x, y, c, a)

    def _over(self, x, y, c, a):
        p = self.px[y * self.w + x]
        da = p[3]
        oa = a + da * (1.0 - a)
        if oa <= 0.0:
            return
        for i in range(3):
            p[i] = (c[i] * a + p[i] * da * (1.0 - a)) / oa
        p[3] = oa

    def blit(self, other, ox, oy):
        for y in range(other.h):
            for x in range(other.w):
                q = other.px[y * other.w + x]
                if q[3] > 0.0:
                    self._over(ox + x, oy + y, q[:3], q[3])

    def rgba_bytes(self):
        out = bytearray()
        for p in self.px:
            out += bytes((_clamp8(p[0]), _clamp8(p[1]), _clamp8(p[2]), _clamp8(p[3] * 255.0)))
        return bytes(out)


def _clamp8(v):
    return max(0, min(255, int(round(v))))


def circle(cx, cy, r):
    return lambda x, y: math.hypot(x - cx, y - cy) - r


def rounded_rect(x0, y0, x1, y1, r):
    cx, cy = (x0 + x1) / 2.0, (y0 + y1) / 2.0
    hx, hy = (x1 - x0) / 2.0 - r, (y1 - y0) / 2.0 - r

    def sdf(x, y):
        dx, dy = abs(x - cx) - hx, abs(y - cy) - hy
        outside = math.hypot(max(dx, 0.0), max(dy, 0.0))
        return outside + min(max(dx, dy), 0.0) - r
    return sdf


def capsule(ax, ay, bx, by, r):
    """A line from a to b with round ends, r = half the line width."""
    vx, vy = bx - ax, by - ay
    length2 = vx * vx + vy * vy

    def sdf(x, y):
        t = ((x - ax) * vx + (y - ay) * vy) / length2
        t = max(0.0, min(1.0, t))
        return math.hypot(x - ax - t * vx, y - ay - t * vy) - r
    return sdf


def mix(c0, c1, t):
    return tuple(c0[i] + (c1[i] - c0[i]) * t for i in range(3))


# --------------------------------------------------------------- encoders ----

def encode_png(width, height, rgba):
    """8-bit RGBA PNG, no filtering (the pictures are small)."""
    raw = bytearray()
    stride = width * 4
    for y in range(height):
        raw.append(0)
        raw += rgba[y * stride:(y + 1) * stride]

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(bytes(raw), 9))
            + chunk(b"IEND", b""))


def encode_ico(images):
    """ICO with one entry per (size, rgba); entries of 256 pixels are stored as PNG,
    smaller ones as 32-bit DIBs with an AND mask, which every reader understands."""
    header = struct.pack("<HHH", 0, 1, len(images))
    blobs = []
    for size, rgba in images:
        if size >= 256:
            blobs.append(encode_png(size, size, rgba))
            continue
        dib = bytearray(struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0))
        for y in range(size - 1, -1, -1):  # bottom-up rows, BGRA
            for x in range(size):
                r, g, b, a = rgba[(y * size + x) * 4:(y * size + x) * 4 + 4]
                dib += bytes((b, g, r, a))
        mask_stride = ((size + 31) // 32) * 4
        for y in range(size - 1, -1, -1):
            row = bytearray(mask_stride)
            for x in range(size):
                if rgba[(y * size + x) * 4 + 3] == 0:
                    row[x // 8] |= 0x80 >> (x % 8)
            dib += row
        blobs.append(bytes(dib))
    offset = 6 + 16 * len(images)
    directory = b""
    for (size, _), blob in zip(images, blobs):
        dim = 0 if size >= 256 else size
        directory += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(blob), offset)
        offset += len(blob)
    return header + directory + b"".join(blobs)


def lzw_encode(indices, min_code_size):
    """GIF flavour of LZW: variable code width up to 12 bits, LSB-first packing."""
    clear = 1 << min_code_size
    end = clear + 1
    out = bytearray()
    bit_buf = 0
    bit_count = 0

    def emit(code, width):
        nonlocal bit_buf, bit_count
        bit_buf |= code << bit_count
        bit_count += width
        while bit_count >= 8:
            out.append(bit_buf & 0xFF)
            bit_buf >>= 8
            bit_count -= 8

    width = min_code_size + 1
    table = {(i,): i for i in range(clear)}
    next_code = end + 1
    emit(clear, width)
    prefix = ()
    for idx in indices:
        candidate = prefix + (idx,)
        if candidate in table:
            prefix = candidate
            continue
        emit(table[prefix], width)
        if next_code < 4096:
            table[candidate] = next_code
            next_code += 1
            if next_code > (1 << width) and width < 12:
                width += 1
        else:
            emit(clear, width)
            table = {(i,): i for i in range(clear)}
            next_code = end + 1
            width = min_code_size + 1
        prefix = (idx,)
    if prefix:
        emit(table[prefix], width)
    emit(end, width)
    if bit_count:
        out.append(bit_buf & 0xFF)
    return bytes(out)


def encode_gif(width, height, palette, frames, delay_cs, transparent_index):
    """Looping GIF89a; palette is a list of (r, g, b); frames are lists of indices."""
    bits = max(1, (len(palette) - 1).bit_length())
    table_size = 1 << bits
    pal = palette + [(0, 0, 0)] * (table_size - len(palette))
    out = bytearray(b"GIF89a")
    out += struct.pack("<HHBBB", width, height, 0x80 | ((bits - 1) << 4) | (bits - 1), transparent_index, 0)
    for c in pal:
        out += bytes(c)
    out += b"\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00"  # loop for ever
    min_code = max(2, bits)
    for frame in frames:
        # Disposal 2 (restore to background) so no frame leaves dots behind.
        out += b"\x21\xF9\x04" + struct.pack("<BHB", (2 << 2) | 1, delay_cs, transparent_index) + b"\x00"
        out += b"\x2C" + struct.pack("<HHHHB", 0, 0, width, height, 0)
        out.append(min_code)
        data = lzw_encode(frame, min_code)
        for i in range(0, len(data), 255):
            block = data[i:i + 255]
            out.append(len(block))
            out += block
        out.append(0)
    out += b"\x3B"
    return bytes(out)


# ---------------------------------------------------------------- artwork ----

def draw_app_icon(size):
    """The window icon: a blue rounded tile with a white camera lens and a status light."""
    s = float(size)
    c = Canvas(size, size)
    m = max(0.5, s * 0.03)
    c.fill_shape(rounded_rect(m, m, s - m, s - m, s * 0.22),
                 lambda x, y: mix(BRAND_LIGHT, BRAND_DARK, y / s))
    cx, cy = s * 0.5, s * 0.53
    c.fill_shape(circle(cx, cy, s * 0.31), WHITE)
    c.fill_shape(circle(cx, cy, s * 0.22), NAVY)
    c.fill_shape(circle(cx, cy, s * 0.14), lambda x, y: mix(BRAND_LIGHT, BRAND, (y - cy) / (s * 0.28) + 0.5))
    c.fill_shape(circle(cx - s * 0.06, cy - s * 0.06, max(0.7, s * 0.045)), WHITE, 0.9)
    c.fill_shape(circle(s * 0.78, s * 0.21, max(0.8, s * 0.055)), LED_GREEN)
    return c


def draw_close_strip(cell, states, stroke):
    """A strip of close buttons side by side (normal, hover, pressed): an X per cell."""
    c = Canvas(cell * len(states), cell)
    inset = cell * 0.34
    for i, (colour, alpha) in enumerate(states):
        ox = i * cell
        a0, a1 = ox + inset, ox + cell - inset
        b0, b1 = inset, cell - inset
        box = (ox, 0, ox + cell, cell)
        c.fill_shape(capsule(a0, b0, a1, b1, stroke), colour, alpha, box)
        c.fill_shape(capsule(a0, b1, a1, b0, stroke), colour, alpha, box)
    return c


def draw_waiting_dots(size=140, frames=12, delay_cs=8):
    """Three dots in a row that swell one after the other; transparent background.

    GIF has one-bit transparency, so edge pixels blend against the program's
    window grey and pixels that are mostly background become transparent."""
    levels = 24
    palette = [WINDOW_GREY] + [tuple(_clamp8(v) for v in mix(WINDOW_GREY, BRAND, (k + 1) / levels))
                               for k in range(levels)]
    transparent = 0
    gap = size * 0.24
    base_r, swell = size * 0.05, size * 0.04
    out_frames = []
    for f in range(frames):
        c = Canvas(size, size)
        for d in range(3):
            phase = (f / frames - d / 6.0) * 2.0 * math.pi
            grow = max(0.0, math.sin(phase))
            r = base_r + swell * grow
            cx = size / 2.0 + (d - 1) * gap
            c.fill_shape(circle(cx, size / 2.0, r), BRAND, 0.55 + 0.45 * grow,
                         (cx - r - 2, size / 2.0 - r - 2, cx + r + 2, size / 2.0 + r + 2))
        indices = []
        for p in c.px:
            a = p[3]
            indices.append(0 if a < 0.2 else max(1, min(levels, int(round(a * levels)))))
        out_frames.append(indices)
    return encode_gif(size, size, palette, out_frames, delay_cs, transparent)


def draw_spinner_frame(size, frame, frames):
    """One frame of the loading spinner: a ring of twelve dots, a bright head that
    turns clockwise and a fading tail behind it."""
    c = Canvas(size, size)
    dots = 12
    ring = size * 0.36
    r = size * 0.075
    head = frame * dots / float(frames)
    for d in range(dots):
        ang = 2.0 * math.pi * d / dots - math.pi / 2.0
        cx = size / 2.0 + ring * math.cos(ang)
        cy = size / 2.0 + ring * math.sin(ang)
        behind = (head - d) % dots  # 0 at the head, growing along the tail
        t = max(0.0, 1.0 - behind / 8.0)
        colour = mix(TEXT_GREY, BRAND, t)
        c.fill_shape(circle(cx, cy, r * (0.75 + 0.35 * t)), colour, 0.3 + 0.7 * t,
                     (cx - 2 * r, cy - 2 * r, cx + 2 * r, cy + 2 * r))
    return c


def draw_pager_arrow(cell, pointing_left, states, stroke):
    """A strip of page arrows (normal, hover, pressed): a chevron per cell."""
    c = Canvas(cell * len(states), cell)
    w = cell * 0.12
    h = cell * 0.2
    for i, colour in enumerate(states):
        ox = i * cell
        mx, my = ox + cell / 2.0, cell / 2.0
        tip = mx - w if pointing_left else mx + w
        back = mx + w if pointing_left else mx - w
        box = (ox, 0, ox + cell, cell)
        c.fill_shape(capsule(back, my - h, tip, my, stroke), colour, 1.0, box)
        c.fill_shape(capsule(tip, my, back, my + h, stroke), colour, 1.0, box)
    return c


def png(canvas):
    return encode_png(canvas.w, canvas.h, canvas.rgba_bytes())


# ------------------------------------------------------------ shell art ----

PANEL_GREY = (68, 68, 68)  # menus, message box and pop-ups of the shell


def outline(sdf, width):
    """The band of the given width centred on the shape's edge."""
    return lambda x, y: abs(sdf(x, y)) - width / 2.0


def polygon(points):
    """Signed distance to a closed polygon (negative inside, even-odd rule)."""
    n = len(points)

    def sdf(x, y):
        best = float("inf")
        inside = False
        for i in range(n):
            ax, ay = points[i]
            bx, by = points[(i + 1) % n]
            ex, ey = bx - ax, by - ay
            wx, wy = x - ax, y - ay
            ll = ex * ex + ey * ey
            t = 0.0 if ll == 0 else max(0.0, min(1.0, (wx * ex + wy * ey) / ll))
            dx, dy = wx - ex * t, wy - ey * t
            best = min(best, dx * dx + dy * dy)
            if (ay > y) != (by > y) and x < ax + (y - ay) * ex / ey:
                inside = not inside
        d = math.sqrt(best)
        return -d if inside else d
    return sdf


def png(canvas):
    return encode_png(canvas.w, canvas.h, canvas.rgba_bytes())


def draw_window_button_strip(kind, cell=40):
    """Title-bar button: normal, hover and pressed looks side by side."""
    looks = [(WHITE, 0.55), (WHITE, 0.95), (BRAND, 1.0)]
    c = Canvas(cell * 3, cell)
    stroke = cell * 0.05
    for i, (colour, alpha) in enumerate(looks):
        ox = i * cell
        box = (ox, 0, ox + cell, cell)
        lo, hi = cell * 0.3, cell * 0.7
        if kind == "min":
            c.fill_shape(capsule(ox + lo, cell * 0.62, ox + hi, cell * 0.62, stroke), colour, alpha, box)
        elif kind == "max":
            c.fill_shape(outline(rounded_rect(ox + lo, lo, ox + hi, hi, 1.5), stroke * 2), colour, alpha, box)
        else:  # restore: two overlapping frames
            d = cell * 0.08
            c.fill_shape(outline(rounded_rect(ox + lo + d, lo - d, ox + hi + d, hi - d, 1.5), stroke * 2),
                         colour, alpha * 0.6, box)
            c.fill_shape(rounded_rect(ox + lo - d - stroke, lo + d - stroke, ox + hi - d + stroke,
                                      hi + d + stroke, 2.0), (50, 50, 50), 1.0, box)
            c.fill_shape(outline(rounded_rect(ox + lo - d, lo + d, ox + hi - d, hi + d, 1.5), stroke * 2),
                         colour, alpha, box)
    return c


def grid_cells(mode, x0, y0, x1, y1, gap):
    """The tiles of a grid mode inside a box: 1, 4 (2x2), 6 (one big, five small), 9 (3x3)."""
    w, h = x1 - x0, y1 - y0
    if mode == 1:
        return [(x0, y0, x1, y1)]
    if mode in (4, 9):
        n = 2 if mode == 4 else 3
        cw, ch = (w - gap * (n - 1)) / n, (h - gap * (n - 1)) / n
        return [(x0 + i * (cw + gap), y0 + j * (ch + gap), x0 + i * (cw + gap) + cw, y0 + j * (ch + gap) + ch)
                for j in range(n) for i in range(n)]
    cw, ch = (w - gap * 2) / 3, (h - gap * 2) / 3
    cells = [(x0, y0, x0 + cw * 2 + gap, y0 + ch * 2 + gap)]
    for j in range(2):
        cells.append((x0 + 2 * (cw + gap), y0 + j * (ch + gap), x1, y0 + j * (ch + gap) + ch))
    for i in range(3):
        cells.append((x0 + i * (cw + gap), y0 + 2 * (ch + gap), x0 + i * (cw + gap) + cw, y1))
    return cells


def draw_grid_mode(mode, colour, alpha, size=40):
    c = Canvas(size, size)
    m = size * 0.12
    for (a, b, cx, d) in grid_cells(mode, m, m, size - m, size - m, size * 0.07):
        c.fill_shape(rounded_rect(a, b, cx, d, size * 0.04), colour, alpha)
    return c


def draw_grid_button(cell=28):
    """The grid-mode button of the title bar: normal and hover side by side."""
    c = Canvas(cell * 2, cell)
    for i, (colour, alpha) in enumerate([(WHITE, 0.55), (BRAND, 1.0)]):
        ox = i * cell
        m = cell * 0.22
        for (a, b, cx, d) in grid_cells(4, ox + m, m, ox + cell - m, cell - m, cell * 0.08):
            c.fill_shape(rounded_rect(a, b, cx, d, 1.2), colour, alpha, (ox, 0, ox + cell, cell))
    return c


def draw_popup_background(width=300, height=84, arrow_x=None, arrow_h=8):
    """The grid-mode pop-up: a dark rounded panel with an arrow up at the button."""
    c = Canvas(width, height)
    ax = width - 25 if arrow_x is None else arrow_x
    c.fill_shape(rounded_rect(0.5, arrow_h, width - 0.5, height - 0.5, 4.0), PANEL_GREY)
    c.fill_shape(polygon([(ax - arrow_h, arrow_h + 0.5), (ax, 0.5), (ax + arrow_h, arrow_h + 0.5)]), PANEL_GREY)
    return c


def draw_menu_triangle(width=14, height=7):
    c = Canvas(width, height)
    c.fill_shape(polygon([(0.0, height), (width / 2.0, 0.0), (width, height)]), (68, 68, 68))
    return c


def draw_white_dot(size=6):
    c = Canvas(size, size)
    c.fill_shape(circle(size / 2.0, size / 2.0, size / 2.0 - 0.3), WHITE)
    return c


ROOM_ICONS = (
    ["all_1", "attic_1", "babyroom_1", "backyard_1"] + ["balcony_%d" % i for i in (1, 2, 3)]
    + ["basement_1", "bathroom_1", "bathroom_2"] + ["bedroom_%d" % i for i in range(1, 6)]
    + ["car_1", "cloakroom_1", "default_1"] + ["dinging_%d" % i for i in (1, 2, 3)]
    + ["familyroom_1", "familyroom_2", "garden_1", "kidsroom_1"] + ["kitchen_%d" % i for i in (1, 2, 3)]
    + ["livingroom_%d" % i for i in range(1, 6)] + ["mcidaroom_1"] + ["more_%d" % i for i in range(1, 6)]
    + ["office_%d" % i for i in (1, 2, 3)] + ["outdoor_1", "recroom_1", "seat_1", "set_1", "share_1"]
    + ["study_%d" % i for i in (1, 2, 3)] + ["washroom_%d" % i for i in (1, 2, 3)]
    + ["wear_1", "workshop_1", "workshop_2"])

# One hue per kind of room, so that rooms of a kind look alike.
ROOM_HUES = [(0x49, 0x6E, 0xE0), (0x3F, 0xB8, 0x8A), (0xE0, 0x9B, 0x3A), (0xC9, 0x5B, 0xD1),
             (0xE0, 0x5D, 0x5D), (0x3A, 0xB0, 0xD8), (0x9A, 0xB8, 0x3A), (0xD8, 0x7A, 0xA8)]


def draw_room_icon(name, size=30):
    """A room button's picture: a house in the kind's hue, marked by the variant number.

    all_1 shows four tiles, share_1 three linked dots, default_1 a plain grey house."""
    kind, variant = name.rsplit("_", 1)
    variant = int(variant)
    s = float(size)
    c = Canvas(size, size)
    if kind == "all":
        for (a, b, cx, d) in grid_cells(4, s * 0.2, s * 0.2, s * 0.8, s * 0.8, s * 0.08):
            c.fill_shape(rounded_rect(a, b, cx, d, 1.5), BRAND_LIGHT)
        return c
    if kind == "share":
        pts = [(s * 0.3, s * 0.5), (s * 0.7, s * 0.28), (s * 0.7, s * 0.72)]
        for (bx, by) in pts[1:]:
            c.fill_shape(capsule(pts[0][0], pts[0][1], bx, by, s * 0.035), BRAND_LIGHT)
        for (px, py) in pts:
            c.fill_shape(circle(px, py, s * 0.1), BRAND_LIGHT)
        return c
    kinds = sorted({n.rsplit("_", 1)[0] for n in ROOM_ICONS})
    hue = (150, 150, 150) if kind == "default" else ROOM_HUES[kinds.index(kind) % len(ROOM_HUES)]
    house = polygon([(s * 0.16, s * 0.46), (s * 0.5, s * 0.14), (s * 0.84, s * 0.46),
                     (s * 0.76, s * 0.46), (s * 0.76, s * 0.84), (s * 0.24, s * 0.84), (s * 0.24, s * 0.46)])
    c.fill_shape(house, hue)
    # The variant as dots in the doorway area.
    for k in range(variant):
        x = s * 0.5 + (k - (variant - 1) / 2.0) * s * 0.1
        c.fill_shape(circle(x, s * 0.66, s * 0.035), WHITE, 0.9)
    return c


def draw_shell_art(res):
    """The pictures of the title bar, room bar, grid-mode chooser and account menu."""
    write(os.path.join(res, "imgs", "quenta.png"), png(draw_app_icon(56)))
    for kind in ("min", "max", "restore"):
        write(os.path.join(res, "btns", kind + ".png"), png(draw_window_button_strip(kind)))
    write(os.path.join(res, "btns", "grid.png"), png(draw_grid_button()))
    for mode in (1, 4, 6, 9):
        write(os.path.join(res, "btns", "grid_%d_2x.png" % mode), png(draw_grid_mode(mode, WHITE, 0.6)))
        write(os.path.join(res, "btns", "grid_%d_2x_hover.png" % mode), png(draw_grid_mode(mode, BRAND, 1.0)))
    write(os.path.join(res, "imgs", "tooltip_bg.png"), png(draw_popup_background()))
    write(os.path.join(res, "imgs", "triangle.png"), png(draw_menu_triangle()))
    write(os.path.join(res, "imgs", "dot_white.png"), png(draw_white_dot()))
    for name in ROOM_ICONS:
        write(os.path.join(res, "rooms", name + "_normal.png"), png(draw_room_icon(name)))


def draw_chevron(size, up, colour=(0x7F, 0x7F, 0x7F)):
    """A thin chevron pointing down (or up), for the drop-down buttons of the
    event-history dialog."""
    s = float(size)
    c = Canvas(size, size)
    stroke = max(0.8, s * 0.06)
    top, bottom = s * 0.36, s * 0.64
    a, b = (top, bottom) if not up else (bottom, top)
    c.fill_shape(capsule(s * 0.25, a, s * 0.5, b, stroke), colour)
    c.fill_shape(capsule(s * 0.5, b, s * 0.75, a, stroke), colour)
    return c


def draw_event_placeholder(width=128, height=72):
    """The stand-in picture of an event until its thumbnail arrives: a pale card with
    a small camera and a motion mark."""
    c = Canvas(width, height)
    pale = (0xE8, 0xEC, 0xF4)
    c.fill_shape(rounded_rect(0.5, 0.5, width - 0.5, height - 0.5, 6), pale)
    cx, cy = width * 0.5, height * 0.5
    c.fill_shape(rounded_rect(cx - 20, cy - 13, cx + 12, cy + 13, 4), BRAND)
    c.fill_shape(circle(cx - 4, cy, 7.5), WHITE)
    c.fill_shape(circle(cx - 4, cy, 4.5), NAVY)
    # The viewfinder wedge on the right of the body.
    c.fill_shape(lambda x, y: max(abs(y - cy) - (x - (cx + 12)) * 0.6 - 4, (cx + 12) - x, x - (cx + 22)), BRAND)
    for i, r in enumerate((5.0, 9.0)):
        c.fill_shape(lambda x, y, r=r: abs(math.hypot(x - (cx + 16), y - (cy - 16)) - r) - 0.9,
                     BRAND_LIGHT, 0.8 - 0.25 * i, (cx + 4, cy - 30, cx + 30, cy - 4))
    return c


# ------------------------------------------------------- tile controls art ----

def draw_pincode_line(size=52):
    """The bottom line under one PIN box (the box is size x size): a soft white bar."""
    s = float(size)
    c = Canvas(size, size)
    c.fill_shape(capsule(s * 0.14, s - 3.0, s * 0.86, s - 3.0, 1.1), WHITE, 0.85)
    return c


def draw_motor_pad(cell=164):
    """The pan/tilt pad's face, normal and hovered side by side: a dark translucent
    disc with a ring and a centre dot; the arrow buttons lie on top of it."""
    c = Canvas(cell * 2, cell)
    s = float(cell)
    looks = [((20, 20, 20), 0.55, WHITE, 0.35), ((20, 20, 20), 0.7, BRAND_LIGHT, 0.9)]
    for i, (fill, fill_alpha, ring, ring_alpha) in enumerate(looks):
        ox = i * cell
        cx, cy = ox + s / 2.0, s / 2.0
        box = (ox, 0, ox + cell, cell)
        c.fill_shape(circle(cx, cy, s * 0.47), fill, fill_alpha, box)
        c.fill_shape(outline(circle(cx, cy, s * 0.455), s * 0.025), ring, ring_alpha, box)
        c.fill_shape(circle(cx, cy, s * 0.07), ring, ring_alpha, box)
    return c


def draw_motor_arrow(direction, cell_w=44, cell_h=38):
    """One arrow button of the pad: normal, hovered and pressed side by side, a
    chevron pointing left, up, right or down."""
    looks = [(WHITE, 0.7), (WHITE, 1.0), (BRAND_LIGHT, 1.0)]
    c = Canvas(cell_w * 3, cell_h)
    stroke = 2.6
    for i, (colour, alpha) in enumerate(looks):
        ox = i * cell_w
        cx, cy = ox + cell_w / 2.0, cell_h / 2.0
        box = (ox, 0, ox + cell_w, cell_h)
        a, b = 6.0, 9.0  # depth and half-width of the chevron
        if direction == "left":
            pts = [(cx + a / 2, cy - b), (cx - a / 2, cy), (cx + a / 2, cy + b)]
        elif direction == "right":
            pts = [(cx - a / 2, cy - b), (cx + a / 2, cy), (cx - a / 2, cy + b)]
        elif direction == "up":
            pts = [(cx - b, cy + a / 2), (cx, cy - a / 2), (cx + b, cy + a / 2)]
        else:
            pts = [(cx - b, cy - a / 2), (cx, cy + a / 2), (cx + b, cy - a / 2)]
        c.fill_shape(capsule(pts[0][0], pts[0][1], pts[1][0], pts[1][1], stroke / 2.0 + 0.4), colour, alpha, box)
        c.fill_shape(capsule(pts[1][0], pts[1][1], pts[2][0], pts[2][1], stroke / 2.0 + 0.4), colour, alpha, box)
    return c


def draw_tile_controls_art(res):
    """The PIN boxes' line and the pan/tilt pad of a camera tile."""
    write(os.path.join(res, "imgs", "pincode_bg.png"), png(draw_pincode_line()))
    write(os.path.join(res, "btns", "yuntai.png"), png(draw_motor_pad()))
    for direction in ("left", "up", "right", "down"):
        write(os.path.join(res, "btns", "yuntai_%s.png" % direction), png(draw_motor_arrow(direction)))



# ------------------------------------------------------- main window art ----

def draw_magnifier(size, colour, alpha, on):
    """The grid's zoom button: a magnifying glass; switched on it carries a plus."""
    s = float(size)
    c = Canvas(size, size)
    cx, cy, r = s * 0.43, s * 0.43, s * 0.22
    c.fill_shape(outline(circle(cx, cy, r), s * 0.07), colour, alpha)
    c.fill_shape(capsule(cx + r * 0.75, cy + r * 0.75, s * 0.78, s * 0.78, s * 0.05), colour, alpha)
    if on:
        c.fill_shape(capsule(cx - r * 0.5, cy, cx + r * 0.5, cy, s * 0.03), colour, alpha)
        c.fill_shape(capsule(cx, cy - r * 0.5, cx, cy + r * 0.5, s * 0.03), colour, alpha)
    return c


def draw_no_camera(width=327, height=270):
    """The picture of the no-camera and network-error pages: a grey camera on a shelf."""
    c = Canvas(width, height)
    w, h = float(width), float(height)
    grey = (90, 90, 90)
    c.fill_shape(rounded_rect(w * 0.28, h * 0.22, w * 0.72, h * 0.62, 14.0), grey)
    c.fill_shape(circle(w * 0.5, h * 0.42, h * 0.14), (60, 60, 60))
    c.fill_shape(circle(w * 0.5, h * 0.42, h * 0.08), (110, 110, 110))
    c.fill_shape(circle(w * 0.66, h * 0.28, 4.0), (140, 140, 140))
    c.fill_shape(rounded_rect(w * 0.46, h * 0.62, w * 0.54, h * 0.76, 3.0), grey)
    c.fill_shape(rounded_rect(w * 0.3, h * 0.76, w * 0.7, h * 0.8, 4.0), grey)
    return c


def draw_default_user(size=52):
    """The user badge without a picture of the user: a grey head and shoulders."""
    s = float(size)
    c = Canvas(size, size)
    c.fill_shape(circle(s / 2, s / 2, s / 2 - 0.5), (95, 95, 95))
    c.fill_shape(circle(s / 2, s * 0.4, s * 0.17), (170, 170, 170))
    c.fill_shape(circle(s / 2, s * 0.98, s * 0.33), (170, 170, 170), 1.0, (0, 0, size, s * 0.88))
    return c


def draw_gray_icon(size=112):
    """The mark of an empty grid cell: the program's lens in greys."""
    s = float(size)
    c = Canvas(size, size)
    c.fill_shape(outline(circle(s / 2, s / 2, s * 0.3), s * 0.05), (80, 80, 80))
    c.fill_shape(circle(s / 2, s / 2, s * 0.16), (70, 70, 70))
    return c


def draw_main_window_art(res):
    write(os.path.join(res, "imgs", "no_dev.png"), png(draw_no_camera()))
    write(os.path.join(res, "imgs", "default_user_icon.png"), png(draw_default_user()))
    write(os.path.join(res, "imgs", "quenta_gray.png"), png(draw_gray_icon()))
    looks = [("", WHITE, 0.55), ("_f", WHITE, 0.95), ("_p", BRAND, 1.0)]
    for on in (False, True):
        for suffix, colour, alpha in looks:
            name = "icon_magnifying%s%s.png" % ("_s" if on else "", suffix)
            col = BRAND_LIGHT if on and suffix == "" else colour
            write(os.path.join(res, "imgs", name), png(draw_magnifier(30, col, 1.0 if on else alpha, on)))


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    old = None
    if os.path.exists(path):
        with open(path, "rb") as f:
            old = f.read()
    if old != data:
        with open(path, "wb") as f:
            f.write(data)
        print("wrote", path, len(data), "bytes")


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    res = os.path.join(root, "app", "resources", "res")

    icon_sizes = [16, 24, 32, 48, 64, 128, 256]
    icons = []
    for size in icon_sizes:
        icons.append((size, draw_app_icon(size).rgba_bytes()))
    write(os.path.join(res, "icons", "VuCamera.ico"), encode_ico(icons))
    big = dict(icons)[256]
    write(os.path.join(res, "icons", "VuCamera_256.png"), encode_png(256, 256, big))

    # Message-box close button: 25 x 25 cells, pale on the dark panel, white on hover.
    strip = draw_close_strip(25, [(WHITE, 0.5), (WHITE, 0.95), (BRAND, 1.0)], 1.1)
    write(os.path.join(res, "imgs", "close.png"), encode_png(strip.w, strip.h, strip.rgba_bytes()))

    write(os.path.join(res, "imgs", "dot_waiting.gif"), draw_waiting_dots())

    # Loading spinner of the tiles and the loading page: 26 numbered frames.
    frames = 26
    for f in range(frames):
        write(os.path.join(res, "gif", "state_sequencen_%d.png" % f), png(draw_spinner_frame(64, f, frames)))

    # Pager arrows: 60 x 60 cells, grey, then the pager's orange for hover and pressed.
    arrow_states = [TEXT_GREY, PAGER_ORANGE, mix(PAGER_ORANGE, (0, 0, 0), 0.25)]
    write(os.path.join(res, "btns", "page_up.png"), png(draw_pager_arrow(60, True, arrow_states, 2.2)))
    write(os.path.join(res, "btns", "page_down.png"), png(draw_pager_arrow(60, False, arrow_states, 2.2)))

    # The widget library's close strip (large child window, and the program's title
    # bar slices the same file): 40 x 40 cells, grey on the white panel, dark enough to
    # read at 4.5:1 there; darker still on hover.
    lib = os.path.join(root, "widgets", "res")
    write(os.path.join(lib, "btns", "close.png"),
          png(draw_close_strip(40, [(CLOSE_GREY, 1.0), ((0x33, 0x33, 0x33), 1.0), (BRAND, 1.0)], 1.6)))
    write(os.path.join(lib, "zorbix", "btns", "close.png"),
          png(draw_close_strip(40, [(CLOSE_GREY, 1.0), ((0x33, 0x33, 0x33), 1.0), (PARTNER_TEAL, 1.0)], 1.6)))

    draw_shell_art(res)
    draw_main_window_art(res)

    # Event-history dialog: drop-down arrows (shown at 20 x 20), the title bar's close
    # button on white (22 x 22 cells) and the list's placeholder picture (128 x 72).
    for name, up in (("icon_down.png", False), ("icon_up.png", True)):
        arrow = draw_chevron(40, up)
        write(os.path.join(res, "btns", name), encode_png(arrow.w, arrow.h, arrow.rgba_bytes()))
    dark_close = draw_close_strip(22, [((0x7F, 0x7F, 0x7F), 0.9), ((0x33, 0x33, 0x33), 1.0), (BRAND, 1.0)], 1.0)
    write(os.path.join(res, "imgs", "house_keeping_close.png"),
          encode_png(dark_close.w, dark_close.h, dark_close.rgba_bytes()))
    card = draw_event_placeholder()
    write(os.path.join(res, "imgs", "house_keeping_alarm.png"), encode_png(card.w, card.h, card.rgba_bytes()))

    draw_tile_controls_art(res)

    draw_timeline_art(res)

    # Event player panel: white glyphs over the video (40 x 40, download 30 x 30).
    draw_player_art(res)

    draw_settings_art(res)

    # Camera tile: overlay background, bar buttons, state icons.
    draw_tile_art(res)


# ---------------------------------------------------------- timeline art ----

TIMELINE_ORANGE = (254, 77, 0)  # the ruler's centre marker


def draw_timeline_arrow(pointing_left, cell_w=90, cell_h=135):
    """A sprite of three arrow states side by side (normal, hover, pressed); the style
    sheet picks a state by its border-image slices, and the date arrows crop 22 pixels
    off the top and bottom, so the chevron stays inside the middle."""
    states = [(TEXT_GREY, 1.0), (WHITE, 1.0), (TIMELINE_ORANGE, 1.0)]
    c = Canvas(cell_w * len(states), cell_h)
    w = cell_w * 0.13
    h = cell_w * 0.2
    stroke = cell_w * 0.045
    for i, (colour, alpha) in enumerate(states):
        ox = i * cell_w
        mx, my = ox + cell_w / 2.0, cell_h / 2.0
        tip = mx - w if pointing_left else mx + w
        back = mx + w if pointing_left else mx - w
        box = (ox, 0, ox + cell_w, cell_h)
        c.fill_shape(capsule(back, my - h, tip, my, stroke), colour, alpha, box)
        c.fill_shape(capsule(tip, my, back, my + h, stroke), colour, alpha, box)
    return c


def draw_timeline_art(res):
    write(os.path.join(res, "btns", "timeline_btn_left.png"), png(draw_timeline_arrow(True)))
    write(os.path.join(res, "btns", "timeline_btn_right.png"), png(draw_timeline_arrow(False)))


# ------------------------------------------------- event player panel ----

def draw_player_glyph(kind, size=40, colour=WHITE):
    """A white glyph of the event player's bars (shown over the video): play, pause,
    speaker with waves (sound on) or a cross (muted), the four corners of full screen
    pointing out or in, and the download arrow into a tray."""
    s = float(size)
    c = Canvas(size, size)
    k = s / 40.0
    st = 1.6 * k
    if kind == "play":
        c.fill_shape(polygon([(15 * k, 11 * k), (15 * k, 29 * k), (29 * k, 20 * k)]), colour)
    elif kind == "pause":
        c.fill_shape(rounded_rect(13 * k, 12 * k, 17.5 * k, 28 * k, 1 * k), colour)
        c.fill_shape(rounded_rect(22.5 * k, 12 * k, 27 * k, 28 * k, 1 * k), colour)
    elif kind in ("sound", "mute"):
        c.fill_shape(polygon([(9 * k, 16 * k), (14 * k, 16 * k), (20 * k, 11 * k), (20 * k, 29 * k),
                              (14 * k, 24 * k), (9 * k, 24 * k)]), colour)
        if kind == "sound":
            for r in (5.5, 10.0):
                ring = lambda x, y, r=r: max(abs(math.hypot(x - 20 * k, y - 20 * k) - r * k) - st / 2,
                                             21.5 * k - x)
                c.fill_shape(ring, colour)
        else:
            c.fill_shape(capsule(24 * k, 16 * k, 31 * k, 24 * k, st / 2 + 0.2), colour)
            c.fill_shape(capsule(24 * k, 24 * k, 31 * k, 16 * k, st / 2 + 0.2), colour)
    elif kind in ("full", "normal"):
        a, b = 10 * k, 30 * k
        arm = 6 * k
        for cx, sx in ((a, 1), (b, -1)):
            for cy, sy in ((a, 1), (b, -1)):
                if kind == "full":
                    px, py, dx, dy = cx, cy, sx, sy
                else:
                    px, py, dx, dy = cx + sx * arm, cy + sy * arm, -sx, -sy
                c.fill_shape(capsule(px, py, px + dx * arm, py, st / 2 + 0.2), colour)
                c.fill_shape(capsule(px, py, px, py + dy * arm, st / 2 + 0.2), colour)
    elif kind == "download":
        c.fill_shape(capsule(20 * k, 8 * k, 20 * k, 23 * k, st / 2 + 0.3), colour)
        c.fill_shape(capsule(13 * k, 17 * k, 20 * k, 24 * k, st / 2 + 0.3), colour)
        c.fill_shape(capsule(27 * k, 17 * k, 20 * k, 24 * k, st / 2 + 0.3), colour)
        c.fill_shape(capsule(9 * k, 26 * k, 9 * k, 31 * k, st / 2 + 0.3), colour)
        c.fill_shape(capsule(9 * k, 31 * k, 31 * k, 31 * k, st / 2 + 0.3), colour)
        c.fill_shape(capsule(31 * k, 26 * k, 31 * k, 31 * k, st / 2 + 0.3), colour)
    return c


def draw_player_art(res):
    for kind in ("play", "pause", "sound", "mute", "full", "normal"):
        glyph = draw_player_glyph(kind)
        write(os.path.join(res, "btns", "hk_player_%s.png" % kind), encode_png(glyph.w, glyph.h, glyph.rgba_bytes()))
    glyph = draw_player_glyph("download", 30)
    write(os.path.join(res, "btns", "hk_player_download.png"), encode_png(glyph.w, glyph.h, glyph.rgba_bytes()))


# ------------------------------------------------------- settings dialog ----

def draw_search_icon(size=60):
    """The region page's magnifier, grey, laid over the left end of the search field."""
    s = float(size)
    c = Canvas(size, size)
    grey = (0x99, 0x99, 0x99)
    c.fill_shape(outline(circle(s * 0.42, s * 0.42, s * 0.24), s * 0.07), grey)
    c.fill_shape(capsule(s * 0.6, s * 0.6, s * 0.8, s * 0.8, s * 0.055), grey)
    return c


def draw_settings_art(res):
    """The settings dialog: the search magnifier and the about page's logo (the window
    icon's tile at 160 pixels)."""
    write(os.path.join(res, "btns", "dk_search_icon.png"), png(draw_search_icon()))
    write(os.path.join(res, "imgs", "about_logo.png"), png(draw_app_icon(160)))


# ------------------------------------------------------------ camera tile ----

RECORD_RED = (231, 77, 77)  # the recording-time label's colour


def draw_tile_background(width=160, height=90):
    """The PIN and offline overlays' background (stretched over the tile): a dark
    grey that lightens a little towards the middle."""
    c = Canvas(width, height)
    cx, cy = width / 2.0, height / 2.0
    reach = math.hypot(cx, cy)

    def shade(x, y):
        t = min(1.0, math.hypot(x - cx, y - cy) / reach)
        return mix((58, 58, 62), (30, 30, 32), t)
    c.fill_shape(lambda x, y: -1.0, shade)
    return c


def draw_tile_glyph(kind, size, colour=WHITE, alpha=1.0):
    """White glyphs of the tile's controls: stop, record (a dot), record off (a red
    square), screenshot (a camera), event history (a clock over a list), the round
    play button, the sleep moon, the failure mark and the recording's video symbol."""
    s = float(size)
    c = Canvas(size, size)
    k = s / 40.0
    st = 1.8 * k
    if kind == "stop":
        c.fill_shape(rounded_rect(13 * k, 13 * k, 27 * k, 27 * k, 2 * k), colour, alpha)
    elif kind == "record":
        c.fill_shape(outline(circle(20 * k, 20 * k, 11 * k), st), colour, alpha)
        c.fill_shape(circle(20 * k, 20 * k, 6.5 * k), RECORD_RED, alpha)
    elif kind == "record_off":
        c.fill_shape(outline(circle(20 * k, 20 * k, 11 * k), st), colour, alpha)
        c.fill_shape(rounded_rect(15.5 * k, 15.5 * k, 24.5 * k, 24.5 * k, 1.5 * k), RECORD_RED, alpha)
    elif kind == "screenshot":
        c.fill_shape(outline(rounded_rect(8 * k, 13 * k, 32 * k, 30 * k, 3 * k), st), colour, alpha)
        c.fill_shape(rounded_rect(15 * k, 9.5 * k, 25 * k, 14 * k, 1.5 * k), colour, alpha)
        c.fill_shape(outline(circle(20 * k, 21.5 * k, 5 * k), st), colour, alpha)
    elif kind == "house_keeping":
        c.fill_shape(circle(20 * k, 20 * k, 17 * k), (20, 20, 20), 0.55 * alpha)
        c.fill_shape(outline(circle(20 * k, 18 * k, 8 * k), st * 0.8), colour, alpha)
        c.fill_shape(capsule(20 * k, 18 * k, 20 * k, 13.5 * k, st * 0.45), colour, alpha)
        c.fill_shape(capsule(20 * k, 18 * k, 23.5 * k, 18 * k, st * 0.45), colour, alpha)
        c.fill_shape(capsule(13 * k, 29 * k, 27 * k, 29 * k, st * 0.45), colour, alpha)
    elif kind == "play":
        c.fill_shape(circle(20 * k, 20 * k, 19 * k), (20, 20, 20), 0.5 * alpha)
        c.fill_shape(outline(circle(20 * k, 20 * k, 18 * k), st), colour, alpha)
        c.fill_shape(polygon([(16 * k, 12 * k), (16 * k, 28 * k), (29 * k, 20 * k)]), colour, alpha)
    elif kind == "sleep":
        moon = lambda x, y: max(math.hypot(x - 19 * k, y - 21 * k) - 13 * k,
                                -(math.hypot(x - 25 * k, y - 15 * k) - 11 * k))
        c.fill_shape(moon, colour, alpha)
    elif kind == "fail":
        c.fill_shape(outline(circle(20 * k, 20 * k, 16 * k), st), colour, alpha)
        c.fill_shape(capsule(20 * k, 11.5 * k, 20 * k, 22 * k, st * 0.7), colour, alpha)
        c.fill_shape(circle(20 * k, 27.5 * k, 1.8 * k), colour, alpha)
    elif kind == "video":
        c.fill_shape(circle(20 * k, 20 * k, 10 * k), (20, 20, 20), 0.45 * alpha)
        c.fill_shape(rounded_rect(12 * k, 15 * k, 24 * k, 25 * k, 1.5 * k), colour, alpha)
        c.fill_shape(polygon([(24.5 * k, 20 * k), (29 * k, 16 * k), (29 * k, 24 * k)]), colour, alpha)
    return c


def draw_tile_art(res):
    write(os.path.join(res, "imgs", "cam_bg.png"), png(draw_tile_background()))
    # Shown in the middle of an 800 x 800 square over the last frame: the glyph
    # fills only the middle of its picture.
    write(os.path.join(res, "btns", "video.png"), png(draw_tile_glyph("video", 200)))
    looks = (("", WHITE, 0.75), ("_hover", WHITE, 1.0), ("_pressed", BRAND_LIGHT, 1.0))
    for suffix, colour, alpha in looks:
        write(os.path.join(res, "btns", "screenshot%s.png" % suffix),
              png(draw_tile_glyph("screenshot", 32, colour, alpha)))
    for kind, size in (("stop", 30), ("record", 32), ("record_off", 32), ("house_keeping", 70), ("play", 60)):
        write(os.path.join(res, "btns", "tile_%s.png" % kind), png(draw_tile_glyph(kind, size)))
    for kind in ("sleep", "fail"):
        write(os.path.join(res, "imgs", "state_%s.png" % kind), png(draw_tile_glyph(kind, 40)))


if __name__ == "__main__":
    main()
