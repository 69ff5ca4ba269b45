#!/usr/bin/env python3
"""A stand-in for the three translation services on 127.0.0.1 (plain HTTP), started by
translation_test.cpp. It speaks the documented protocols: Baidu's signed GET (the sign is
checked with hashlib), Microsoft Translator 3.0 and Google Translation v2. A text holding
one of the CANNED markers gets that broken answer instead. Tests read what was asked at
/__log and clear it with /__reset.
"""
import argparse
import hashlib
import json
import os
import threading
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

BAIDU_KEY = "baidu-secret-key"
BING_KEY = "bing-subscription-key"
BING_REGION = "eastasia"
GOOGLE_KEY = "google-api-key"

lock = threading.Lock()
log = []


def canned(text, service):
    """The broken answers, by marker in the text: (status, body, content type)."""
    errors = {
        "baidu": {"error_code": "52003", "error_msg": "UNAUTHORIZED USER"},
        "bing": {"error": {"code": 401000, "message": "The request is not authorized"}},
        "google": {"error": {"code": 401, "message": "Request had invalid authentication credentials"}},
    }
    if "ERR401" in text:
        return 401, json.dumps(errors[service]).encode(), "application/json"
    if "HTML200" in text:
        return 200, b"<html><body>Service unavailable</body></html>", "text/html"
    if "CUTOFF" in text:
        return 200, b'{"trans_result": [{"src": "a", "dst": "b"', "application/json"
    if "HUGE" in text:
        return 200, b'{"pad": "' + b"x" * (10 * 1024 * 1024) + b'"}', "application/json"
    if "NOTTEXT" in text:
        bodies = {
            "baidu": {"from": "en", "to": "zh", "trans_result": [{"src": "a", "dst": 5}]},
            "bing": [{"translations": [{"text": 5, "to": "ja"}]}],
            "google": {"data": {"translations": [{"translatedText": None}]}},
        }
        return 200, json.dumps(bodies[service]).encode(), "application/json"
    return None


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

    def record(self, body, **extra):
        entry = {"method": self.command, "path": self.path, "headers": [[k, v] for k, v in self.headers.items()],
                 "body": body.decode("utf-8", "replace")}
        entry.update(extra)
        with lock:
            log.append(entry)

    def do_GET(self):
        if self.path == "/__log":
            with lock:
                self.reply(200, {"requests": log})
            return
        path, _, query = self.path.partition("?")
        if path != "/api/trans/vip/translate":
            self.record(b"")
            self.reply(404, {"message": "no such path"})
            return
        pairs = urllib.parse.parse_qsl(query, keep_blank_values=True)
        names = [k for k, _ in pairs]
        given = dict(pairs)
        text = given.get("q", "")
        expected = hashlib.md5((given.get("appid", "") + text + given.get("salt", "") + BAIDU_KEY).encode()).hexdigest()
        signed = given.get("sign") == expected
        self.record(b"", names=names, given=given, signature_valid=signed)
        answer = canned(text, "baidu")
        if answer:
            self.reply(*answer)
        elif not signed:
            self.reply(200, {"error_code": "54001", "error_msg": "Invalid Sign"})
        else:
            lines = text.split("\n")
            self.reply(200, {"from": given.get("from"), "to": given.get("to"),
                             "trans_result": [{"src": line, "dst": "[%s] %s" % (given.get("to"), line)} for line in lines]})

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        path, _, query = self.path.partition("?")
        if path == "/__reset":
            with lock:
                log.clear()
            self.reply(200, {})
        elif path == "/translate":
            self.bing(body, query)
        elif path == "/language/translate/v2":
            self.google(body)
        else:
            self.record(body)
            self.reply(404, {"message": "no such path"})

    def bing(self, body, query):
        pairs = urllib.parse.parse_qsl(query, keep_blank_values=True)
        try:
            request = json.loads(body)
        except ValueError:
            request = None
        self.record(body, query=pairs, parsed=request)
        text = request[0].get("Text", "") if isinstance(request, list) and request else ""
        answer = canned(text, "bing")
        if answer:
            self.reply(*answer)
        elif (self.headers.get("Ocp-Apim-Subscription-Key") != BING_KEY
              or self.headers.get("Ocp-Apim-Subscription-Region") != BING_REGION):
            self.reply(401, {"error": {"code": 401000, "message": "The request is not authorized"}})
        else:
            to = dict(pairs).get("to")
            self.reply(200, [{"translations": [{"text": "[%s] %s" % (to, text), "to": to}]}])

    def google(self, body):
        try:
            members = json.loads(body, object_pairs_hook=list)
        except ValueError:
            members = []
        values = dict(members)
        self.record(body, members=[k for k, _ in members], values=values)
        text = values.get("q", "")
        answer = canned(text, "google")
        if answer:
            self.reply(*answer)
        elif values.get("key") != GOOGLE_KEY:
            self.reply(403, {"error": {"code": 403, "message": "API key not valid. Please pass a valid API key."}})
        else:
            self.reply(200, {"data": {"translations": [{"translatedText": "[%s] %s" % (values.get("target"), text)}]}})


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port-file", required=True)
    args = parser.parse_args()
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    with open(args.port_file + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    os.replace(args.port_file + ".tmp", args.port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
