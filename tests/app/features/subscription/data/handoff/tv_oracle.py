#!/usr/bin/env python3
"""A second, independent hand-off peer for the tests.

Reads JSON requests on stdin, one a line, and writes one JSON answer a line
on stdout (a request that fails answers {"exception": text}):
  {"cmd": "offer", "labels", "h", "mode", "password"}       -> {"x", "share"}
  {"cmd": "open", "labels", "h", "mode", "password", "x", "share", "reply"} -> {"payload"} or {"error"}
  {"cmd": "reply", "labels", "h", "mode", "password", "share", "payload" | "plaintext_hex"} -> the reply object

The curve arithmetic is plain Python integers; HKDF, HMAC, AES-GCM and the
point check come from the cryptography package.
"""
import base64
import hashlib
import hmac
import json
import os
import struct
import sys

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

P = 2**256 - 2**224 + 2**192 + 2**96 - 1
A = P - 3
B = 0x5AC635D8AA3A93E7B3EBBD55769886BC651D06B0CC53B0F63BCE3C3E27D2604B
N = 0xFFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551
G = (0x6B17D1F2E12C4247F8BCE6E563A440F277037D812DEB33A0F4A13945D898C296,
     0x4FE342E2FE1A7F9B8EE7EB4A7C0F9E162BCE33576B315ECECBB6406837BF51F5)


def decompress(hextext):
    raw = bytes.fromhex(hextext)
    x = int.from_bytes(raw[1:], "big")
    y = pow((x * x * x + A * x + B) % P, (P + 1) // 4, P)
    if y & 1 != raw[0] & 1:
        y = P - y
    return (x, y)


M = decompress("02886e2f97ace46e55ba9dd7242579f2993b64e16ef3dcab95afd497333d8fa12f")
NP = decompress("03d8bbd6c639c62937b04d997f38c3770719c629d7014d49a24b4f98baa1292b49")


def add(p, q):
    if p is None:
        return q
    if q is None:
        return p
    if p[0] == q[0] and (p[1] + q[1]) % P == 0:
        return None
    if p == q:
        lam = (3 * p[0] * p[0] + A) * pow(2 * p[1], -1, P) % P
    else:
        lam = (q[1] - p[1]) * pow(q[0] - p[0], -1, P) % P
    x = (lam * lam - p[0] - q[0]) % P
    return (x, (lam * (p[0] - x) - p[1]) % P)


def mul(k, p):
    r = None
    for bit in bin(k % N)[2:]:
        r = add(r, r)
        if bit == "1":
            r = add(r, p)
    return r


def neg(p):
    return None if p is None else (p[0], (-p[1]) % P)


def enc(p):
    if p is None:
        raise ValueError("point at infinity")
    return b"\x04" + p[0].to_bytes(32, "big") + p[1].to_bytes(32, "big")


def dec(raw):
    if len(raw) != 65 or raw[0] != 4:
        raise ValueError("not an uncompressed point")
    ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP256R1(), raw)  # on the curve
    return (int.from_bytes(raw[1:33], "big"), int.from_bytes(raw[33:], "big"))


def hkdf(ikm, salt, info, length):
    return HKDF(hashes.SHA256(), length, salt or None, info).derive(ikm)


def password_scalar(labels, h, mode, password):
    okm = hkdf(password.encode(), labels["passwordSalt"], (mode + ":" + h).encode(), 48)
    w = int.from_bytes(okm, "big") % N
    return w or 1


def transcript(items):
    return b"".join(struct.pack("<Q", len(i)) + i for i in items)


def keys(labels, receiver, sender, k, w):
    tt = transcript([labels["identityA"], labels["identityB"], enc(M), enc(NP), receiver, sender, k,
                     w.to_bytes(32, "big")])
    digest = hashlib.sha256(tt).digest()
    ke, ka = digest[:16], digest[16:]
    kc = hkdf(ka, b"", b"ConfirmationKeys", 32)
    data_key = hkdf(ke, labels["dataSalt"], labels["dataInfo"], 32)
    return kc[16:], data_key, tt


def aad(labels, h, mode):
    return labels["aadPrefix"] + (h + ":" + mode).encode()


def secret_scalar():
    while True:
        s = int.from_bytes(os.urandom(48), "big") % N
        if s:
            return s


def do_offer(req, labels):
    w = password_scalar(labels, req["h"], req["mode"], req["password"])
    x = secret_scalar()
    share = enc(add(mul(x, G), mul(w, M)))
    return {"x": "%064x" % x, "share": base64.b64encode(share).decode()}


def do_open(req, labels):
    w = password_scalar(labels, req["h"], req["mode"], req["password"])
    x = int(req["x"], 16)
    reply = req["reply"]
    if reply.get("mode") != req["mode"]:
        return {"error": "mode"}
    s = base64.b64decode(reply["s"], validate=True)
    k = mul(x, add(dec(s), neg(mul(w, NP))))
    kc_b, data_key, tt = keys(labels, base64.b64decode(req["share"]), s, enc(k), w)
    if not hmac.compare_digest(hmac.new(kc_b, tt, "sha256").digest(), base64.b64decode(reply["c"], validate=True)):
        return {"error": "confirmation"}
    plain = AESGCM(data_key).decrypt(base64.b64decode(reply["n"], validate=True),
                                     base64.b64decode(reply["box"], validate=True),
                                     aad(labels, req["h"], req["mode"]))
    return {"payload": json.loads(plain.decode("utf-8"))}


def do_reply(req, labels):
    h, mode = req["h"], req["mode"]
    w = password_scalar(labels, h, mode, req["password"])
    pa_raw = base64.b64decode(req["share"], validate=True)
    pa = dec(pa_raw)
    y = secret_scalar()
    pb = enc(add(mul(y, G), mul(w, NP)))
    k = enc(mul(y, add(pa, neg(mul(w, M)))))
    kc_b, data_key, tt = keys(labels, pa_raw, pb, k, w)
    nonce = os.urandom(12)
    if "plaintext_hex" in req:
        plain = bytes.fromhex(req["plaintext_hex"])
    else:
        plain = json.dumps(req["payload"], ensure_ascii=False, separators=(",", ":")).encode("utf-8")
    box = AESGCM(data_key).encrypt(nonce, plain, aad(labels, h, mode))
    b64 = lambda b: base64.b64encode(b).decode()
    return {"h": h, "mode": mode, "s": b64(pb), "c": b64(hmac.new(kc_b, tt, "sha256").digest()),
            "n": b64(nonce), "box": b64(box)}


def main():
    for line in sys.stdin:
        if not line.strip():
            continue
        try:
            req = json.loads(line)
            labels = {k: v.encode("ascii") for k, v in req["labels"].items()}
            answer = {"offer": do_offer, "open": do_open, "reply": do_reply}[req["cmd"]](req, labels)
        except Exception as e:  # reported to the test, which fails on it
            answer = {"exception": "%s: %s" % (type(e).__name__, e)}
        sys.stdout.write(json.dumps(answer, ensure_ascii=False) + "\n")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
