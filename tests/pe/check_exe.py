#!/usr/bin/python3
"""Reads a built Ardentix.exe back from the file and checks how it is packaged:
PE format and machine, GUI subsystem, DLL imports, what the image asks of the
loader (ASLR, DEP, where its imports' DLLs come from), manifest, icon group
and version resource.

    check_exe.py EXE --arch x86|amd64 [--support-url URL]

The Support entry is checked against URL, or else against "https://" and the
KESTRUNE_WEB_HOST of the build that made EXE (CMakeCache.txt beside it), since
each preset may be configured for another service host.

Exit status 0 when every check passes, 1 when one fails (each failure is
printed), 77 when EXE does not exist (the Windows build has not been made),
which ctest reports as skipped.
"""

import argparse
import datetime
import os
import re
import struct
import sys
import xml.etree.ElementTree as ET
import zlib

import pefile

MACHINES = {"x86": (pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_I386"], 0x10B),   # PE32
            "amd64": (pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"], 0x20B)}  # PE32+

# The DLLs the program may import: Known DLLs of every Windows from 7 on,
# which Windows maps from the system folder whatever lies beside the program
# (ntdll is in every process before the program's imports are read). Any
# other name, even of a DLL in System32, is looked for in the program's own
# folder first by a Windows that ignores the load configuration's
# DependentLoadFlags (before 10 version 1607). The MinGW runtime, libstdc++,
# winpthread and zlib are linked in statically.
KNOWN_DLLS = {
    "kernel32.dll", "ntdll.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "ole32.dll",
    "oleaut32.dll", "msvcrt.dll", "ws2_32.dll", "shell32.dll", "shlwapi.dll", "comdlg32.dll",
    "psapi.dll", "imm32.dll", "rpcrt4.dll", "sechost.dll", "setupapi.dll", "normaliz.dll",
    "nsi.dll", "wldap32.dll", "imagehlp.dll", "msctf.dll",
}

# IMAGE_DLLCHARACTERISTICS_* that the image must carry; high-entropy VA on
# PE32+ alone.
PROTECTIONS = {
    "dynamic base (ASLR)": (0x0040, {"x86", "amd64"}),
    "NX compatible (DEP)": (0x0100, {"x86", "amd64"}),
    "terminal-server aware": (0x8000, {"x86", "amd64"}),
    "high-entropy VA": (0x0020, {"amd64"}),
}
IMAGE_FILE_RELOCS_STRIPPED = 0x0001
IMAGE_DLLCHARACTERISTICS_NO_SEH = 0x0400
# Base relocation types the image's own pointers use (IMAGE_REL_BASED_*).
RELOCATION_TYPES = {"x86": 3, "amd64": 10}  # HIGHLOW, DIR64

# IMAGE_LOAD_CONFIG_DIRECTORY32 / 64: where DependentLoadFlags lies, and the
# SafeSEH handler table and count of PE32.
DEPENDENT_LOAD_FLAGS_AT = {"x86": 0x36, "amd64": 0x4E}
SE_HANDLER_TABLE_AT, SE_HANDLER_COUNT_AT = 0x40, 0x44
LOAD_LIBRARY_SEARCH_SYSTEM32 = 0x800

ICON_SIZES = [256, 192, 128, 96, 64, 48, 40, 32, 24, 16]

VERSION_STRINGS = {
    "CompanyName": "Kestrune",
    "ProductName": "Ardentix",
    "FileVersion": "1.0.0",
    "ProductVersion": "1.0.0",
    # "Kestrune security certificate installation"
    "FileDescription": "\u05d4\u05ea\u05e7\u05e0\u05ea \u05ea\u05e2\u05d5\u05d3\u05ea "
                       "\u05d0\u05d1\u05d8\u05d7\u05d4 \u05e9\u05dc Kestrune",
}

# Sample points of the emblem (fractions of the side) and the colour each
# shows: the corners lie outside the shield; the keyhole is white; the left
# and right halves of the shield are the two blues of the logo.
EMBLEM_SAMPLES = [
    ((0.02, 0.02), None),                   # transparent
    ((0.98, 0.98), None),                   # transparent
    ((0.50, 0.40), (0xFF, 0xFF, 0xFF)),     # keyhole
    ((0.22, 0.55), (0x2F, 0x6F, 0xD6)),     # left half
    ((0.78, 0.55), (0x1B, 0x3F, 0x8F)),     # right half
]

NS = {"v1": "urn:schemas-microsoft-com:asm.v1", "v3": "urn:schemas-microsoft-com:asm.v3"}


class Checks:
    def __init__(self):
        self.failures = []
        self.passed = 0

    def expect(self, ok, what):
        if ok:
            self.passed += 1
        else:
            self.failures.append(what)
        return ok


def resources(pe, type_id):
    """[(id, lang, bytes)] of every resource of the type."""
    out = []
    if not hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"):
        return out
    for rtype in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if rtype.id != type_id:
            continue
        for name in rtype.directory.entries:
            for lang in name.directory.entries:
                rva, size = lang.data.struct.OffsetToData, lang.data.struct.Size
                out.append((name.id if name.id is not None else str(name.name), lang.id,
                            pe.get_data(rva, size)))
    return out


def check_headers(pe, arch, c):
    machine, magic = MACHINES[arch]
    c.expect(pe.FILE_HEADER.Machine == machine,
             f"machine {pe.FILE_HEADER.Machine:#x}, expected {machine:#x} ({arch})")
    c.expect(pe.OPTIONAL_HEADER.Magic == magic,
             f"optional header magic {pe.OPTIONAL_HEADER.Magic:#x}, expected {magic:#x}")
    gui = pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_GUI"]
    c.expect(pe.OPTIONAL_HEADER.Subsystem == gui,
             f"subsystem {pe.OPTIONAL_HEADER.Subsystem}, expected {gui} (Windows GUI)")


def check_imports(pe, c):
    names = [e.dll.decode("ascii").lower() for e in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])]
    names += [e.dll.decode("ascii").lower() for e in getattr(pe, "DIRECTORY_ENTRY_DELAY_IMPORT", [])]
    c.expect("kernel32.dll" in names, f"no KERNEL32 import among {names}")
    # The window host's own needs: the control through OLE, the window, the registry.
    for needed in ("ole32.dll", "oleaut32.dll", "user32.dll", "advapi32.dll"):
        c.expect(needed in names, f"{needed} not imported; imports are {names}")
    for dll in names:
        c.expect(dll in KNOWN_DLLS, f"imports {dll}, which Windows may load from the program's folder")


def check_protections(pe, arch, c):
    flags = pe.OPTIONAL_HEADER.DllCharacteristics
    for name, (bit, arches) in PROTECTIONS.items():
        if arch in arches:
            c.expect(flags & bit, f"DllCharacteristics {flags:#06x} lack {name}")
    # ASLR moves only an image that can be relocated: the base relocations
    # must be there, in their own section, and fix the image's pointers.
    c.expect(not pe.FILE_HEADER.Characteristics & IMAGE_FILE_RELOCS_STRIPPED, "relocations stripped")
    entry = pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_BASERELOC"]]
    section = pe.get_section_by_rva(entry.VirtualAddress) if entry.Size else None
    c.expect(section is not None and section.Name.rstrip(b"\0") == b".reloc",
             f"base relocations at {entry.VirtualAddress:#x} ({entry.Size} bytes) are not a .reloc section")
    types = [r.type for block in getattr(pe, "DIRECTORY_ENTRY_BASERELOC", []) for r in block.entries]
    pointers = types.count(RELOCATION_TYPES[arch])
    c.expect(pointers > 0 and set(types) <= {0, RELOCATION_TYPES[arch]},
             f"{pointers} pointer relocations of type {RELOCATION_TYPES[arch]}; types {sorted(set(types))}")


def check_load_config(pe, arch, c):
    """The load configuration asks for the imports' DLLs from the system
    folder alone, and (PE32) keeps no SafeSEH table, so that exception
    handling stays as it was without one."""
    entry = pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_LOAD_CONFIG"]]
    if not c.expect(entry.VirtualAddress and entry.Size, "no load configuration directory entry"):
        return
    rva = entry.VirtualAddress
    size = pe.get_dword_at_rva(rva)
    c.expect(entry.Size == size, f"the load configuration entry gives {entry.Size:#x} bytes, its Size {size:#x}")
    at = DEPENDENT_LOAD_FLAGS_AT[arch]
    if c.expect(size >= at + 2, f"load configuration of {size:#x} bytes ends before DependentLoadFlags"):
        flags = pe.get_word_at_rva(rva + at)
        c.expect(flags == LOAD_LIBRARY_SEARCH_SYSTEM32,
                 f"DependentLoadFlags {flags:#x}, expected {LOAD_LIBRARY_SEARCH_SYSTEM32:#x} (system folder only)")
    if arch == "x86":
        if c.expect(size >= SE_HANDLER_COUNT_AT + 4, f"load configuration of {size:#x} bytes ends before SafeSEH"):
            table, count = pe.get_dword_at_rva(rva + SE_HANDLER_TABLE_AT), pe.get_dword_at_rva(rva + SE_HANDLER_COUNT_AT)
            c.expect((table, count) == (0, 0), f"SafeSEH table {table:#x} with {count} handlers, expected none")
        c.expect(not pe.OPTIONAL_HEADER.DllCharacteristics & IMAGE_DLLCHARACTERISTICS_NO_SEH,
                 "marked NO_SEH: every exception handler of the image would be refused")


def check_manifest(pe, arch, level, c):
    found = resources(pe, pefile.RESOURCE_TYPE["RT_MANIFEST"])
    if not c.expect(len(found) == 1, f"{len(found)} manifest resources, expected 1"):
        return
    rid, _, data = found[0]
    c.expect(rid == 1, f"manifest resource id {rid}, expected 1 (the program's own)")
    root = ET.fromstring(data)
    c.expect(root.tag == "{%s}assembly" % NS["v1"], f"manifest root is {root.tag}")
    c.expect(root.get("manifestVersion") == "1.0", "manifestVersion is not 1.0")

    ident = root.find("v1:assemblyIdentity", NS)
    if c.expect(ident is not None, "manifest has no assemblyIdentity"):
        want = {"type": "win32", "name": "myapp.exe", "version": "9.0.0.0", "processorArchitecture": arch}
        c.expect(dict(ident.attrib) == want, f"assemblyIdentity {dict(ident.attrib)}, expected {want}")
    desc = root.find("v1:description", NS)
    c.expect(desc is not None and desc.text == "My App",
             f"description {None if desc is None else desc.text!r}, expected 'My App'")

    requested = root.find("v3:trustInfo/v3:security/v3:requestedPrivileges/v3:requestedExecutionLevel", NS)
    if c.expect(requested is not None, "manifest has no requestedExecutionLevel"):
        c.expect(dict(requested.attrib) == {"level": level, "uiAccess": "false"},
                 f"requestedExecutionLevel {dict(requested.attrib)}, expected {level}")

    # Nothing else: no DPI awareness, no common-controls dependency, no
    # supported-OS list, each of which would change how Windows runs us.
    allowed = {"{%s}%s" % (NS["v1"], t) for t in ("assembly", "assemblyIdentity", "description")}
    allowed |= {"{%s}%s" % (NS["v3"], t)
                for t in ("trustInfo", "security", "requestedPrivileges", "requestedExecutionLevel")}
    extra = sorted({e.tag for e in root.iter()} - allowed)
    c.expect(not extra, f"manifest declares more: {extra}")


def png_pixels(data):
    """(width, height, rows of RGBA tuples) of an 8-bit RGBA PNG."""
    pos, chunks = 8, {}
    idat = b""
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IDAT":
            idat += body
        else:
            chunks.setdefault(kind, body)
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", chunks[b"IHDR"])
    if (depth, colour, interlace) != (8, 6, 0):
        return width, height, None
    raw = zlib.decompress(idat)
    stride, bpp = width * 4, 4
    rows, prev = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            cc = prev[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + a) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + b) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif kind == 4:
                p = a + b - cc
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - cc)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else cc)
                line[i] = (line[i] + pred) & 0xFF
        rows.append([tuple(line[x * 4:x * 4 + 4]) for x in range(width)])
        prev = line
    return width, height, rows


