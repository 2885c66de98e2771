"""An independent Fernet and JSON peer for the cloud tests, over Python's cryptography package.

Reads one JSON request on standard input and writes the answer on standard output:
  {"op": "decrypt", "key": K, "token": T}          -> {"plaintext_b64": ...}
  {"op": "encrypt", "key": K, "plaintext_b64": P}  -> {"token": ...}
  {"op": "dumps", "value": V}                      -> json.dumps(V) as it is, nothing else
  {"op": "session", "dir": D}                      -> {"data": ..., "hmac_ok": bool}
Exit status 3 when the cryptography package is missing, 1 when a token does not decrypt.
"""
import base64
import hashlib
import hmac
import json
import os
import sys

try:
    from cryptography.fernet import Fernet, InvalidToken
except ImportError:
    sys.exit(3)


def main():
    request = json.loads(sys.stdin.read())
    op = request["op"]
    try:
        if op == "decrypt":
            plain = Fernet(request["key"].encode()).decrypt(request["token"].encode())
            print(json.dumps({"plaintext_b64": base64.b64encode(plain).decode()}))
        elif op == "encrypt":
            token = Fernet(request["key"].encode()).encrypt(base64.b64decode(request["plaintext_b64"]))
            print(json.dumps({"token": token.decode()}))
        elif op == "dumps":
            sys.stdout.write(json.dumps(request["value"]))
        elif op == "session":
            folder = request["dir"]
            with open(os.path.join(folder, "key.key"), "rb") as f:
                key = f.read()
            with open(os.path.join(folder, "session.enc"), "rb") as f:
                token = f.read()
            wrapper = json.loads(Fernet(key).decrypt(token))
            expected = hmac.new(key, json.dumps(wrapper["data"]).encode(), hashlib.sha256).hexdigest()
            print(json.dumps({"data": wrapper["data"], "hmac_ok": hmac.compare_digest(expected, wrapper["hmac"]),
                              "wrapper_keys": list(wrapper.keys())}))
        else:
            sys.exit(2)
    except InvalidToken:
        sys.exit(1)


main()
