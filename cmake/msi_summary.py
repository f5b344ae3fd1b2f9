#!/usr/bin/env python3
"""Pins the summary information of a Windows Installer package built by wixl.

wixl writes the time of the build as the package's creation and last-saved
times and a random package code (the revision number), whatever the source
says. This sets both times to SOURCE_DATE_EPOCH (the commit's time) and the
revision number to the given package code, in place, so that two builds of
one commit give the same bytes:

    msi_summary.py PACKAGE.msi --package-code {GUID} --epoch SECONDS

The stream keeps its size (the new code is as long as the old one), so it is
rewritten where it lies (python3-olefile).
"""
import argparse
import re
import struct
import sys

import olefile

STREAM = "\x05SummaryInformation"
PID_REVNUMBER = 9
PID_CREATE_DTM = 12
PID_LASTSAVE_DTM = 13
VT_LPSTR = 30
VT_FILETIME = 64
# 100-nanosecond intervals between 1601-01-01 and 1970-01-01.
FILETIME_UNIX_EPOCH = 116444736000000000


def pin(stream: bytearray, package_code: str, epoch: int) -> None:
    (section,) = struct.unpack_from("<I", stream, 44)  # the first section's offset
    _, count = struct.unpack_from("<II", stream, section)
    seen = set()
    for i in range(count):
        pid, offset = struct.unpack_from("<II", stream, section + 8 + 8 * i)
        at = section + offset
        (vt,) = struct.unpack_from("<I", stream, at)
        if pid in (PID_CREATE_DTM, PID_LASTSAVE_DTM):
            if vt != VT_FILETIME:
                raise SystemExit(f"msi_summary: property {pid} is of type {vt}, not a time")
            struct.pack_into("<Q", stream, at + 4, FILETIME_UNIX_EPOCH + epoch * 10_000_000)
            seen.add(pid)
        elif pid == PID_REVNUMBER:
            (length,) = struct.unpack_from("<I", stream, at + 4)
            code = package_code.encode("ascii") + b"\0"
            if vt != VT_LPSTR or length != len(code):
                raise SystemExit(f"msi_summary: the revision number (type {vt}, {length} bytes) cannot take {package_code}")
            stream[at + 8 : at + 8 + length] = code
            seen.add(pid)
    missing = {PID_REVNUMBER, PID_CREATE_DTM, PID_LASTSAVE_DTM} - seen
    if missing:
        raise SystemExit(f"msi_summary: the summary information lacks properties {sorted(missing)}")


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("package")
    parser.add_argument("--package-code", required=True)
    parser.add_argument("--epoch", type=int, required=True)
    args = parser.parse_args()
    code = args.package_code.upper()
    if not re.fullmatch(r"\{[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\}", code):
        raise SystemExit(f"msi_summary: not a GUID in braces: {args.package_code}")
    with olefile.OleFileIO(args.package, write_mode=True) as ole:
        stream = bytearray(ole.openstream(STREAM).read())
        pin(stream, code, args.epoch)
        ole.write_stream(STREAM, bytes(stream))
    return 0


if __name__ == "__main__":
    sys.exit(main())
