#!/usr/bin/env python3
"""A stand-in for the two speech clouds on 127.0.0.1, over HTTPS with a test authority.

/aliyun/meta/ answers CreateToken (the signature is checked with hmac), /aliyun/stream/v1/tts
and /azure/cognitiveservices/v1 answer MP3 (every SSML body goes through xmllint first),
/azure/cognitiveservices/voices/list answers a voice list. Tests read what was asked at
/__log, clear it with /__reset, and release requests whose text holds HOLD with /__release.
"""
import argparse
import base64
import hashlib
import hmac
import json
import re
import ssl
import subprocess
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ACCESS_KEY_ID = "tarvo-test-id"
ACCESS_KEY_SECRET = "tarvo-test-secret"
APP_KEY = "tarvo-test-appkey"
USER_TOKEN = "tarvo-user-token"
AZURE_KEY = "tarvo-test-azure-key"
ALIYUN_MEMBERS = ["appkey", "token", "text", "format", "sample_rate", "voice", "volume", "speech_rate", "pitch_rate"]
AZURE_HEADERS = ["ocp-apim-subscription-key", "content-type", "x-microsoft-outputformat", "user-agent"]
VOICES = [
    {"ShortName": "en-US-AvaNeural", "Locale": "en-US", "LocalName": "Ava", "DisplayName": "Ava"},
    {"ShortName": "zh-CN-XiaoxiaoNeural", "Locale": "zh-CN", "LocalName": "晓晓", "DisplayName": "Xiaoxiao"},
    {"ShortName": "en-US-AndrewNeural", "Locale": "en-US", "LocalName": "  ", "DisplayName": "Andrew"},
    {"ShortName": "xx-NoLocale"},
    "not an object",
]

lock = threading.Lock()
log = []
tokens = set()
nonces = set()
release = threading.Event()
held = [0]


def percent(text):
    return urllib.parse.quote(text, safe="-_.!~'()").replace("*", "%2A")


def canonical(params):
    return "&".join(percent(k) + "=" + percent(v) for k, v in sorted(params))


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body, content_type="application/json"):
        data = body if isinstance(body, bytes) else json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def record(self, body, **extra):
        entry = {"method": self.command, "path": self.path, "headers": [[k, v] for k, v in self.headers.items()],
                 "body": body.decode("utf-8", "replace")}
        entry.update(extra)
        with lock:
            log.append(entry)
        return entry

    def hold(self, text):
        if "HOLD" in text:
            with lock:
                held[0] += 1
            release.wait(120)

    def do_GET(self):
        if self.path == "/__log":
            with lock:
                self.reply(200, {"requests": log, "held": held[0]})
            return
        self.record(b"")
        if self.path == "/azure/cognitiveservices/voices/list":
            if self.headers.get("Ocp-Apim-Subscription-Key") != AZURE_KEY:
                self.reply(401, {"error": {"code": "401", "message": "Access denied"}})
                return
            self.reply(200, VOICES)
            return
        self.reply(404, {"message": "no such path"})

    def do_POST(self):
        body = self.body()
        if self.path == "/__reset":
            with lock:
                log.clear()
                tokens.clear()
                held[0] = 0
            release.clear()
            self.reply(200, {})
        elif self.path == "/__release":
            release.set()
            self.reply(200, {})
        elif self.path == "/aliyun/meta/":
            self.create_token(body)
        elif self.path == "/aliyun/stream/v1/tts":
            self.aliyun_tts(body)
        elif self.path == "/azure/cognitiveservices/v1":
            self.azure_tts(body)
        else:
            self.record(body)
            self.reply(404, {"message": "no such path"})

    def create_token(self, body):
        params = urllib.parse.parse_qsl(body.decode(), keep_blank_values=True, strict_parsing=True)
        given = dict(params)
        unsigned = [(k, v) for k, v in params if k != "Signature"]
        to_sign = "POST&" + percent("/") + "&" + percent(canonical(unsigned))
        expected = base64.b64encode(hmac.new((ACCESS_KEY_SECRET + "&").encode(), to_sign.encode(), hashlib.sha1).digest()).decode()
        problems = []
        if self.headers.get("Content-Type") != "application/x-www-form-urlencoded":
            problems.append("content type")
        if body.decode() != canonical(params):
            problems.append("body is not the canonical query")
        if given.get("AccessKeyId") != ACCESS_KEY_ID:
            problems.append("access key id")
        for key, value in [("Action", "CreateToken"), ("Format", "JSON"), ("RegionId", "cn-shanghai"),
                           ("SignatureMethod", "HMAC-SHA1"), ("SignatureVersion", "1.0"), ("Version", "2019-02-28")]:
            if given.get(key) != value:
                problems.append(key)
        if not re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", given.get("Timestamp", "")):
            problems.append("timestamp")
        nonce = given.get("SignatureNonce", "")
        if not re.fullmatch(r"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}", nonce) or nonce in nonces:
            problems.append("nonce")
        nonces.add(nonce)
        signed = hmac.compare_digest(given.get("Signature", ""), expected)
        self.record(body, signature_valid=signed, problems=problems)
        if not signed:
            self.reply(400, {"Message": "Specified signature is not matched with our calculation."})
            return
        if problems:
            self.reply(400, {"Message": "Bad request: " + ", ".join(problems)})
            return
        with lock:
            token = "tok-%d" % (len(tokens) + 1)
            tokens.add(token)
        self.reply(200, {"Token": {"Id": token, "ExpireTime": int(time.time()) + 3600, "UserId": "1"}})

    def aliyun_tts(self, body):
        try:
            request = json.loads(body, object_pairs_hook=list)
        except ValueError:
            self.record(body)
            self.reply(400, {"error_message": "body is not JSON"})
            return
        members = [k for k, _ in request]
        values = dict(request)
        self.record(body, members_in_order=members == ALIYUN_MEMBERS)
        self.hold(values.get("text", ""))
        if values.get("appkey") != APP_KEY:
            self.reply(400, {"error_message": "APPKEY_NOT_EXIST"})
        elif values.get("token") not in tokens and values.get("token") != USER_TOKEN:
            self.reply(400, {"error_message": "TOKEN_INVALID"})
        elif "FAIL" in values.get("text", ""):
            self.reply(500, b"")
        else:
            self.reply(200, self.server.mp3, "audio/mpeg")

    def azure_tts(self, body):
        names = [k.lower() for k in self.headers.keys() if k.lower() in AZURE_HEADERS]
        check = subprocess.run(["xmllint", "--noout", "-"], input=body, capture_output=True)
        self.record(body, headers_in_order=names == AZURE_HEADERS, ssml_valid=check.returncode == 0,
                    xmllint=check.stderr.decode("utf-8", "replace"))
        self.hold(body.decode("utf-8", "replace"))
        if self.headers.get("Ocp-Apim-Subscription-Key") != AZURE_KEY:
            self.reply(401, {"error": {"code": "401", "message": "Access denied due to invalid subscription key"}})
        elif check.returncode != 0:
            self.reply(400, b"SSML is not well-formed", "text/plain")
        else:
            self.reply(200, self.server.mp3, "audio/mpeg")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--mp3", required=True)
    parser.add_argument("--port-file", required=True)
    args = parser.parse_args()
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    with open(args.mp3, "rb") as f:
        server.mp3 = f.read()
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    with open(args.port_file + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    import os
    os.replace(args.port_file + ".tmp", args.port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
