#!/usr/bin/env python3
"""Writes codepage_tables.inc: the editor's single-byte code pages as data.

Made from Python's codecs and Unicode database, not typed by hand; the tests compare every
byte with the system's iconv and its case and character classes. Run from this folder:
    python3 make_codepage_tables.py > codepage_tables.inc
"""
import unicodedata

CODE_PAGES = (1250, 1251, 1252, 1253, 1254, 1257)


def characters(cp):
    chars = []
    for b in range(256):
        try:
            c = bytes([b]).decode("cp%d" % cp)
        except UnicodeDecodeError:
            # Undefined bytes stand for the control or Latin-1 character of the same number, so
            # that they survive a round trip, as the platform's conversion keeps them.
            c = chr(b)
        chars.append(c)
    assert len(set(chars)) == 256, "cp%d: two bytes stand for one character" % cp
    return chars


def upper(chars):
    back = {c: b for b, c in enumerate(chars)}
    table = []
    for b, c in enumerate(chars):
        u = c.upper()
        table.append(back[u] if len(u) == 1 and u in back else b)
    return table


def word_bytes(chars):
    return [b for b, c in enumerate(chars) if unicodedata.category(c)[0] == "L" or unicodedata.category(c) == "Nd"]


def rows(values, fmt, per_line):
    out = []
    for i in range(0, len(values), per_line):
        out.append("        " + ", ".join(fmt(v) for v in values[i:i + per_line]) + ",")
    return "\n".join(out)


print("// Made by make_codepage_tables.py from Python's codecs and Unicode data; do not edit.")
print("// Unicode %s." % unicodedata.unidata_version)
for cp in CODE_PAGES:
    chars = characters(cp)
    bits = [0] * 8
    for b in word_bytes(chars):
        bits[b // 32] |= 1 << (b % 32)
    print("{%d," % cp)
    print("    {\n%s\n    }," % rows([ord(c) for c in chars], lambda v: "0x%04X" % v, 8))
    print("    {\n%s\n    }," % rows(upper(chars), lambda v: "0x%02X" % v, 16))
    print("    {%s}}," % ", ".join("0x%08Xu" % v for v in bits))
