#!/usr/bin/python3
"""Makes the ETXT known-answer fixtures from an implementation independent of ours:
hashlib's digests and PyCryptodome's Blowfish (Debian's python3-pycryptodome), not OpenSSL's.
Run once; its output is kept in this folder. Usage: /usr/bin/python3 make_kat.py"""
import hashlib
import os

from Cryptodome.Cipher import Blowfish

HERE = os.path.dirname(os.path.abspath(__file__))
PREFIX = b"Tq3Lm8ZrVc5NbY7Hs1WkDf9Gp"
SUFFIX = b"Jx6Pw2RnKe4UaS0Mv8CzQh3Yt"
PASSPHRASE = b"Correct horse, battery staple"
TEXT = b"Private notes\r\nline two: caf\xe9 \x80 50\r\n\tend without a break"


def key_file_bytes():
    # 5000 bytes that differ everywhere, so every byte of the key-file window matters.
    out = bytearray()
    block = b"quillvane key file"
    while len(out) < 5000:
        block = hashlib.sha256(block).digest()
        out += block
    return bytes(out[:5000])


def key_buffer(passphrase, key_file):
    kb = bytearray(4096)
    if key_file is not None:
        kb[:] = key_file[:4096]
    kb[0:26] = PREFIX + b"\0"
    o = 26
    if passphrase:
        kb[26:42] = hashlib.md5(passphrase).digest()
        o = 42
    kb[o:o + 26] = SUFFIX + b"\0"
    return bytes(kb)


def seal(text, passphrase, key_file):
    header = b"ETXT\0" + (b"P" if passphrase else b"") + (b"K" if key_file is not None else b"") + b"\0"
    if not text:
        return header
    kb = key_buffer(passphrase, key_file)
    key = hashlib.sha1(kb).digest()
    iv = hashlib.md5(kb).digest()[:8]
    body = text + b"\0"
    payload = hashlib.md5(body).digest() + body
    cipher = Blowfish.new(key, Blowfish.MODE_CFB, iv=iv, segment_size=64)
    return header + cipher.encrypt(payload)


def large_text(n):
    # The same formula stands in the C++ test; the text is too big to keep as a file.
    return bytes(((i * 131) ^ (i >> 9)) & 0xFF for i in range(n))


LARGE_LENGTH = 3 * 1024 * 1024 + 5


def main():
    kf = key_file_bytes()
    sealed = seal(large_text(LARGE_LENGTH), PASSPHRASE, kf)
    with open(os.path.join(HERE, "kat_large_both.sha256"), "w") as f:
        f.write(hashlib.sha256(sealed).hexdigest() + "\n")
    with open(os.path.join(HERE, "kat_key_file.bin"), "wb") as f:
        f.write(kf)
    with open(os.path.join(HERE, "kat_plain.txt"), "wb") as f:
        f.write(TEXT)
    with open(os.path.join(HERE, "kat_passphrase.txt"), "wb") as f:
        f.write(PASSPHRASE)
    cases = {"none": (b"", None), "passphrase": (PASSPHRASE, None), "keyfile": (b"", kf),
             "both": (PASSPHRASE, kf)}
    for name, (pw, key) in cases.items():
        with open(os.path.join(HERE, "kat_%s.etxt" % name), "wb") as f:
            f.write(seal(TEXT, pw, key))


if __name__ == "__main__":
    main()
