#!/usr/bin/python3
"""Points the load configuration directory of a linked PE image at the
structure the program names _load_config_used (platform/windows/load_config.cpp).

    pe_load_config.py IMAGE MAP

The loader finds the structure only through that directory entry, and GNU ld
(binutils 2.40) links the structure but leaves the entry empty. The address
comes from the linker's map file (MAP, written with -Wl,-Map); the size is the
structure's own Size field, which Windows requires the entry to repeat. An
entry the linker has filled already is checked instead of written. A non-zero
image checksum is computed again. Runs right after the link, before anything
(stripping, signing) reads the image. Standard library only.
"""

import re
import struct
import sys

LOAD_CONFIG = 10  # index of the directory entry
SYMBOL = re.compile(r"^\s+0x([0-9a-fA-F]+)\s+_{1,2}load_config_used\s*$")


def fail(why):
    print(f"pe_load_config: {why}", file=sys.stderr)
    sys.exit(1)


def symbol_address(map_path):
    with open(map_path, encoding="utf-8", errors="replace") as f:
        found = {int(m.group(1), 16) for m in map(SYMBOL.match, f) if m}
    if len(found) != 1:
        fail(f"{map_path} names _load_config_used at {len(found)} addresses")
    return found.pop()


def checksum(image, field):
    """The PE image checksum: 16-bit sum with carries, the field itself read
    as zero, plus the file's length."""
    data = image[:field] + b"\0\0\0\0" + image[field + 4:]
    if len(data) % 2:
        data += b"\0"
    total = 0
    for (word,) in struct.iter_unpack("<H", data):
        total += word
        total = (total & 0xFFFF) + (total >> 16)
    return (total & 0xFFFF) + len(image)


def main():
    if len(sys.argv) != 3:
        fail("usage: pe_load_config.py IMAGE MAP")
    image_path, map_path = sys.argv[1:]
    address = symbol_address(map_path)
    with open(image_path, "rb") as f:
        image = bytearray(f.read())

    (pe,) = struct.unpack_from("<I", image, 0x3C)
    if image[pe:pe + 4] != b"PE\0\0":
        fail(f"{image_path} is not a PE image")
    sections, optional_size = struct.unpack_from("<H12xH", image, pe + 6)
    opt = pe + 24
    (magic,) = struct.unpack_from("<H", image, opt)
    if magic == 0x10B:      # PE32
        (base,) = struct.unpack_from("<I", image, opt + 28)
        count_at, dirs = opt + 92, opt + 96
    elif magic == 0x20B:    # PE32+
        (base,) = struct.unpack_from("<Q", image, opt + 24)
        count_at, dirs = opt + 108, opt + 112
    else:
        fail(f"unknown optional header magic {magic:#x}")
    (count,) = struct.unpack_from("<I", image, count_at)
    if count <= LOAD_CONFIG:
        fail(f"the image has {count} directory entries")

    rva = address - base
    offset = None
    table = opt + optional_size
    for i in range(sections):
        vsize, vaddr, raw_size, raw_at = struct.unpack_from("<IIII", image, table + 40 * i + 8)
        if vaddr <= rva and rva + 4 <= vaddr + min(vsize, raw_size):
            offset = raw_at + rva - vaddr
            limit = raw_at + min(vsize, raw_size)
            break
    if offset is None:
        fail(f"_load_config_used (RVA {rva:#x}) lies in no section's file data")
    (size,) = struct.unpack_from("<I", image, offset)
    if size < 0x40 or offset + size > limit:
        fail(f"_load_config_used has an implausible Size {size:#x}")

    entry = dirs + 8 * LOAD_CONFIG
    current = struct.unpack_from("<II", image, entry)
    if current == (rva, size):
        return 0
    if current != (0, 0):
        fail(f"the load configuration entry is {current}, the structure is at {rva:#x}, {size:#x} bytes")
    struct.pack_into("<II", image, entry, rva, size)
    field = opt + 64
    if struct.unpack_from("<I", image, field)[0]:
        struct.pack_into("<I", image, field, checksum(image, field))
    with open(image_path, "wb") as f:
        f.write(image)
    return 0


if __name__ == "__main__":
    sys.exit(main())
