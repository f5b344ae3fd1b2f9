#!/usr/bin/env python3
"""Packs files of a folder into a C++ source as gzip streams.

--list FILE names the files to pack, one per line, relative to --src (the
list that ui/build.js writes of what it made): exactly those are packed, a
listed file that is missing stops the pack, and nothing else in the folder is
ever packed. Without --list every file of the folder is packed (the tests'
small fixture folders).

Each file becomes one gzip member whose ten header bytes are fixed
(1F 8B 08 00 00000000 00 FF: no name, no time, no extra flags, unknown OS),
so the output depends on the file bytes alone. The deflate data comes from
zopfli (Debian's package of that name), which packs 4-8 % tighter than zlib's
best level and is still plain deflate for any inflater; zopfli is slow, so
each compressed body is kept in a cache folder under the name of its input's
SHA-256. The generated source defines one loader per file, named after its
path, and the table `assetTable`.

--damage NAME=KIND spoils one stored stream on purpose (KIND: crc, length,
truncate, header, deflate); the tests use it to exercise the error paths.

--file PATH packs that one file alone (under the prefix and its base name),
--table NAME names the table (assetTable by default), and --zlib deflates
with zlib's best level instead of zopfli and writes the streams as string
literals, which the compiler reads many times faster than lists of numbers:
for a large file built anew with every change of the code (the program's
per-user companion), where zopfli would take minutes.
The output is rewritten only when its text changes, so an unchanged front-end
does not recompile anything.
"""
import argparse
import hashlib
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

HEADER = bytes([0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF])


# More iterations than zopfli's default of 15 gain a few hundred bytes on the
# largest files for minutes of work; the cache makes the cost a one-off.
ZOPFLI_ITERATIONS = 15


def zopfli_deflate(data: bytes) -> bytes:
    zopfli = shutil.which("zopfli")
    if zopfli is None:
        sys.exit("pack_assets: zopfli not found (apt-get install zopfli)")
    with tempfile.TemporaryDirectory() as tmp:
        name = os.path.join(tmp, "data")
        with open(name, "wb") as f:
            f.write(data)
        # --deflate: a raw deflate stream; the gzip header is ours.
        subprocess.run([zopfli, "--deflate", f"--i{ZOPFLI_ITERATIONS}", name], check=True)
        with open(name + ".deflate", "rb") as f:
            body = f.read()
    if zlib.decompress(body, -15) != data:
        sys.exit("pack_assets: zopfli's output does not inflate to its input")
    return body


def deflate(data: bytes, cache: str) -> bytes:
    key = os.path.join(cache, hashlib.sha256(data).hexdigest() + f".i{ZOPFLI_ITERATIONS}.deflate")
    try:
        with open(key, "rb") as f:
            return f.read()
    except FileNotFoundError:
        pass
    body = zopfli_deflate(data)
    os.makedirs(cache, exist_ok=True)
    tmp = f"{key}.tmp-{os.getpid()}"
    with open(tmp, "wb") as f:
        f.write(body)
    os.replace(tmp, key)
    return body


def zlib_deflate(data: bytes) -> bytes:
    compressor = zlib.compressobj(9, zlib.DEFLATED, -15, 9)
    return compressor.compress(data) + compressor.flush()


def gzip_member(data: bytes, cache: str, fast: bool) -> bytes:
    trailer = struct.pack("<II", zlib.crc32(data) & 0xFFFFFFFF, len(data) & 0xFFFFFFFF)
    return HEADER + (zlib_deflate(data) if fast else deflate(data, cache)) + trailer


def literal_lines(stream: bytes) -> list:
    """The stream as adjacent string literals of octal escapes."""
    return ["  \"" + "".join("\\%03o" % b for b in stream[i : i + 64]) + "\"" for i in range(0, len(stream), 64)]


