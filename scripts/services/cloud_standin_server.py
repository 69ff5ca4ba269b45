#!/usr/bin/env python3
"""Stand-ins on 127.0.0.1 for the token broker, Microsoft Graph v1.0 (the signed-in user's
drive), Dropbox API v2 (files and content), and (cloud_standin_storage.py) Baidu Netdisk
and Cloudreve v4, and a Komga book server (under "/komga": libraries, series and series
thumbnails), over HTTPS with a test authority. A Baidu Netdisk sign-in's link opens a
log-in form whose submit ends on the broker's completion page, for the embedded view.

Two servers share one state: the API host (broker routes, "/v1.0/me/drive/...",
"/2/files/...") and the download host, which serves the pre-authorised download addresses
and the OneDrive upload-session addresses and records whether an Authorization header
reached it. Only the documented routes, fields and codes are spoken.

Test controls on the API host: GET /__log; POST /__reset, /__reset_log, /__reset_scripts, /__config (expires_in,
page_size), /__account (a signed-in account of a provider, answered with its tokens),
/__complete (the user finishes a sign-in session), /__revoke (the current access token
stops working), /__expire_links, /__put (a file), /__seed (many files), /__script (the
next answers of a method and path, recorded responses with optional headers; a path
ending in "*" is a prefix), /__cloudreve_tokens (a fresh Cloudreve token pair), /__komga
(the Komga user, libraries and series, each series with an optional thumbnail in base64).
"""
import argparse
import base64
import datetime
import hashlib
import itertools
import json
import os
import ssl
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from cloud_standin_storage import StorageRoutes, StorageState, know_blocks

lock = threading.RLock()
counter = itertools.count(1)