def dib_pixels(data):
    """(width, height, bits, rows of RGBA tuples, top row first) of an icon DIB."""
    size, width, height2, _, bits = struct.unpack("<IiiHH", data[:16])
    height = height2 // 2  # the colour image and its AND mask
    if size != 40 or bits != 32:
        return width, height, bits, None
    rows = []
    for y in range(height):
        start = size + (height - 1 - y) * width * 4  # bottom-up
        rows.append([(data[start + x * 4 + 2], data[start + x * 4 + 1], data[start + x * 4], data[start + x * 4 + 3])
                     for x in range(width)])
    return width, height, bits, rows


def check_emblem(rows, size, c):
    for (fx, fy), colour in EMBLEM_SAMPLES:
        r, g, b, a = rows[int(fy * size)][int(fx * size)]
        if colour is None:
            c.expect(a == 0, f"icon {size}: pixel at {fx},{fy} has alpha {a}, expected transparent")
        else:
            near = a == 255 and all(abs(p - q) <= 24 for p, q in zip((r, g, b), colour))
            c.expect(near, f"icon {size}: pixel at {fx},{fy} is {(r, g, b, a)}, expected opaque {colour}")


def check_icon(pe, c):
    groups = resources(pe, pefile.RESOURCE_TYPE["RT_GROUP_ICON"])
    if not c.expect(len(groups) == 1, f"{len(groups)} icon groups, expected 1"):
        return
    gid, _, group = groups[0]
    c.expect(gid == 1, f"icon group id {gid}, expected 1 (the one the window class loads)")
    reserved, kind, count = struct.unpack("<HHH", group[:6])
    c.expect((reserved, kind) == (0, 1), f"icon group header {reserved},{kind}")
    images = {rid: data for rid, _, data in resources(pe, pefile.RESOURCE_TYPE["RT_ICON"])}
    sizes = []
    for i in range(count):
        w, h, colours, _, planes, bits, nbytes, rid = struct.unpack("<BBBBHHIH", group[6 + 14 * i:20 + 14 * i])
        size = w or 256
        sizes.append(size)
        c.expect(w == h, f"icon entry {i} is {w}x{h}, not square")
        c.expect(bits == 32 and colours == 0 and planes == 1,
                 f"icon {size}: {bits} bpp, {colours} colours, {planes} planes; expected 32 bpp true colour")
        data = images.get(rid)
        if not c.expect(data is not None and len(data) == nbytes, f"icon {size}: image {rid} missing or wrong length"):
            continue
        # PNG for the large images (a tenth of a bitmap's size; Vista and later
        # read it), bitmaps for the small ones that every reader understands.
        is_png = data.startswith(b"\x89PNG\r\n\x1a\n")
        c.expect(is_png == (size >= 64), f"icon {size}: stored as {'PNG' if is_png else 'bitmap'}, "
                 f"expected {'PNG' if size >= 64 else 'bitmap'}")
        if is_png:
            pw, ph, rows = png_pixels(data)
            c.expect((pw, ph) == (size, size), f"icon {size}: PNG is {pw}x{ph}")
            if not c.expect(rows is not None, f"icon {size}: PNG is not 8-bit RGBA"):
                continue
        else:
            dw, dh, dbits, rows = dib_pixels(data)
            c.expect((dw, dh) == (size, size), f"icon {size}: bitmap is {dw}x{dh}")
            if not c.expect(rows is not None, f"icon {size}: bitmap has {dbits} bits, expected 32"):
                continue
        check_emblem(rows, size, c)
    c.expect(sorted(sizes, reverse=True) == ICON_SIZES, f"icon sizes {sizes}, expected {ICON_SIZES}")


