#!/usr/bin/env python3
"""Draws the pictures the programs load from images/: the login and About banners (.bmp) and the
application icons (.ico). Plain standard library: the files are written byte by byte.

    scripts/make_images.py [OUTPUT_FOLDER]     (default: images/ of the source tree)

The banners are 8-bit run-length-encoded bitmaps and the icons hold 32-bit bitmaps with alpha,
both formats that Qt reads without extra plug-ins, so every file stays a few kilobytes.
"""
import os
import struct
import sys

# 5 x 7 capitals, one string of five bits per row.
FONT = {
    " ": ["00000"] * 7,
    "A": ["01110", "10001", "10001", "11111", "10001", "10001", "10001"],
    "C": ["01110", "10001", "10000", "10000", "10000", "10001", "01110"],
    "E": ["11111", "10000", "10000", "11110", "10000", "10000", "11111"],
    "G": ["01110", "10001", "10000", "10111", "10001", "10001", "01111"],
    "H": ["10001", "10001", "10001", "11111", "10001", "10001", "10001"],
    "I": ["01110", "00100", "00100", "00100", "00100", "00100", "01110"],
    "L": ["10000", "10000", "10000", "10000", "10000", "10000", "11111"],
    "M": ["10001", "11011", "10101", "10101", "10001", "10001", "10001"],
    "N": ["10001", "11001", "10101", "10011", "10001", "10001", "10001"],
    "O": ["01110", "10001", "10001", "10001", "10001", "10001", "01110"],
    "Q": ["01110", "10001", "10001", "10001", "10101", "10010", "01101"],
    "R": ["11110", "10001", "10001", "11110", "10100", "10010", "10001"],
    "S": ["01111", "10000", "10000", "01110", "00001", "00001", "11110"],
    "T": ["11111", "00100", "00100", "00100", "00100", "00100", "00100"],
    "V": ["10001", "10001", "10001", "10001", "10001", "01010", "00100"],
    "Y": ["10001", "10001", "01010", "00100", "00100", "00100", "00100"],
}


class Canvas:
    """Palette-indexed picture; index 0 is the background (transparent in icons)."""

    def __init__(self, width, height, palette, fill=0):
        self.width, self.height, self.palette = width, height, palette
        self.px = [[fill] * width for _ in range(height)]

    def rect(self, x, y, w, h, c):
        for yy in range(max(0, y), min(self.height, y + h)):
            row = self.px[yy]
            for xx in range(max(0, x), min(self.width, x + w)):
                row[xx] = c

    def disc(self, cx, cy, r, c):
        for yy in range(self.height):
            for xx in range(self.width):
                if (xx - cx) ** 2 + (yy - cy) ** 2 <= r * r:
                    self.px[yy][xx] = c

    def text(self, x, y, s, scale, c):
        for ch in s:
            for ry, bits in enumerate(FONT[ch]):
                for rx, bit in enumerate(bits):
                    if bit == "1":
                        self.rect(x + rx * scale, y + ry * scale, scale, scale, c)
            x += 6 * scale
        return x

    @staticmethod
    def text_width(s, scale):
        return len(s) * 6 * scale - scale


def write_bmp_rle8(path, cv):
    """Bottom-up 8-bit bitmap, run-length encoded (runs of one index, end-of-line, end-of-bitmap)."""
    data = bytearray()
    for y in range(cv.height - 1, -1, -1):
        row, x = cv.px[y], 0
        while x < cv.width:
            n = 1
            while x + n < cv.width and n < 255 and row[x + n] == row[x]:
                n += 1
            data += bytes((n, row[x]))
            x += n
        data += b"\x00\x00"
    data[-2:] = b"\x00\x01"
    pal = b"".join(bytes((b, g, r, 0)) for r, g, b in cv.palette)
    info = struct.pack("<IiiHHIIiiII", 40, cv.width, cv.height, 1, 8, 1, len(data), 2835, 2835,
                       len(cv.palette), 0)
    offset = 14 + len(info) + len(pal)
    head = struct.pack("<2sIHHI", b"BM", offset + len(data), 0, 0, offset)
    with open(path, "wb") as f:
        f.write(head + info + pal + data)


