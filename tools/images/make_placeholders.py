#!/usr/bin/env python3
"""Writes plain placeholder pictures of the pedal artwork's sizes and pixel
formats into resources/images, so the plug-in builds before the real artwork
is drawn. Deterministic; needs only the Python standard library."""
import pathlib
import struct
import zlib

OUT = pathlib.Path(__file__).resolve().parents[2] / "resources" / "images"


def png(path, width, height, channels, pixel):
    colour_type = {3: 2, 4: 6}[channels]
    raw = bytearray()
    for y in range(height):
        raw.append(0)
        for x in range(width):
            raw.extend(pixel(x, y))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0)
    path.write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
                     + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def face(on):
    base = (46, 92, 140) if on else (38, 52, 70)

    def pixel(x, y):
        shade = 1.0 - 0.25 * y / 1092
        return bytes(int(c * shade) for c in base)
    return pixel


def knob(x, y):
    dx, dy = x - 199.5, y - 199.5
    r = (dx * dx + dy * dy) ** 0.5
    if r > 180:
        return bytes((0, 0, 0, 0))
    grey = 40 + int(60 * (1 - r / 180))
    return bytes((grey, grey, grey, 255))


if __name__ == "__main__":
    OUT.mkdir(parents=True, exist_ok=True)
    png(OUT / "PedalBackground.png", 606, 1092, 3, face(True))
    png(OUT / "PedalBackgroundOff.png", 606, 1092, 3, face(False))
    png(OUT / "KnobIsolated.png", 400, 400, 4, knob)