def check_version(pe, support_url, name, c):
    fixed = pe.VS_FIXEDFILEINFO[0] if getattr(pe, "VS_FIXEDFILEINFO", None) else None
    if not c.expect(fixed is not None, "no version resource"):
        return
    for field in ("FileVersionMS", "ProductVersionMS"):
        c.expect(getattr(fixed, field) == 0x00010000, f"{field} {getattr(fixed, field):#x}, expected 1.0")
    for field in ("FileVersionLS", "ProductVersionLS"):
        c.expect(getattr(fixed, field) == 0, f"{field} {getattr(fixed, field):#x}, expected 0.0")
    c.expect(fixed.FileType == 1, f"file type {fixed.FileType}, expected VFT_APP")

    tables = [t for info in pe.FileInfo[0] if info.Key == b"StringFileInfo" for t in info.StringTable]
    if not c.expect(len(tables) == 1, f"{len(tables)} version string tables, expected 1"):
        return
    table = tables[0]
    c.expect(table.LangID.lower() == b"040d04b0", f"string table {table.LangID!r}, expected Hebrew, UTF-16")
    entries = {k.decode("utf-8"): v.decode("utf-8") for k, v in table.entries.items()}
    strings = dict(VERSION_STRINGS, InternalName=name, OriginalFilename=name + ".exe")
    for key, want in strings.items():
        c.expect(entries.get(key) == want, f"{key} is {entries.get(key)!r}, expected {want!r}")
    c.expect(entries.get("Support") == support_url, f"Support is {entries.get('Support')!r}, expected {support_url!r}")
    build = entries.get("Build", "")
    ok = re.fullmatch(r"\d{4}-\d{2}-\d{2}", build) is not None
    if c.expect(ok, f"Build is {build!r}, expected a date YYYY-MM-DD"):
        day = datetime.date.fromisoformat(build)
        c.expect(datetime.date(2024, 1, 1) <= day <= datetime.date.today() + datetime.timedelta(days=1),
                 f"Build date {build} is not a date of this program's builds")

    translations = [v for info in pe.FileInfo[0] if info.Key == b"VarFileInfo" for var in info.Var
                    for v in var.entry.values()]
    c.expect(translations == ["0x040d 0x04b0"], f"Translation {translations}, expected Hebrew, UTF-16")


