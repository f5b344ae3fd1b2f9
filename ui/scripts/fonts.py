#!/usr/bin/python3
"""Build one TrueType font from several WOFF2 subsets of the same face.

Usage:
    fonts.py --weight 300 --style-name Light --out OUT.ttf --work DIR IN.woff2...

Each WOFF2 file is decompressed with woff2_decompress (Debian package
"woff2") inside the work folder, the resulting TTF files are merged with
fontTools into one font, the naming is normalised for the given weight,
and the result is checked before it is written to OUT.ttf.

The output is byte-for-byte reproducible: the head table timestamps are
pinned to those of the first input instead of "now".
"""

import argparse
import os
import shutil
import subprocess
import sys

try:
    from fontTools.merge import Merger
    from fontTools.ttLib import TTFont
except ImportError:  # pragma: no cover - reported to the caller
    sys.exit("fonts.py: python3 module fontTools is missing "
             "(install the Debian package 'fonttools')")

FAMILY = "Assistant"


def decompress(woff2_path, work_dir):
    """Copy WOFF2 into work_dir and decompress it there; return the TTF path."""
    tool = shutil.which("woff2_decompress")
    if tool is None:
        sys.exit("fonts.py: woff2_decompress not found "
                 "(install the Debian package 'woff2')")
    base = os.path.splitext(os.path.basename(woff2_path))[0]
    local_woff2 = os.path.join(work_dir, base + ".woff2")
    ttf = os.path.join(work_dir, base + ".ttf")
    shutil.copyfile(woff2_path, local_woff2)
    if os.path.exists(ttf):
        os.remove(ttf)
    # woff2_decompress writes NAME.ttf next to NAME.woff2.
    subprocess.run([tool, local_woff2], check=True,
                   stdout=subprocess.DEVNULL)
    if not os.path.exists(ttf):
        sys.exit("fonts.py: woff2_decompress produced no " + ttf)
    return ttf


def set_names(font, weight, style_name):
    """Give the merged font plain, consistent names for its weight."""
    bold = weight >= 700
    if style_name in ("Regular", "Bold"):
        family, subfamily = FAMILY, style_name
    else:
        family, subfamily = FAMILY + " " + style_name, "Regular"
    full = FAMILY + " " + style_name
    ps = FAMILY + "-" + style_name.replace(" ", "")

    name = font["name"]
    # Drop names left over from the variable master the subsets were cut from
    # (typographic family/subfamily, variation prefixes, instance names).
    keep = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 19}
    name.names = [n for n in name.names if n.nameID in keep]
    for name_id, value in ((1, family), (2, subfamily), (3, ps),
                           (4, full), (6, ps)):
        name.setName(value, name_id, 3, 1, 0x409)
        name.setName(value, name_id, 1, 0, 0)
    # The fonts travel inside the program, so the licence goes with them in the
    # font's own licence record.
    name.setName("This Font Software is licensed under the SIL Open Font License, Version 1.1. "
                 "This license is available with a FAQ at: https://openfontlicense.org", 13, 3, 1, 0x409)
    if (family, subfamily) != (FAMILY, style_name):
        name.setName(FAMILY, 16, 3, 1, 0x409)
        name.setName(style_name, 17, 3, 1, 0x409)

    os2 = font["OS/2"]
    os2.usWeightClass = weight
    # fsSelection: bit 0 italic, bit 5 bold, bit 6 regular.
    sel = os2.fsSelection & ~((1 << 0) | (1 << 5) | (1 << 6))
    sel |= (1 << 5) if bold else (1 << 6)
    os2.fsSelection = sel
    # head.macStyle: bit 0 bold, bit 1 italic.
    font["head"].macStyle = 1 if bold else 0


def check(path, weight):
    """Reload the written font and make sure it is usable."""
    font = TTFont(path)
    if "glyf" not in font:
        sys.exit("fonts.py: %s is not a TrueType-outline font" % path)
    got = font["OS/2"].usWeightClass
    if got != weight:
        sys.exit("fonts.py: %s has usWeightClass %d, expected %d"
                 % (path, got, weight))
    cmap = font.getBestCmap()
    for cp in (0x05D0, 0x05EA, ord("A"), ord("z"), ord("0"), 0x20):
        if cp not in cmap:
            sys.exit("fonts.py: %s has no glyph for U+%04X" % (path, cp))
    glyf = font["glyf"]
    for cp in (0x05D0, ord("A")):
        g = glyf[cmap[cp]]
        if g.numberOfContours == 0:
            sys.exit("fonts.py: %s glyph for U+%04X is empty" % (path, cp))
    return len(font.getGlyphOrder()), len(cmap)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--weight", type=int, required=True)
    ap.add_argument("--style-name", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("inputs", nargs="+")
    args = ap.parse_args()

    os.makedirs(args.work, exist_ok=True)
    ttfs = [decompress(p, args.work) for p in args.inputs]

    first = TTFont(ttfs[0])
    created, modified = first["head"].created, first["head"].modified
    first.close()

    merged = Merger().merge(ttfs)
    set_names(merged, args.weight, args.style_name)
    merged["head"].created = created
    merged["head"].modified = modified
    merged.recalcTimestamp = False

    tmp = args.out + ".tmp"
    merged.save(tmp)
    glyphs, chars = check(tmp, args.weight)
    os.replace(tmp, args.out)
    print("fonts.py: %s: weight %d, %d glyphs, %d code points"
          % (os.path.basename(args.out), args.weight, glyphs, chars))


if __name__ == "__main__":
    main()