def damage(stream: bytes, kind: str) -> bytes:
    b = bytearray(stream)
    if kind == "crc":
        b[-8] ^= 0xFF
    elif kind == "length":
        b[-4] ^= 0x01
    elif kind == "truncate":
        b = b[: len(b) // 2]
    elif kind == "header":
        b[0] = 0x00
    elif kind == "deflate":
        # A block type of 3 is reserved: the inflater must reject it.
        b[10] |= 0x06
    else:
        sys.exit(f"unknown damage kind {kind}")
    return bytes(b)


def loader_name(path: str) -> str:
    parts = [p for p in re.split(r"[^0-9A-Za-z]+", path) if p]
    return parts[0].lower() + "".join(p[:1].upper() + p[1:] for p in parts[1:])


def c_string(s: str) -> str:
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'


def listed_files(src: str, list_file: str) -> list:
    """The (name relative to src, path) of each file that list_file names."""
    try:
        with open(list_file, encoding="utf-8") as f:
            text = f.read()
    except OSError as e:
        sys.exit(f"pack_assets: cannot read the list of files: {e}")
    names = text.split("\n")
    if names[-1] == "":
        names.pop()
    files = []
    seen = set()
    for line, name in enumerate(names, 1):
        parts = name.split("/")
        if not name or name.startswith("/") or "\\" in name or any(p in ("", ".", "..") for p in parts):
            sys.exit(f"pack_assets: {list_file}:{line}: not a file name inside the folder: {name!r}")
        if name in seen:
            sys.exit(f"pack_assets: {list_file}:{line}: {name} is listed twice")
        seen.add(name)
        full = os.path.join(src, *parts)
        if not os.path.isfile(full):
            sys.exit(f"pack_assets: {list_file}:{line}: {name} is listed but is not a file in {src}")
        files.append((name, full))
    return files


def folder_files(src: str) -> list:
    """The (name relative to src, path) of every file under src."""
    files = []
    for root, dirs, names in os.walk(src):
        dirs.sort()
        for n in sorted(names):
            full = os.path.join(root, n)
            files.append((os.path.relpath(full, src).replace(os.sep, "/"), full))
    return files


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("--src")
    ap.add_argument("--file", help="the one file to pack, instead of --src")
    ap.add_argument("--table", default="assetTable")
    ap.add_argument("--zlib", action="store_true", help="zlib's best level, streams as string literals")
    ap.add_argument("--prefix", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--list", help="file naming the files of --src to pack (default: all of them)")
    ap.add_argument("--damage", action="append", default=[])
    ap.add_argument("--cache", help="folder of compressed bodies (default: beside --out)")
    args = ap.parse_args()
    cache = args.cache or os.path.join(os.path.dirname(os.path.abspath(args.out)), "deflate-cache")

    damaged = dict(d.split("=", 1) for d in args.damage)
    if args.file:
        if not os.path.isfile(args.file):
            sys.exit(f"pack_assets: {args.file} is not a file")
        found = [(os.path.basename(args.file), args.file)]
    elif args.src:
        found = listed_files(args.src, args.list) if args.list else folder_files(args.src)
    else:
        sys.exit("pack_assets: --src or --file names what to pack")
    source = os.path.basename(os.path.normpath(args.file or args.src))
    files = sorted((args.prefix.rstrip("/") + "/" + rel, full) for rel, full in found)

    out = [
        "// Generated by cmake/pack_assets.py from " + source + ". Do not edit.",
        '#include "base/assets.hpp"',
        "",
        "namespace {",
        "",
    ]
    table = []
    for name, full in files:
        with open(full, "rb") as f:
            data = f.read()
        stream = gzip_member(data, cache, args.zlib)
        if name in damaged:
            stream = damage(stream, damaged.pop(name))
        fn = loader_name(name)
        out.append(f"// {name}: {len(data)} bytes, {len(stream)} stored")
        if args.zlib:
            # A literal ends with a terminating zero that is not the stream's.
            out.append(f"const char {fn}Data[] =")
            out.extend(literal_lines(stream))
            out.append(";")
            view = f"{{{fn}Data, sizeof {fn}Data - 1}}"
        else:
            out.append(f"const unsigned char {fn}Data[] = {{")
            for i in range(0, len(stream), 24):
                out.append("  " + ",".join(str(x) for x in stream[i : i + 24]) + ",")
            out.append("};")
            view = f"{{reinterpret_cast<const char*>({fn}Data), sizeof {fn}Data}}"
        out.append(f"LoadResult {fn}() {{")
        out.append(f"  return loadStored({view}, {c_string(name)}, {len(data)});")
        out.append("}")
        out.append("")
        table.append(f"    {{{c_string(name)}, &{fn}}},")
    if damaged:
        sys.exit(f"--damage names no packed file: {', '.join(damaged)}")
    out.append("}  // namespace")
    out.append("")
    out.append(f"extern const AssetTable {args.table};  // a declaration gives the constant outside linkage")
    out.append(f"const AssetTable {args.table}{{")
    out.extend(table)
    out.append("};")
    text = "\n".join(out) + "\n"

    os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
    try:
        with open(args.out, encoding="utf-8") as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    tmp = args.out + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, args.out)


if __name__ == "__main__":
    main()