def built_support_url(exe):
    cache = os.path.join(os.path.dirname(os.path.abspath(exe)), "CMakeCache.txt")
    try:
        with open(cache, encoding="utf-8") as f:
            for line in f:
                m = re.fullmatch(r"KESTRUNE_WEB_HOST:\w+=(.*)", line.rstrip("\n"))
                if m:
                    return "https://" + m.group(1)
    except OSError:
        pass
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("exe")
    parser.add_argument("--arch", choices=sorted(MACHINES), required=True)
    parser.add_argument("--support-url")
    # The elevation the program asks for: the program itself always runs as
    # administrator; its per-user companion runs as whoever starts it.
    parser.add_argument("--level", choices=["requireAdministrator", "asInvoker"], default="requireAdministrator")
    args = parser.parse_args()
    if not os.path.exists(args.exe):
        print(f"SKIP: {args.exe} has not been built")
        return 77
    support_url = args.support_url or built_support_url(args.exe)
    if support_url is None:
        print(f"FAIL: no --support-url and no KESTRUNE_WEB_HOST in the CMakeCache.txt beside {args.exe}")
        return 1

    pe = pefile.PE(args.exe)
    c = Checks()
    check_headers(pe, args.arch, c)
    check_imports(pe, c)
    check_protections(pe, args.arch, c)
    check_load_config(pe, args.arch, c)
    check_manifest(pe, args.arch, args.level, c)
    check_icon(pe, c)
    check_version(pe, support_url, os.path.splitext(os.path.basename(args.exe))[0], c)
    for f in c.failures:
        print("FAIL:", f)
    print(f"{args.exe}: {c.passed} checks passed, {len(c.failures)} failed "
          f"({os.path.getsize(args.exe)} bytes)")
    return 1 if c.failures else 0


if __name__ == "__main__":
    sys.exit(main())
