#!/usr/bin/env python3
"""Rewrites a recording's header for tools/hostile-files.sh and seals it with a fresh checksum.
usage: recording-rewrite.py IN OUT nest [LEVELS]   (the header's profile gains a key nested LEVELS deep)"""
import json, sys

def varint(buf, i):
    shift = 0; v = 0
    while True:
        b = buf[i]; i += 1
        v |= (b & 0x7f) << shift; shift += 7
        if not b & 0x80: return v, i

def enc(v):
    out = bytearray()
    while True:
        b = v & 0x7f; v >>= 7
        if v: out.append(b | 0x80)
        else: out.append(b); return bytes(out)

def fnv(data):
    h = 1469598103934665603
    for b in data:
        h ^= b; h = (h * 1099511628211) & 0xFFFFFFFFFFFFFFFF
    return h.to_bytes(8, 'little')

src = open(sys.argv[1], 'rb').read()
assert src[:4] == b'QRPL'
ver, i = varint(src, 4)
hlen, j = varint(src, i)
header = src[j:j + hlen]
rest = src[j + hlen:-8]
mode = sys.argv[3]
if mode == 'nest':
    n = int(sys.argv[4]) if len(sys.argv) > 4 else 100000
    text = header.decode()
    deep = '[' * n + ']' * n
    text = text.replace('"profile":{', '"profile":{"zz":' + deep + ',', 1)
    header = text.encode()
out = b'QRPL' + enc(ver) + enc(len(header)) + header + rest
open(sys.argv[2], 'wb').write(out + fnv(out))
