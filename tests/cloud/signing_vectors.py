#!/usr/bin/env python3
"""Known answers for the cloud request signing, from the standard library alone.

For fixed inputs (ssecurity, nonce, method, path, body) it prints one JSON object per
case with the signed nonce, the plain and encrypted "rc4_hash__", the encrypted
"data", the signature, and a reply sealed under the request's key. The C++ test runs
this script and compares; it shares no code with the program.
"""
import base64
import hashlib
import json
import sys
import urllib.parse


def rc4_drop1024(key):
    s = list(range(256))
    j = 0
    for n in range(256):
        j = (j + s[n] + key[n % len(key)]) % 256
        s[n], s[j] = s[j], s[n]
    i = j = 0

    def stream():
        nonlocal i, j
        while True:
            i = (i + 1) % 256
            j = (j + s[i]) % 256
            s[i], s[j] = s[j], s[i]
            yield s[(s[i] + s[j]) % 256]

    ks = stream()
    for _ in range(1024):
        next(ks)
    return lambda data: bytes(b ^ next(ks) for b in data)


def b64(b):
    return base64.b64encode(b).decode("ascii")


def signature(method, path, params, signed_nonce):
    parts = [method.upper(), path] + [k + "=" + params[k] for k in sorted(params)] + [signed_nonce]
    return b64(hashlib.sha1("&".join(parts).encode("utf-8")).digest())


def case(ssecurity, nonce, method, path, body, reply):
    key = hashlib.sha256(base64.b64decode(ssecurity) + base64.b64decode(nonce)).digest()
    signed_nonce = b64(key)
    rc4_hash = signature(method, path, {"data": body}, signed_nonce)
    coder = rc4_drop1024(key)
    enc_data = b64(coder(body.encode("utf-8")))
    enc_hash = b64(coder(rc4_hash.encode("utf-8")))
    sig = signature(method, path, {"data": enc_data, "rc4_hash__": enc_hash}, signed_nonce)
    form = {"data": enc_data, "rc4_hash__": enc_hash, "signature": sig, "_nonce": nonce}
    return {
        "ssecurity": ssecurity, "nonce": nonce, "method": method, "path": path, "body": body,
        "signed_nonce": signed_nonce,
        "rc4_hash_plain": rc4_hash,
        "data": enc_data,
        "rc4_hash__": enc_hash,
        "signature": sig,
        "form_encoded": {k: urllib.parse.quote(v, safe="-._~") for k, v in form.items()},
        "reply_plain": reply,
        "reply_sealed": b64(rc4_drop1024(key)(reply.encode("utf-8"))),
    }


def nonce_of(random8, minute):
    return b64(bytes(random8) + minute.to_bytes(4, "big"))


CASES = [
    ("7ILSB9DOVX4ZXWasB4OoEg==", nonce_of([1, 2, 3, 4, 5, 6, 7, 8], 29_425_440),
     "POST", "/homeroom/getroom", "{}", '{"code":0,"result":[]}'),
    ("7ILSB9DOVX4ZXWasB4OoEg==", nonce_of([127, 0, 64, 99, 12, 7, 100, 33], 29_425_441),
     "POST", "/v2/home/device_list_page",
     json.dumps({"name": "Küche ☕", "limit": 50}, ensure_ascii=False, separators=(",", ":")),
     '{"code":0,"result":{"name":"Küche ☕"}}'),
    ("nOLBv4cJi+C/XxW+kCG7Qq9B8pHCQCkA", nonce_of([9, 9, 9, 9, 9, 9, 9, 9], 0),
     "GET", "/common/app/get/eventlist", '{"did":"cam-quenta-01","limit":20}', "[]"),
    ("", nonce_of([0] * 8, 4_294_967_295), "get", "/x", "{}", "null"),
]

if __name__ == "__main__":
    json.dump([case(*c) for c in CASES], sys.stdout, ensure_ascii=False, indent=1)
    sys.stdout.write("\n")