def ico_image(cv):
    """One icon entry: 32-bit BGRA bitmap (bottom-up, double height) and its 1-bit AND mask."""
    w, h = cv.width, cv.height
    xor = bytearray()
    mask = bytearray()
    stride = ((w + 31) // 32) * 4
    for y in range(h - 1, -1, -1):
        mrow = bytearray(stride)
        for x in range(w):
            i = cv.px[y][x]
            r, g, b = cv.palette[i]
            xor += bytes((b, g, r, 0 if i == 0 else 255))
            if i == 0:
                mrow[x // 8] |= 0x80 >> (x % 8)
        mask += mrow
    info = struct.pack("<IiiHHIIiiII", 40, w, h * 2, 1, 32, 0, len(xor) + len(mask), 0, 0, 0, 0)
    return info + xor + mask


def write_ico(path, canvases):
    images = [ico_image(cv) for cv in canvases]
    out = bytearray(struct.pack("<HHH", 0, 1, len(images)))
    offset = 6 + 16 * len(images)
    for cv, img in zip(canvases, images):
        out += struct.pack("<BBBBHHII", cv.width % 256, cv.height % 256, 0, 0, 1, 32, len(img), offset)
        offset += len(img)
    for img in images:
        out += img
    with open(path, "wb") as f:
        f.write(out)


def banner(colours, subtitle):
    """Login, loading and About banner: 383 x 112 (the About box stretches it)."""
    back, band, mark, title, sub = range(5)
    cv = Canvas(383, 112, colours, back)
    cv.rect(0, 84, 383, 28, band)
    cv.disc(52, 42, 30, mark)
    cv.text(52 - Canvas.text_width("Q", 6) // 2, 42 - 21, "Q", 6, back)
    cv.text(104, 16, "QORV", 7, title)
    cv.text(383 - 12 - Canvas.text_width(subtitle, 2), 91, subtitle, 2, sub)
    return cv


def letter_icon(size, colours, letter):
    cv = Canvas(size, size, colours)
    cv.rect(1, 1, size - 2, size - 2, 1)
    scale = size // 16 * 2 if size >= 16 else 1
    cv.text((size - Canvas.text_width(letter, scale)) // 2, (size - 7 * scale) // 2, letter, scale, 2)
    return cv


def server_icon(size):
    s = size // 16
    cv = Canvas(size, size, [(0, 0, 0), (64, 72, 84), (150, 160, 172), (60, 200, 90)])
    cv.rect(3 * s, 0, 10 * s, 16 * s, 1)
    for slot in range(3):
        y = (2 + slot * 5) * s
        cv.rect(4 * s, y, 8 * s, 3 * s, 2)
        cv.rect(10 * s, y + s, s, s, 3)
    return cv


def client_icon(size):
    s = size // 16
    cv = Canvas(size, size, [(0, 0, 0), (40, 44, 52), (52, 120, 200), (230, 236, 244)])
    cv.rect(0, 1 * s, 16 * s, 11 * s, 1)
    cv.rect(1 * s, 2 * s, 14 * s, 9 * s, 2)
    cv.rect(3 * s, 4 * s, 6 * s, s, 3)
    cv.rect(3 * s, 6 * s, 9 * s, s, 3)
    cv.rect(3 * s, 8 * s, 4 * s, s, 3)
    cv.rect(7 * s, 12 * s, 2 * s, 2 * s, 1)
    cv.rect(4 * s, 14 * s, 8 * s, 2 * s, 1)
    return cv


# Tool-bar pictures of the client's main window, 24 x 24: palette 0 clear, 1 outline, 2 main
# colour, 3 light, 4 accent.
def tb_canvas(main, accent):
    return Canvas(24, 24, [(0, 0, 0), (40, 48, 60), main, (244, 246, 250), accent])


def tb_person(cv, x, y, c):
    cv.disc(x + 5, y + 4, 4, 1)
    cv.disc(x + 5, y + 4, 3, c)
    cv.rect(x, y + 10, 11, 8, 1)
    cv.rect(x + 1, y + 11, 9, 6, c)


def tb_doc(cv, x, y, w, h):
    cv.rect(x, y, w, h, 1)
    cv.rect(x + 1, y + 1, w - 2, h - 2, 3)


def tb_lines(cv, x, y, w, n, c):
    for i in range(n):
        cv.rect(x, y + i * 3, w - (i % 2) * 3, 1, c)


def tb_ring(cv, cx, cy, r, width, c):
    for yy in range(cv.height):
        for xx in range(cv.width):
            d = (xx - cx) ** 2 + (yy - cy) ** 2
            if (r - width) ** 2 < d <= r * r:
                cv.px[yy][xx] = c


def tb_arrow_right(cv, x, y, length, c):
    cv.rect(x, y - 1, length - 4, 3, c)
    for i in range(5):
        cv.rect(x + length - 5 + i, y - 4 + i, 1, 9 - 2 * i, c)


def tb_arrow_down(cv, x, y, length, c):
    cv.rect(x - 1, y, 3, length - 4, c)
    for i in range(5):
        cv.rect(x - 4 + i, y + length - 5 + i, 9 - 2 * i, 1, c)


def tb_box(cv, x, y, w, h, c):
    cv.rect(x, y, w, h, 1)
    cv.rect(x + 1, y + 1, w - 2, h - 2, c)


def tb_disc_hole(cv, cx, cy, r, c):
    cv.disc(cx, cy, r, 1)
    cv.disc(cx, cy, r - 1, c)
    cv.disc(cx, cy, 2, 3)


def toolbar_icons():
    blue, green, orange, red, grey, purple = (52, 120, 200), (60, 170, 90), (236, 150, 40), (200, 56, 48), \
        (120, 130, 144), (130, 80, 180)
    icons = {}

    cv = tb_canvas(blue, green)
    tb_person(cv, 6, 3, 2)
    icons["tbtnOperator"] = cv

    cv = tb_canvas(blue, purple)
    tb_person(cv, 1, 2, 4)
    tb_person(cv, 11, 5, 2)
    icons["tbtnOperGroup"] = cv

    cv = tb_canvas(blue, green)
    tb_person(cv, 3, 3, 2)
    cv.disc(18, 17, 5, 1)
    cv.disc(18, 17, 4, 4)
    icons["tbtnOnlieOper"] = cv

    cv = tb_canvas(grey, blue)
    tb_box(cv, 1, 12, 16, 8, 2)
    cv.rect(4, 15, 2, 2, 4)
    cv.rect(8, 15, 2, 2, 4)
    tb_person(cv, 12, 1, 4)
    icons["tbtnAutnUser"] = cv

    cv = tb_canvas(grey, blue)
    for dx, dy in ((0, -9), (0, 9), (-9, 0), (9, 0), (-6, -6), (6, 6), (-6, 6), (6, -6)):
        cv.rect(12 + dx - 2, 12 + dy - 2, 4, 4, 1)
    cv.disc(12, 12, 8, 1)
    cv.disc(12, 12, 7, 2)
    cv.disc(12, 12, 3, 3)
    icons["tbtnSystenConfig"] = cv

    cv = tb_canvas(grey, blue)
    tb_doc(cv, 4, 1, 16, 22)
    tb_lines(cv, 7, 5, 10, 6, 4)
    icons["tbtnOperLog"] = cv

    cv = tb_canvas(orange, red)
    tb_ring(cv, 7, 12, 6, 3, 2)
    cv.rect(12, 11, 11, 3, 2)
    cv.rect(18, 14, 2, 4, 2)
    cv.rect(21, 14, 2, 3, 2)
    icons["tbtnModifyPwd"] = cv

    cv = tb_canvas(orange, grey)
    tb_ring(cv, 12, 9, 7, 3, 4)
    cv.rect(4, 10, 16, 13, 1)
    cv.rect(5, 11, 14, 11, 2)
    cv.rect(11, 14, 2, 5, 1)
    icons["tbtnLock"] = cv

    cv = tb_canvas(blue, green)
    tb_box(cv, 1, 12, 18, 9, 2)
    cv.rect(4, 5, 2, 7, 1)
    cv.rect(14, 5, 2, 7, 1)
    cv.rect(4, 16, 2, 2, 3)
    cv.rect(18, 1, 3, 9, 4)
    cv.rect(15, 4, 9, 3, 4)
    icons["tbtnDevice"] = cv

    cv = tb_canvas(blue, green)
    tb_arrow_right(cv, 2, 7, 20, 2)
    for i in range(5):
        cv.rect(2 + i, 13 + i, 1, 9 - 2 * i, 4)
    cv.rect(6, 16, 16, 3, 4)
    icons["tbtnInteractive"] = cv

    cv = tb_canvas(grey, blue)
    tb_box(cv, 1, 3, 14, 9, 2)
    tb_ring(cv, 14, 14, 6, 2, 1)
    cv.disc(14, 14, 4, 3)
    for i in range(5):
        cv.rect(18 + i, 18 + i, 3, 2, 1)
    icons["tbtnDeviceDiagnosis"] = cv

    cv = tb_canvas(blue, orange)
    tb_doc(cv, 8, 1, 14, 17)
    tb_doc(cv, 4, 4, 14, 17)
    tb_doc(cv, 1, 7, 14, 16)
    tb_lines(cv, 4, 11, 8, 4, 2)
    icons["tbtnConfigTemplLib"] = cv

    cv = tb_canvas(purple, blue)
    tb_disc_hole(cv, 12, 12, 10, 2)
    tb_ring(cv, 12, 12, 7, 1, 3)
    icons["tbtnSoftLib"] = cv

    cv = tb_canvas(green, blue)
    tb_doc(cv, 3, 1, 18, 22)
    for i in range(4):
        cv.rect(6, 5 + i * 4, 3, 3, 2)
        cv.rect(11, 6 + i * 4, 7, 1, 4)
    icons["tbtnDeployTasks"] = cv

    cv = tb_canvas(blue, green)
    tb_doc(cv, 1, 1, 13, 16)
    tb_lines(cv, 3, 4, 8, 4, 2)
    tb_arrow_down(cv, 18, 5, 18, 4)
    icons["tbtnDeployConfig"] = cv

    cv = tb_canvas(purple, green)
    tb_disc_hole(cv, 8, 8, 7, 2)
    tb_arrow_down(cv, 18, 5, 18, 4)
    icons["tbtnDeploySoft"] = cv

    cv = tb_canvas(green, blue)
    tb_box(cv, 1, 2, 22, 16, 3)
    for i, (x, y) in enumerate(((3, 14), (7, 9), (11, 12), (15, 6), (19, 8))):
        cv.rect(x, y, 3, 3, 2)
    cv.rect(10, 18, 4, 3, 1)
    cv.rect(6, 21, 12, 2, 1)
    icons["tbtnMonitor"] = cv

    cv = tb_canvas(blue, orange)
    cv.rect(2, 2, 2, 20, 1)
    cv.rect(2, 20, 20, 2, 1)
    for x, h in ((6, 8), (11, 14), (16, 10)):
        cv.rect(x, 20 - h, 4, h, 2 if x != 11 else 4)
    icons["tbtnStatics"] = cv

    cv = tb_canvas(blue, grey)
    cv.disc(12, 12, 10, 1)
    cv.disc(12, 12, 9, 2)
    cv.rect(11, 5, 3, 3, 3)
    cv.rect(11, 10, 3, 9, 3)
    icons["tbtnAbout"] = cv

    cv = tb_canvas(red, grey)
    tb_box(cv, 3, 1, 12, 22, 2)
    cv.rect(11, 12, 2, 2, 3)
    tb_arrow_right(cv, 10, 12, 13, 1)
    icons["tbtnExit"] = cv
    return icons


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "images")
    os.makedirs(os.path.join(out, "16X16"), exist_ok=True)
    blue = [(232, 240, 250), (36, 84, 150), (52, 120, 200), (24, 56, 104), (236, 242, 250)]
    red = [(252, 244, 232), (168, 32, 36), (200, 48, 40), (120, 24, 28), (250, 222, 150)]
    write_bmp_rle8(os.path.join(out, "login_enu.bmp"), banner(blue, "TERMINAL MANAGEMENT SYSTEM"))
    write_bmp_rle8(os.path.join(out, "login_chs.bmp"), banner(red, "TERMINAL MANAGEMENT SYSTEM"))
    icon_colours = [(0, 0, 0), (52, 120, 200), (255, 255, 255)]
    write_ico(os.path.join(out, "16X16", "default.ico"), [letter_icon(n, icon_colours, "Q") for n in (16, 32)])
    write_ico(os.path.join(out, "16X16", "server.ico"), [server_icon(n) for n in (16, 32)])
    write_ico(os.path.join(out, "client.ico"), [client_icon(n) for n in (16, 32)])
    os.makedirs(os.path.join(out, "toolbar"), exist_ok=True)
    for name, cv in toolbar_icons().items():
        write_ico(os.path.join(out, "toolbar", name + ".ico"), [cv])


if __name__ == "__main__":
    main()
