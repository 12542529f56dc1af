#!/usr/bin/env python3
"""Writes the files of the lossless round-trip test: each holds something a decoder cannot
turn into characters, or line breaks of several kinds. Saved unedited, each must come back byte
for byte. Run from this folder:
    python3 make_lossless.py
"""

RUSSIAN = ("Съешь же ещё этих мягких французских булок, да выпей чаю. В чащах юга жил бы цитрус? "
           "Да, но фальшивый экземпляр! Широкая электрификация южных губерний даст мощный толчок "
           "подъёму сельского хозяйства. ")
JAPANESE = ("いろはにほへと ちりぬるを わかよたれそ つねならむ うゐのおくやま けふこえて あさきゆめみし "
            "ゑひもせす。吾輩は猫である。名前はまだ無い。どこで生れたかとんと見当がつかぬ。何でも薄暗い"
            "じめじめした所でニャーニャー泣いていた事だけは記憶している。")

FILES = {
    # LF, CR LF, a lone CR, CR CR LF and a final CR: each break saves back as it was.
    "mixed_breaks.txt": b"one\ntwo\r\nthree\rfour\r\r\nfive\r",
    "mixed_first_crlf.txt": b"alpha\r\nbeta\ngamma\rdelta\r\n",
    "nul_bytes.txt": b"a\0b\0\0c\r\nd\0",
    # UTF-16 with lone surrogates, and with an odd last byte.
    "utf16le_lone_surrogates.txt": b"\xff\xfe" + "a".encode("utf-16-le") + b"\x3d\xd8" + "b\r\n".encode("utf-16-le")
    + b"\x00\xde" + "c".encode("utf-16-le"),
    "utf16be_lone_surrogate.txt": b"\xfe\xff" + "x ".encode("utf-16-be") + b"\xdc\x00" + "\n".encode("utf-16-be"),
    "utf16be_odd_length.txt": b"\xfe\xff" + "line\nnext".encode("utf-16-be") + b"X",
    "utf16le_odd_length.txt": b"\xff\xfe" + "caf\u00e9\r\n".encode("utf-16-le") + b"\x01",
    # UTF-8 with a stray byte, cut short at the end, with overlong forms, and behind a mark.
    "utf8_stray_byte.txt": "Grüße aus Köln, schöne Straße.\n".encode() + b"\xff" + " zweite Zeile\n".encode(),
    "utf8_cut_short.txt": "Привет, мир\n".encode() + "日本".encode()[:4],
    "utf8_overlong.txt": b"\xc0\xaf path \xe0\x80\xaf " + "é ü ö ä ß".encode() + b"\n",
    "utf8_mark_and_stray.txt": b"\xef\xbb\xbf" + "text ".encode() + b"\x80" + " more é\r\n".encode(),
    "utf8_mark_only.txt": b"\xef\xbb\xbf",
    "utf16le_mark_only.txt": b"\xff\xfe",
    # 8-bit prose in lines of more than a kilobyte, read through the locale's code page; CP1251
    # leaves 98 undefined.
    "cp1251_long_lines.txt": ("\r\n".join(RUSSIAN * 8 for _ in range(4))).encode("cp1251") + b" \x98\r\n",
    "shift_jis_long_lines.txt": ("\n".join(JAPANESE * 12 for _ in range(3))).encode("cp932") + b"\n",
}

for name, data in FILES.items():
    with open(name, "wb") as f:
        f.write(data)
