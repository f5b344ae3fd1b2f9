#!/usr/bin/python3
"""Write src/kestrune_logo.svg: the shield emblem plus the "Kestrune" word mark.

This is a one-off design helper, not part of the build: the SVG it writes
is committed, and build.js only renders that SVG to PNG.  The word mark is
stored as outline paths taken from Assistant Bold, so rendering the logo
never depends on fonts installed on the machine.

Usage (after one build, which makes dest/fonts/assistant-bold.ttf):
    /usr/bin/python3 ui/scripts/make-logo-svg.py [FONT.ttf]
"""

import os
import sys

from fontTools.pens.svgPathPen import SVGPathPen
from fontTools.pens.transformPen import TransformPen
from fontTools.ttLib import TTFont

HERE = os.path.dirname(os.path.abspath(__file__))
UI = os.path.dirname(HERE)
OUT = os.path.join(UI, "src", "kestrune_logo.svg")

WIDTH, HEIGHT = 2063, 491
WORD = "Kestrune"
TEXT_LEFT = 478          # x where the word mark's first outline starts
TEXT_RIGHT = WIDTH - 10  # x where the last outline ends
TRACKING = 12            # extra space between letters, in font units
TEXT_COLOR = "#1c2b4a"


def fmt(v):
    s = "%.1f" % v
    return s[:-2] if s.endswith(".0") else s


def pair_kern(font, left, right):
    """Horizontal kerning between two glyphs from the GPOS 'kern' feature."""
    gpos = font["GPOS"].table
    lookups = set()
    for rec in gpos.FeatureList.FeatureRecord:
        if rec.FeatureTag == "kern":
            lookups.update(rec.Feature.LookupListIndex)
    for index in sorted(lookups):
        lookup = gpos.LookupList.Lookup[index]
        for sub in lookup.SubTable:
            if lookup.LookupType == 9:
                sub = sub.ExtSubTable
            if getattr(sub, "LookupType", 2) != 2 and lookup.LookupType != 9:
                continue
            if not hasattr(sub, "Format") or left not in sub.Coverage.glyphs:
                continue
            if sub.Format == 1:
                pset = sub.PairSet[sub.Coverage.glyphs.index(left)]
                for pv in pset.PairValueRecord:
                    if pv.SecondGlyph == right and pv.Value1 is not None:
                        return getattr(pv.Value1, "XAdvance", 0) or 0
            elif sub.Format == 2:
                c1 = sub.ClassDef1.classDefs.get(left, 0)
                c2 = sub.ClassDef2.classDefs.get(right, 0)
                rec = sub.Class1Record[c1].Class2Record[c2]
                if rec.Value1 is not None:
                    value = getattr(rec.Value1, "XAdvance", 0) or 0
                    if value:
                        return value
    return 0


def word_mark(font):
    cmap = font.getBestCmap()
    glyph_set = font.getGlyphSet()
    hmtx = font["hmtx"]
    glyf = font["glyf"]
    names = [cmap[ord(c)] for c in WORD]

    # Layout in font units: pen position of each glyph.
    xs, x = [], 0
    for i, name in enumerate(names):
        xs.append(x)
        x += hmtx[name][0] + TRACKING
        if i + 1 < len(names):
            x += pair_kern(font, name, names[i + 1])
    ink_left = xs[0] + glyf[names[0]].xMin
    ink_right = xs[-1] + glyf[names[-1]].xMax
    cap = glyf[cmap[ord("K")]].yMax

    scale = (TEXT_RIGHT - TEXT_LEFT) / float(ink_right - ink_left)
    baseline = HEIGHT / 2.0 + cap * scale / 2.0
    origin = TEXT_LEFT - ink_left * scale

    pen = SVGPathPen(glyph_set, ntos=fmt)
    for name, gx in zip(names, xs):
        tpen = TransformPen(pen, (scale, 0, 0, -scale,
                                  origin + gx * scale, baseline))
        glyph_set[name].draw(tpen)
    return pen.getCommands(), scale


EMBLEM = """\
  <defs>
    <clipPath id="shield-clip">
      <path id="shield" d="M206 10 L394 66 L394 226 C394 352 316 432 206 481 C96 432 18 352 18 226 L18 66 Z"/>
    </clipPath>
  </defs>
  <g id="emblem">
    <g clip-path="url(#shield-clip)">
      <rect x="0" y="0" width="206" height="491" fill="#2f6fd6"/>
      <rect x="206" y="0" width="206" height="491" fill="#1b3f8f"/>
    </g>
    <path d="M206 44 L364 91 L364 226 C364 334 298 403 206 448 C114 403 48 334 48 226 L48 91 Z"
          fill="none" stroke="#ffffff" stroke-opacity="0.35" stroke-width="8"/>
    <path fill="#ffffff"
          d="M206 140 A66 66 0 0 1 240 262.6 L258 352 Q260 364 248 364 L164 364 Q152 364 154 352 L172 262.6 A66 66 0 0 1 206 140 Z"/>
  </g>
"""


def main():
    font_path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        UI, "dest", "fonts", "assistant-bold.ttf")
    font = TTFont(font_path)
    path, scale = word_mark(font)
    svg = (
        '<?xml version="1.0" encoding="UTF-8"?>\n'
        '<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" '
        'viewBox="0 0 %d %d">\n'
        '  <title>Kestrune</title>\n'
        '%s'
        '  <path id="wordmark" fill="%s" d="%s"/>\n'
        '</svg>\n'
    ) % (WIDTH, HEIGHT, WIDTH, HEIGHT, EMBLEM, TEXT_COLOR, path)
    with open(OUT, "w", encoding="utf-8", newline="\n") as f:
        f.write(svg)
    print("wrote %s (word mark scale %.4f)" % (OUT, scale))


if __name__ == "__main__":
    main()
