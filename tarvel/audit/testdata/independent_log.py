#!/usr/bin/env python3
"""Writes audit logs with an implementation of the entry hash that shares no code with
the library (hashlib for SHA-256, the cryptography package for Ed25519), so that the
library's tests catch a wrong hash framing instead of agreeing with themselves.

Run once when the fixtures change: python3 independent_log.py (from this folder).
"""
import base64
import hashlib
import struct

from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey

TAG = b"tarvel-audit-v1"
SEED = bytes(range(32))

# (seq, time, data bytes exactly as they stand in the line, how the line is laid out)
ENTRIES = [
    (0, "2025-03-04T05:06:07.25Z", b'{"level":"INFO","msg":"hello"}', "plain"),
    (1, "", b"null", "plain"),
    (2, "2025-03-04T05:06:08Z",
     '{"a":[1,2.5,{"b":"\\u003cx\\u003e"}],"level":"WARN","msg":"caf\\u00e9 \u00fc"}'.encode(), "plain"),
    (3, "2025-03-04T05:06:09.123456789Z", b'{ "k" : 1 ,"z":[ ] }', "spaced"),
    (4, "2025-03-04T05:06:10Z", b'"just a string"', "upper"),
]


def field(b):
    return struct.pack(">Q", len(b)) + b


def entry_hash(seq, time, data, prev):
    return hashlib.sha256(field(TAG) + field(struct.pack(">Q", seq)) + field(prev)
                          + field(time.encode()) + field(data)).digest()


def line(seq, time, prev, data, h, sig, layout):
    if layout == "spaced":
        # Keys in another order and white space between tokens: neither is hashed.
        s = '{ "hash" : "%s" , "data" : %s, "prev":"%s", "time":"%s", "seq" : %d' % (h, data.decode(), prev, time, seq)
        return (s + (', "sig":"%s"' % sig if sig else "") + " }").encode()
    if layout == "upper":
        prev, h, sig = prev.upper(), h.upper(), sig.upper()
    s = '{"seq":%d,"time":"%s","prev":"%s","data":%s,"hash":"%s"' % (seq, time, prev, data.decode(), h)
    return (s + (',"sig":"%s"' % sig if sig else "") + "}").encode()


def write_log(path, key):
    prev = bytes(32)
    out = []
    for seq, time, data, layout in ENTRIES:
        h = entry_hash(seq, time, data, prev)
        sig = key.sign(h).hex() if key else ""
        out.append(line(seq, time, prev.hex(), data, h.hex(), sig, layout) + b"\n")
        if seq == 1:
            out.append(b"  \t\n")  # a blank line: skipped, but counted
        prev = h
    with open(path, "wb") as f:
        f.write(b"".join(out))


def pem(label, b):
    return "-----BEGIN %s-----\n%s\n-----END %s-----\n" % (label, base64.b64encode(b).decode(), label)


key = Ed25519PrivateKey.from_private_bytes(SEED)
pub = key.public_key().public_bytes_raw()
write_log("independent.log", None)
write_log("independent_signed.log", key)
with open("independent.pub", "w") as f:
    f.write(pem("TARVEL ED25519 PUBLIC KEY", pub))
with open("independent.key", "w") as f:
    f.write("# test key, seed 00 01 02 ... 1f\n" + pem("TARVEL ED25519 PRIVATE KEY", SEED))
# One known answer for entryHash on its own.
print("entry 0 hash", entry_hash(*ENTRIES[0][:3], bytes(32)).hex())
print("entry 1 hash", entry_hash(1, "", b"null", entry_hash(*ENTRIES[0][:3], bytes(32))).hex())
print("public key", pub.hex())
