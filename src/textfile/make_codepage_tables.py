#!/usr/bin/env python3
"""Writes codepage_tables.inc: the single-byte legacy code pages as data.

Made from Python's codecs, not typed by hand; the tests compare every byte with the system's
iconv. Run from this folder:
    python3 make_codepage_tables.py > codepage_tables.inc
"""

CODE_PAGES = (874, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258)
UNDEFINED = chr(0xFFFF)


def characters(cp):
    chars = []
    for b in range(256):
        try:
            c = bytes([b]).decode("cp%d" % cp)
        except UnicodeDecodeError:
            # Undefined: U+FFFF, a noncharacter no code page maps. The decoder keeps such a
            # byte as a unit of its own, which is written back as the byte.
            c = UNDEFINED
        chars.append(c)
    defined = [c for c in chars if c != UNDEFINED]
    assert len(set(defined)) == len(defined), "cp%d: two bytes stand for one character" % cp
    return chars


def rows(values, fmt, per_line):
    out = []
    for i in range(0, len(values), per_line):
        out.append("        " + ", ".join(fmt(v) for v in values[i:i + per_line]) + ",")
    return "\n".join(out)


print("// Made by make_codepage_tables.py from Python's codecs; do not edit.")
for cp in CODE_PAGES:
    chars = characters(cp)
    print("{%d," % cp)
    print("    {\n%s\n    }}," % rows([ord(c) for c in chars], lambda v: "0x%04X" % v, 8))