def iso(seconds):
    return datetime.datetime.fromtimestamp(seconds, datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


class State:
    def __init__(self):
        self.reset()

    def reset(self):
        self.log = []
        self.config = {"expires_in": 3600, "page_size": 200}
        self.accounts = {}      # provider -> token record
        self.sessions = {}      # session id -> {"provider", "done"}
        self.scripts = []       # [method, path, status, body bytes, content type]
        # path -> bytes, None for a folder
        self.trees = {"graph": {"/": None}, "dropbox": {"/": None}, "baidu": {"/": None}, "cloudreve": {"/": None}}
        self.storage = StorageState()
        self.links = {}         # link id -> (service, path, expired)
        self.uploads = {}       # OneDrive upload session id -> {"path", "data"}
        self.dropbox_sessions = {}  # session id -> bytearray
        self.cursors = {}       # cursor -> (path, offset)
        self.revs = {}          # Dropbox path -> rev, new at every write
        self.komga = {"user": "", "password": "", "libraries": [], "series": []}


state = State()


def new_tokens(provider, generation, uid=None, binding=None):
    n = next(counter)
    return {
        "access_token": "at-%s-%d" % (provider, n),
        "refresh_token": "rt-%s-%d" % (provider, n),
        "expires_at": int(time.time()) + int(state.config["expires_in"]),
        "refresh_generation": generation,
        "provider_uid": uid or "uid-" + provider,
        "binding_id": binding or "bind-" + provider,
        "display_name": "Test User",
        "avatar_url": "",
    }


def parent_of(path):
    cut = path.rstrip("/").rfind("/")
    return "/" if cut <= 0 else path[:cut]


def children_of(tree, folder):
    prefix = folder.rstrip("/") + "/"
    names = []
    for path in tree:
        if path != "/" and path.startswith(prefix) and "/" not in path[len(prefix):]:
            names.append(path)
    return sorted(names)


def ensure_parents(tree, path):
    parent = parent_of(path)
    chain = []
    while parent not in tree:
        chain.append(parent)
        parent = parent_of(parent)
    for folder in reversed(chain):
        tree[folder] = None


class Handler(StorageRoutes, BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    shared = state
    lock = lock

    def ensure_parents(self, tree, path):
        ensure_parents(tree, path)

    def log_message(self, *args):
        pass

    # ---- plumbing --------------------------------------------------------------------
    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def reply(self, status, body=b"", content_type="application/json", headers=()):
        data = body if isinstance(body, bytes) else json.dumps(body).encode()
        self.send_response(status)
        if data or status not in (204, 304):
            self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(data)
        with lock:
            if self.entry is not None:
                self.entry["status"] = status
                self.entry["response_bytes"] = len(data)

    def record(self, body):
        entry = {"server": self.server.role, "method": self.command, "path": self.path,
                 "headers": {k.lower(): v for k, v in self.headers.items()},
                 "body": body[:4096].decode("utf-8", "replace"), "length": len(body)}
        with lock:
            state.log.append(entry)
        self.entry = entry

    def scripted(self, route):
        with lock:
            for i, (method, path, status, body, content_type, headers) in enumerate(state.scripts):
                if method == self.command and (path == route or (path.endswith("*") and route.startswith(path[:-1]))):
                    del state.scripts[i]
                    return status, body, content_type, headers
        return None

    def host(self, server):
        return "https://127.0.0.1:%d" % server.server_address[1]

    def handle_any(self):
        self.entry = None
        body = self.read_body()
        route = urllib.parse.urlsplit(self.path).path
        if route.startswith("/__"):
            self.control(route, body)
            return
        self.record(body)
        answer = self.scripted(route)
        if answer:
            self.reply(answer[0], answer[1], answer[2], answer[3])
            return
        try:
            if self.server.role == "dl" or route.startswith("/dl/"):
                self.download_host(route, body)
            elif route.startswith("/baidu-file/"):
                self.baidu_file(route)
            elif route.startswith("/rest/2.0/"):
                self.baidu(route, body)
            elif route.startswith("/komga/"):
                self.komga(route[len("/komga"):])
            elif "/api/v4/" in route:
                self.cloudreve(route.split("/api/v4/", 1)[1], body)
            elif route.startswith("/api/v1/oauth/") or route.startswith("/authorize") or route.startswith("/oauth/"):
                self.broker(route, body)
            elif route.startswith("/v1.0/me/drive"):
                self.graph(route, body)
            elif route.startswith("/2/files/"):
                self.dropbox(route, body)
            else:
                self.reply(404, {"message": "no such route"})
        except (ValueError, KeyError, TypeError) as error:
            self.reply(400, {"message": "bad request: %s" % error})

    do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = handle_any

    # ---- test controls ---------------------------------------------------------------
    def control(self, route, body):
        args = json.loads(body) if body else {}
        with lock:
            if route == "/__log":
                self.reply(200, {"requests": state.log})
            elif route == "/__reset_log":
                state.log = []
                self.reply(200, {})
            elif route == "/__reset_scripts":
                state.scripts = []
                self.reply(200, {})
            elif route == "/__reset":
                state.reset()
                self.reply(200, {})
            elif route == "/__config":
                state.config.update(args)
                self.reply(200, state.config)
            elif route == "/__account":
                provider = args["provider"]
                tokens = new_tokens(provider, 0)
                if "expires_at" in args:
                    tokens["expires_at"] = args["expires_at"]
                state.accounts[provider] = tokens
                self.reply(200, tokens)
            elif route == "/__complete":
                session = state.sessions[args["session_id"]]
                session["done"] = True
                provider = session["provider"]
                state.accounts[provider] = new_tokens(provider, 0)
                self.reply(200, state.accounts[provider])
            elif route == "/__revoke":
                state.accounts[args["provider"]]["access_token"] += "-revoked"
                self.reply(200, {})
            elif route == "/__expire_links":
                state.links = {k: (s, p, True) for k, (s, p, _) in state.links.items()}
                self.reply(200, {})
            elif route == "/__put":
                tree = state.trees[args["service"]]
                ensure_parents(tree, args["path"])
                tree[args["path"]] = None if args.get("folder") else base64.b64decode(args.get("content", ""))
                state.revs[args["path"]] = "%015x" % next(counter)
                if args["service"] == "baidu" and tree[args["path"]] is not None:
                    know_blocks(state.storage, tree[args["path"]])
                self.reply(200, {})
            elif route == "/__seed":
                tree = state.trees[args["service"]]
                folder = args["folder"].rstrip("/") or ""
                ensure_parents(tree, folder + "/x")
                tree.setdefault(folder or "/", None)
                data = b"x" * int(args.get("size", 1))
                for i in range(int(args["count"])):
                    tree["%s/book-%05d.cbz" % (folder, i)] = data
                self.reply(200, {})
            elif route == "/__get":
                content = state.trees[args["service"]].get(args["path"], b"")
                self.reply(200, {"content": base64.b64encode(content or b"").decode(),
                                 "exists": args["path"] in state.trees[args["service"]]})
            elif route == "/__script":
                raw = args["raw"].encode() if "raw" in args else json.dumps(args.get("body")).encode()
                if args.get("empty"):
                    raw = b""
                state.scripts.append([args["method"], args["path"], int(args["status"]), raw,
                                      args.get("content_type", "application/json"),
                                      [tuple(pair) for pair in args.get("headers", [])]])
                self.reply(200, {})
            elif route == "/__komga":
                state.komga = {"user": args.get("user", ""), "password": args.get("password", ""),
                               "libraries": [{"id": l["id"], "name": l["name"]} for l in args.get("libraries", [])],
                               "series": [{"id": s["id"], "library": s["library"], "name": s["name"],
                                           "thumbnail": base64.b64decode(s["thumbnail"]) if s.get("thumbnail") else None}
                                          for s in args.get("series", [])]}
                self.reply(200, {})
            elif route == "/__hosts":
                self.reply(200, {"dl": self.host(self.server.peer)})
            elif self.storage_control(route, args):
                pass
            else:
                self.reply(404, {})

    # ---- Komga -------------------------------------------------------------------------
    def komga_signed_in(self):
        user = state.komga["user"]
        expected = "Basic " + base64.b64encode(("%s:%s" % (user, state.komga["password"])).encode()).decode()
        return self.headers.get("Authorization") == expected

    def komga_series_dto(self, series):
        return {"id": series["id"], "libraryId": series["library"], "name": series["name"], "booksCount": 0,
                "lastModified": iso(1700000000), "deleted": False,
                "metadata": {"title": series["name"], "summary": ""}}

    def komga(self, route):
        with lock:
            if not self.komga_signed_in():
                self.reply(401, {"message": "Unauthorized"}, headers=[("WWW-Authenticate", 'Basic realm="Realm"')])
                return
            if self.command != "GET":
                self.reply(405, {"message": "Method Not Allowed"})
                return
            query = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)
            parts = route.strip("/").split("/")
            if parts == ["api", "v1", "libraries"]:
                self.reply(200, [{"id": l["id"], "name": l["name"], "root": "/" + l["name"], "unavailable": False}
                                 for l in state.komga["libraries"]])
            elif parts == ["api", "v1", "series"]:
                wanted = query.get("library_id", [])
                content = [self.komga_series_dto(s) for s in state.komga["series"]
                           if not wanted or s["library"] in wanted]
                self.reply(200, {"content": content, "totalElements": len(content), "totalPages": 1, "number": 0,
                                 "size": len(content), "numberOfElements": len(content), "first": True,
                                 "last": True, "empty": not content})
            elif len(parts) in (4, 5) and parts[:3] == ["api", "v1", "series"]:
                series = next((s for s in state.komga["series"] if s["id"] == parts[3]), None)
                if series is None:
                    self.reply(404, {"message": "Not Found"})
                elif len(parts) == 4:
                    self.reply(200, self.komga_series_dto(series))
                elif parts[4] == "thumbnail" and series["thumbnail"] is not None:
                    picture = series["thumbnail"]
                    kind = "image/png" if picture.startswith(b"\x89PNG") else "image/jpeg"
                    self.reply(200, picture, kind)
                else:
                    self.reply(404, {"message": "Not Found"})
            else:
                self.reply(404, {"message": "Not Found"})

    # ---- token broker ----------------------------------------------------------------
    def broker(self, route, body):
        with lock:
            if route == "/api/v1/oauth/sessions" and self.command == "POST":
                request = json.loads(body, object_pairs_hook=list)
                self.entry["members"] = [k for k, _ in request]
                values = dict(request)
                sid = "sess %d/x" % next(counter) if state.config.get("odd_session_ids") else "sess-%d" % next(counter)
                state.sessions[sid] = {"provider": values["provider"], "done": False}
                self.reply(200, {"session_id": sid,
                                 "auth_url": self.host(self.server) + "/authorize?session=" + urllib.parse.quote(sid),
                                 "expires_at": iso(time.time() + 600)})
                return
            if route.startswith("/api/v1/oauth/sessions/") and route.endswith("/result") and self.command == "GET":
                sid = urllib.parse.unquote(route[len("/api/v1/oauth/sessions/"):-len("/result")])
                self.entry["session_id"] = sid
                session = state.sessions.get(sid)
                if session is None:
                    self.reply(404, {"code": "SESSION_NOT_FOUND"})
                elif not session["done"]:
                    self.reply(202, {"status": "pending"})
                else:
                    self.reply(200, state.accounts[session["provider"]])
                return
            if route == "/api/v1/oauth/tokens/refresh" and self.command == "POST":
                request = json.loads(body, object_pairs_hook=list)
                self.entry["members"] = [k for k, _ in request]
                values = dict(request)
                account = state.accounts.get(values["provider"])
                if account is None or account["binding_id"] != values["binding_id"]:
                    self.reply(400, {"code": "TOKEN_BINDING_REQUIRED"})
                elif (account["refresh_token"] != values["refresh_token"]
                      or account["refresh_generation"] != values["refresh_generation"]):
                    self.reply(409, {"code": "TOKEN_OUT_OF_SYNC"})
                else:
                    renewed = new_tokens(values["provider"], account["refresh_generation"] + 1,
                                         account["provider_uid"], account["binding_id"])
                    state.accounts[values["provider"]] = renewed
                    self.reply(200, renewed)
                return
            if route == "/authorize" and self.command == "GET":
                # The browser's part: the user signs in and is sent back to the app.
                query = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)
                session = state.sessions.get(query.get("session", [""])[0])
                if session is None:
                    self.reply(404, b"no such session", "text/plain")
                    return
                if session["provider"] == "baidu_netdisk":
                    # The embedded view's part: a log-in form, then the broker's completion page.
                    sid = urllib.parse.quote(query["session"][0])
                    self.reply(200, ("<html><body><form id='login' method='POST' action='/authorize/login?session=%s'>"
                                     "<input name='user' value='reader'><button id='signIn'>Sign in</button>"
                                     "</form></body></html>" % sid).encode(), "text/html")
                    return
                session["done"] = True
                state.accounts[session["provider"]] = new_tokens(session["provider"], 0)
                self.reply(200, b"<p>Signed in. You can return to the app.</p>", "text/html")
                return
            if route == "/authorize/login" and self.command == "POST":
                query = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)
                sid = query.get("session", [""])[0]
                session = state.sessions.get(sid)
                if session is None:
                    self.reply(404, b"no such session", "text/plain")
                    return
                session["done"] = True
                state.accounts[session["provider"]] = new_tokens(session["provider"], 0)
                self.reply(302, b"", "text/plain",
                           [("Location", "/oauth/baidu/complete?session=" + urllib.parse.quote(sid))])
                return
            if route == "/oauth/baidu/complete" and self.command == "GET":
                self.reply(200, b"<html><body><p id='done'>Signed in.</p></body></html>", "text/html")
                return
        self.reply(404, {"code": "NOT_FOUND"})

    def authorized(self, provider):
        account = state.accounts.get(provider)
        given = self.headers.get("Authorization", "")
        return account is not None and given == "Bearer " + account["access_token"] and account["expires_at"] > time.time()

    # ---- the download host -------------------------------------------------------------
    def new_link(self, service, path):
        link = "l%d" % next(counter)
        state.links[link] = (service, path, False)
        return self.host(self.server.peer) + "/dl/" + link

    def download_host(self, route, body):
        with lock:
            if route.startswith("/dl/") and self.command == "GET":
                found = state.links.get(route[4:])
                if found is None or found[2]:
                    self.reply(403, b"expired", "text/plain")
                    return
                data = state.trees[found[0]].get(found[1])
                if data is None:
                    self.reply(404, b"gone", "text/plain")
                    return
                if state.config.get("download_302_html"):
                    self.reply(302, b"<html><body>Please sign in</body></html>", "text/html")
                    return
                wanted = self.headers.get("Range")
                if not wanted or state.config.get("ignore_ranges"):
                    self.reply(200, data, "application/octet-stream")
                    return
                first, _, last = wanted[len("bytes="):].partition("-")
                first = int(first)
                last = min(int(last) if last else len(data) - 1, len(data) - 1)
                if first >= len(data):
                    self.reply(416, b"", headers=[("Content-Range", "bytes */%d" % len(data))])
                    return
                self.reply(206, data[first:last + 1], "application/octet-stream",
                           [("Content-Range", "bytes %d-%d/%d" % (first, last, len(data)))])
                return
            if route.startswith("/baidu-thumb/") and self.command == "GET":
                self.reply(200, b"thumb-" + route[len("/baidu-thumb/"):].encode(), "image/jpeg")
                return
            if route.startswith("/upload/") and self.command == "PUT":
                upload = state.uploads.get(route[len("/upload/"):])
                if upload is None:
                    self.reply(404, {"error": {"code": "itemNotFound"}})
                    return
                span, _, total = self.headers["Content-Range"][len("bytes "):].partition("/")
                first, _, last = span.partition("-")
                first, last, total = int(first), int(last), int(total)
                if first != len(upload["data"]) or last - first + 1 != len(body):
                    self.reply(416, {"error": {"code": "invalidRange"}})
                    return
                upload["data"] += body
                if len(upload["data"]) < total:
                    self.reply(202, {"nextExpectedRanges": ["%d-" % len(upload["data"])]})
                    return
                tree = state.trees["graph"]
                if upload["if_match"] is not None and upload["if_match"] != self.graph_etag(upload["path"]):
                    self.reply(412, {"error": {"code": "resourceModified", "message": "ETag does not match."}})
                    return
                ensure_parents(tree, upload["path"])
                tree[upload["path"]] = bytes(upload["data"])
                self.reply(201, self.graph_item(upload["path"]))
                return
        self.reply(404, b"")

    # ---- Microsoft Graph ---------------------------------------------------------------
    def graph_etag(self, path):
        data = state.trees["graph"].get(path)
        return '"{%s},1"' % hashlib.md5(path.encode() + b"\0" + (data or b"")).hexdigest()

    def graph_refuses(self, path, conflict_behavior):
        # A stale "If-Match" is refused with 412, conflict behaviour "fail" on a taken name with 409.
        wanted = self.headers.get("If-Match")
        if wanted is not None and (path not in state.trees["graph"] or wanted != self.graph_etag(path)):
            self.reply(412, {"error": {"code": "resourceModified", "message": "ETag does not match."}})
            return True
        if conflict_behavior == "fail" and path in state.trees["graph"]:
            self.reply(409, {"error": {"code": "nameAlreadyExists", "message": "The name is already in use."}})
            return True
        return False

    def graph_item(self, path):
        data = state.trees["graph"][path]
        item = {"id": path, "name": "root" if path == "/" else path.rsplit("/", 1)[1],
                "lastModifiedDateTime": "2024-05-06T07:08:09Z", "eTag": self.graph_etag(path)}
        if data is None:
            item["folder"] = {"childCount": len(children_of(state.trees["graph"], path))}
        else:
            item["size"] = len(data)
            item["file"] = {"mimeType": "application/octet-stream"}
            item["@microsoft.graph.downloadUrl"] = self.new_link("graph", path)
        return item

    def graph(self, route, body):
        with lock:
            if not self.authorized("onedrive"):
                self.reply(401, {"error": {"code": "InvalidAuthenticationToken", "message": "Access token is invalid."}})
                return
            rest = route[len("/v1.0/me/drive/root"):]
            if not route.startswith("/v1.0/me/drive/root"):
                self.reply(404, {"error": {"code": "itemNotFound"}})
                return
            if rest.startswith(":"):
                parts = rest[1:].split(":")
                path = urllib.parse.unquote(parts[0])
                suffix = parts[1] if len(parts) > 1 else ""
            else:
                path, suffix = "/", rest
            tree = state.trees["graph"]
            if suffix == "/content" and self.command == "PUT":
                query = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)
                if self.graph_refuses(path, query.get("@microsoft.graph.conflictBehavior", ["replace"])[0]):
                    return
                ensure_parents(tree, path)
                tree[path] = body
                self.reply(201, self.graph_item(path))
                return
            if suffix == "/createUploadSession" and self.command == "POST":
                arguments = json.loads(body)
                behavior = arguments.get("item", {}).get("@microsoft.graph.conflictBehavior", "replace")
                if self.graph_refuses(path, behavior):
                    return
                upload = "u%d" % next(counter)
                state.uploads[upload] = {"path": path, "data": bytearray(), "if_match": self.headers.get("If-Match")}
                self.entry["arguments"] = arguments
                self.reply(200, {"uploadUrl": self.host(self.server.peer) + "/upload/" + upload,
                                 "expirationDateTime": iso(time.time() + 3600)})
                return
            if path not in tree:
                self.reply(404, {"error": {"code": "itemNotFound", "message": "The resource could not be found."}})
                return
            if suffix == "" and self.command == "GET":
                self.reply(200, self.graph_item(path))
            elif suffix == "" and self.command == "DELETE":
                for child in [p for p in tree if p == path or p.startswith(path.rstrip("/") + "/")]:
                    del tree[child]
                self.reply(204)
            elif suffix == "/children" and self.command == "GET":
                query = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)
                skip = int(query.get("$skiptoken", ["0"])[0])
                names = children_of(tree, path)
                size = int(state.config["page_size"])
                page = {"value": [self.graph_item(p) for p in names[skip:skip + size]]}
                if skip + size < len(names):
                    page["@odata.nextLink"] = self.host(self.server) + route + "?$skiptoken=%d" % (skip + size)
                self.reply(200, page)
            elif suffix == "/children" and self.command == "POST":
                request = json.loads(body, object_pairs_hook=list)
                self.entry["members"] = [k for k, _ in request]
                values = dict(request)
                child = path.rstrip("/") + "/" + values["name"]
                if child in tree:
                    self.reply(409, {"error": {"code": "nameAlreadyExists"}})
                    return
                tree[child] = None
                self.reply(201, self.graph_item(child))
            else:
                self.reply(405, {"error": {"code": "invalidRequest"}})

    # ---- Dropbox -----------------------------------------------------------------------
    def dropbox_metadata(self, path):
        data = state.trees["dropbox"][path]
        meta = {".tag": "folder" if data is None else "file", "name": path.rsplit("/", 1)[1],
                "path_display": path, "id": "id:" + path}
        if data is not None:
            meta.update({"size": len(data), "server_modified": "2024-05-06T07:08:09Z",
                         "rev": state.revs.get(path, "0123456789abcdef")})
        return meta

    def dropbox_error(self, summary):
        self.reply(409, {"error_summary": summary, "error": {".tag": summary.split("/")[0]}})

    def dropbox_path(self, given):
        if given != "" and not given.startswith("/"):
            raise ValueError("path must be empty or begin with /")
        return given or "/"

    def dropbox_page(self, folder, offset, limit):
        names = children_of(state.trees["dropbox"], folder)
        size = min(limit, int(state.config["page_size"]))
        entries = [self.dropbox_metadata(p) for p in names[offset:offset + size]]
        more = offset + size < len(names)
        cursor = "cursor-%d" % next(counter)
        state.cursors[cursor] = (folder, offset + size, limit)
        return {"entries": entries, "cursor": cursor, "has_more": more}

    def dropbox(self, route, body):
        endpoint = route[len("/2/files/"):]
        with lock:
            if not self.authorized("dropbox"):
                self.reply(401, {"error_summary": "invalid_access_token/", "error": {".tag": "invalid_access_token"}})
                return
            tree = state.trees["dropbox"]
            if endpoint in ("upload", "upload_session/start", "upload_session/append_v2", "upload_session/finish"):
                raw = self.headers.get("Dropbox-API-Arg", "")
                self.entry["arg_ascii"] = all(ord(c) < 128 for c in raw)
                if not self.entry["arg_ascii"] or self.headers.get("Content-Type") != "application/octet-stream":
                    self.reply(400, b"Error in call to API function: bad Dropbox-API-Arg or content type",
                               "text/plain")
                    return
                args = json.loads(raw)
                self.entry["arguments"] = args
                self.content(endpoint, args, body, tree)
                return
            request = json.loads(body)
            self.entry["arguments"] = request
            if endpoint == "list_folder":
                folder = self.dropbox_path(request["path"])
                if tree.get(folder, b"") is not None:
                    self.dropbox_error("path/not_found/..")
                    return
                self.reply(200, self.dropbox_page(folder, 0, int(request.get("limit", 2000))))
            elif endpoint == "list_folder/continue":
                found = state.cursors.get(request["cursor"])
                if found is None:
                    self.dropbox_error("reset/..")
                    return
                self.reply(200, self.dropbox_page(found[0], found[1], found[2]))
            elif endpoint == "get_metadata":
                path = self.dropbox_path(request["path"])
                if path == "/":
                    self.reply(400, b"Error in call to API function: the root folder is unsupported", "text/plain")
                elif path not in tree:
                    self.dropbox_error("path/not_found/...")
                else:
                    self.reply(200, self.dropbox_metadata(path))
            elif endpoint == "create_folder_v2":
                path = self.dropbox_path(request["path"])
                if path in tree:
                    self.dropbox_error("path/conflict/folder/...")
                    return
                ensure_parents(tree, path)
                tree[path] = None
                self.reply(200, {"metadata": self.dropbox_metadata(path)})
            elif endpoint == "delete_v2":
                path = self.dropbox_path(request["path"])
                if path not in tree:
                    self.dropbox_error("path_lookup/not_found/...")
                    return
                meta = self.dropbox_metadata(path)
                for child in [p for p in tree if p == path or p.startswith(path + "/")]:
                    del tree[child]
                self.reply(200, {"metadata": meta})
            elif endpoint == "get_temporary_link":
                path = self.dropbox_path(request["path"])
                if tree.get(path) is None:
                    self.dropbox_error("path/not_found/...")
                    return
                self.reply(200, {"metadata": self.dropbox_metadata(path), "link": self.new_link("dropbox", path)})
            else:
                self.reply(404, b"Unknown API function", "text/plain")

    def dropbox_write(self, tree, path, data, mode):
        # "add" never replaces a file and "update" only the rev it names (autorename off).
        tag = mode if isinstance(mode, str) else mode.get(".tag")
        current = state.revs.get(path, "0123456789abcdef") if tree.get(path) is not None else None
        if (tag == "add" and path in tree) or (tag == "update" and current != mode.get("update")):
            self.dropbox_error("path/conflict/file/..")
            return
        ensure_parents(tree, path)
        tree[path] = data
        state.revs[path] = "%015x" % next(counter)
        self.reply(200, self.dropbox_metadata(path))

    def content(self, endpoint, args, body, tree):
        if endpoint == "upload":
            self.dropbox_write(tree, self.dropbox_path(args["path"]), body, args.get("mode", "add"))
        elif endpoint == "upload_session/start":
            sid = "dbx-%d" % next(counter)
            state.dropbox_sessions[sid] = bytearray(body)
            self.reply(200, {"session_id": sid})
        else:
            cursor = args["cursor"]
            data = state.dropbox_sessions.get(cursor["session_id"])
            if data is None:
                self.dropbox_error("lookup_failed/not_found/")
                return
            if cursor["offset"] != len(data):
                self.dropbox_error("lookup_failed/incorrect_offset/")
                return
            data += body
            if endpoint == "upload_session/append_v2":
                self.reply(200, b"null")
                return
            commit = args["commit"]
            self.dropbox_write(tree, self.dropbox_path(commit["path"]), bytes(data), commit.get("mode", "add"))


def serve(role, context):
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.role = role
    server.socket = context.wrap_socket(server.socket, server_side=True)
    return server


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--port-file", required=True)
    args = parser.parse_args()
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    api = serve("api", context)
    dl = serve("dl", context)
    api.peer = dl
    dl.peer = dl
    threading.Thread(target=dl.serve_forever, daemon=True).start()
    with open(args.port_file + ".tmp", "w") as f:
        f.write("%d %d" % (api.server_address[1], dl.server_address[1]))
    os.replace(args.port_file + ".tmp", args.port_file)
    api.serve_forever()


if __name__ == "__main__":
    main()
