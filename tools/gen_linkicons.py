#!/usr/bin/env python3
"""Writes src/render/linkicons.inc: the five built-in link icons as GIF89a images in base64.

Each picture is drawn from a small character map, LZW-compressed, and padded with a GIF comment so that its
base64 text has the length the renderer's size thresholds ("DataImages=") are built around.
"""
import base64
import sys

PALETTE = [(0xFF, 0xFF, 0xFF), (0x00, 0x00, 0x00), (0x40, 0x70, 0xC0), (0xD0, 0x20, 0x20)]
CHAR = {'.': 0, '#': 1, 'b': 2, 'r': 3}

ICONS = [
    # name, file, base64 length, rows
    ("broken", "brokenlink.gif", 836, [
        ".....................",
        ".###################.",
        ".#.................#.",
        ".#.r.............r.#.",
        ".#..r...........r..#.",
        ".#...r.........r...#.",
        ".#....r.......r....#.",
        ".#.....r.....r.....#.",
        ".#......r...r......#.",
        ".#.......r.r.......#.",
        ".#........r........#.",
        ".#.......r.r.......#.",
        ".#......r...r......#.",
        ".#.....r.....r.....#.",
        ".#....r.......r....#.",
        ".#...r.........r...#.",
        ".#..r...........r..#.",
        ".#.r.............r.#.",
        ".#.................#.",
        ".###################.",
        ".....................",
    ]),
    ("database", "dblink.gif", 132, [
        "...######...",
        ".##bbbbbb##.",
        "#bbbbbbbbbb#",
        "#.########.#",
        "#bbbbbbbbbb#",
        "#bbbbbbbbbb#",
        "#bbbbbbbbbb#",
        "#bbbbbbbbbb#",
        "#bbbbbbbbbb#",
        ".##bbbbbb##.",
        "...######...",
    ]),
    ("view", "viewlink.gif", 280, [
        "############",
        "#bbbbbbbbbb#",
        "#bbbbbbbbbb#",
        "############",
        "#...#......#",
        "############",
        "#...#......#",
        "############",
        "#...#......#",
        "############",
        "#...#......#",
        "############",
        "#...#......#",
        "############",
    ]),
    ("document", "doclink.gif", 1236, [
        "########....",
        "#......##...",
        "#......#.#..",
        "#......####.",
        "#.bbbbb...#.",
        "#.........#.",
        "#.bbbbbbb.#.",
        "#.........#.",
        "#.bbbbbbb.#.",
        "#.........#.",
        "#.bbbbb...#.",
        "#.........#.",
        "#.........#.",
        "###########.",
    ]),
    ("anchor", "textlink.gif", 152, [
        "............",
        "....bbbb....",
        "...b....b...",
        "...b....b...",
        "....bbbb....",
        "......b.....",
        "......b.....",
        "..b...b...b.",
        "..bb..b..bb.",
        "...b..b..b..",
        "....bbbbb...",
        "......b.....",
        "............",
        "............",
    ]),
]


def lzw(indices, min_code_size):
    clear = 1 << min_code_size
    end = clear + 1
    out_bits = []
    code_size = min_code_size + 1
    table = {(i,): i for i in range(clear)}
    next_code = end + 1

    def emit(code):
        for b in range(code_size):
            out_bits.append((code >> b) & 1)

    emit(clear)
    w = ()
    for k in indices:
        wk = w + (k,)
        if wk in table:
            w = wk
            continue
        emit(table[w])
        if next_code < 4096:
            table[wk] = next_code
            next_code += 1
            if next_code > (1 << code_size) and code_size < 12:
                code_size += 1
        w = (k,)
    if w:
        emit(table[w])
    emit(end)
    data = bytearray()
    for i in range(0, len(out_bits), 8):
        byte = 0
        for j, bit in enumerate(out_bits[i:i + 8]):
            byte |= bit << j
        data.append(byte)
    return bytes(data)


def sub_blocks(data):
    out = bytearray()
    for i in range(0, len(data), 255):
        chunk = data[i:i + 255]
        out.append(len(chunk))
        out += chunk
    out.append(0)
    return bytes(out)


def comment(total):
    """A comment extension of exactly total bytes (total is 3 or at least 5)."""
    assert total == 3 or total >= 5
    out = bytearray(b"\x21\xfe")
    left = total - 3
    while left > 0:
        n = min(255, left - 1)
        if left - (n + 1) == 1:
            n -= 1
        out.append(n)
        out += b"z" * n
        left -= n + 1
    out.append(0)
    assert len(out) == total
    return bytes(out)


def gif(rows, target_bytes):
    height = len(rows)
    width = len(rows[0])
    pixels = [CHAR[c] for row in rows for c in row]
    head = bytearray(b"GIF89a")
    head += bytes([width & 0xFF, width >> 8, height & 0xFF, height >> 8, 0x81, 0, 0])
    for r, g, b in PALETTE:
        head += bytes([r, g, b])
    image = bytearray(b"\x2c\x00\x00\x00\x00")
    image += bytes([width & 0xFF, width >> 8, height & 0xFF, height >> 8, 0])
    image.append(2)
    image += sub_blocks(lzw(pixels, 2))
    base = len(head) + len(image) + 1
    extra = target_bytes - base
    if extra < 0:
        raise SystemExit("picture too large for its size: %d > %d" % (base, target_bytes))
    pad = b""
    if extra in (1, 2, 4):
        raise SystemExit("cannot pad by %d" % extra)
    if extra:
        pad = comment(extra)
    data = bytes(head) + pad + bytes(image) + b"\x3b"
    assert len(data) == target_bytes
    return data


def main():
    out = ["// Generated by tools/gen_linkicons.py: the built-in link icons (GIF89a, base64). Do not edit.", ""]
    for name, file_name, length, rows in ICONS:
        assert length % 4 == 0
        data = gif(rows, length // 4 * 3)
        text = base64.b64encode(data).decode()
        assert len(text) == length, (name, len(text))
        out.append("// %s: %d x %d, %s" % (name, len(rows[0]), len(rows), file_name))
        out.append("constexpr char kLinkIcon_%s[] =" % name)
        for i in range(0, len(text), 100):
            out.append('    "%s"' % text[i:i + 100])
        out[-1] += ";"
        out.append("")
    sys.stdout.write("\n".join(out))


if __name__ == "__main__":
    main()
