"""Baidu Netdisk (xpan and PCS upload) and Cloudreve v4 routes of the cloud stand-ins.

Mixed into the stand-in handler of cloud_standin_server.py, which provides `shared` (the
state), `lock`, `reply`, `host`, `new_link` and `self.entry` (the request's log entry).
Only the documented routes, fields and codes are spoken.

Baidu: "/rest/2.0/xpan/file" (list, create, filemanager, precreate), "/rest/2.0/xpan/
multimedia" (filemetas), "/rest/2.0/pcs/superfile2" (upload), and the dlink address
"/baidu-file/<link>" which answers 302 to the download host. Every block of every stored
file is known by its MD5, so an upload of content the service partly holds asks only for
the missing blocks.

Cloudreve: "<site>/api/v4/" + "session/token", "session/token/refresh", "file",
"file/info", "file/url"; answers are {"code", "msg", "data"}.

Controls: /__cloudreve_tokens (a fresh token pair), /__pattern (a file of `pattern`).

Config keys (POST /__config): baidu_endless_pages, baidu_gateway_refusal, download_302_html, ignore_ranges,
cloudreve_paging ("cursor" or "number"), cloudreve_page_size, cloudreve_url_form
("absolute", "relative", "userinfo", "ftp"), cloudreve_http_401, cloudreve_login_captcha,
cloudreve_two_factor.
"""
import base64
import hashlib
import itertools
import json
import time
import urllib.parse
import datetime

BLOCK = 4 << 20
fs_ids = itertools.count(1000)


def iso(seconds):
    return datetime.datetime.fromtimestamp(seconds, datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


def children(tree, folder):
    prefix = folder.rstrip("/") + "/"
    return sorted(p for p in tree if p != "/" and p.startswith(prefix) and "/" not in p[len(prefix):])


def jwt(claims):
    def part(value):
        return base64.urlsafe_b64encode(json.dumps(value).encode()).rstrip(b"=").decode()
    return part({"alg": "HS256", "typ": "JWT"}) + "." + part(claims) + "." + part({"sig": next(fs_ids)})


def md5_blocks(data):
    count = max(1, (len(data) + BLOCK - 1) // BLOCK)
    return [hashlib.md5(data[i * BLOCK:(i + 1) * BLOCK]).hexdigest() for i in range(count)]


class StorageState:
    """Reset with the stand-ins' state."""

    def __init__(self):
        self.baidu_ids = {}       # path -> fs_id
        self.baidu_blocks = {}    # md5 -> bytes
        self.baidu_uploads = {}   # upload id -> {"path", "size", "blocks", "parts"}
        self.cloudreve_users = {"reader@example.com": "secret pass"}
        self.cloudreve_access = {}   # access token -> expiry
        self.cloudreve_refresh = set()


def pattern(size):
    """Content whose 4 MiB blocks differ: each starts with its index (8 bytes, big
    endian), the rest counts 0..255 by offset. Benchmarks write the same locally."""
    body = bytes(range(256)) * (BLOCK // 256)
    count = (size + BLOCK - 1) // BLOCK
    return b"".join(i.to_bytes(8, "big") + body[8:] for i in range(count))[:size]


def know_blocks(storage, data):
    for i in range(max(1, (len(data) + BLOCK - 1) // BLOCK)):
        block = data[i * BLOCK:(i + 1) * BLOCK]
        storage.baidu_blocks[hashlib.md5(block).hexdigest()] = block


def multipart_file(content_type, body):
    boundary = content_type.split("boundary=", 1)[1].strip().strip('"').encode()
    for part in body.split(b"--" + boundary):
        head, sep, data = part.partition(b"\r\n\r\n")
        if sep and b'name="file"' in head:
            return data[:-2] if data.endswith(b"\r\n") else data, head
    raise ValueError("no file part")


class StorageRoutes:
    # ---- Baidu Netdisk -------------------------------------------------------------------
    def baidu_ok(self, data):
        data.setdefault("errno", 0)
        data.setdefault("request_id", next(fs_ids))
        self.reply(200, data)

    def baidu_authorized(self, query):
        account = self.shared.accounts.get("baidu_netdisk")
        token = query.get("access_token", [""])[0]
        return account is not None and token == account["access_token"] and (
            account["expires_at"] == 0 or account["expires_at"] > time.time())

    def baidu_entry(self, path):
        tree = self.shared.trees["baidu"]
        storage = self.shared.storage
        data = tree[path]
        fs_id = storage.baidu_ids.setdefault(path, next(fs_ids))
        entry = {"fs_id": fs_id, "path": path, "server_filename": path.rsplit("/", 1)[1],
                 "isdir": 1 if data is None else 0, "size": 0 if data is None else len(data),
                 "server_mtime": 1715000000, "local_mtime": 1714000000, "category": 6}
        return entry

    def baidu(self, route, body):
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)
        form = urllib.parse.parse_qs(body.decode("latin-1")) if self.command == "POST" and \
            self.headers.get("Content-Type", "").startswith("application/x-www-form-urlencoded") else {}
        form = {k: v[0] for k, v in form.items()}
        method = query.get("method", [""])[0]
        self.entry["method_name"] = method
        self.entry["query"] = {k: v[0] for k, v in query.items() if k != "access_token"}
        self.entry["form"] = form
        with self.lock:
            # A token the service no longer takes: xpan's errno -6 ("身份验证失败"), or, with
            # baidu_gateway_refusal, the OAuth gateway's own {"error_code": 111, "error_msg":
            # "Access token expired"} (110: "Access token invalid or no longer valid").
            if not self.baidu_authorized(query):
                if self.shared.config.get("baidu_gateway_refusal"):
                    self.reply(200, {"error_code": 111, "error_msg": "Access token expired"})
                else:
                    self.reply(200, {"errno": -6, "request_id": 1})
                return
            tree = self.shared.trees["baidu"]
            storage = self.shared.storage
            if route == "/rest/2.0/xpan/file" and method == "list":
                folder = query["dir"][0].rstrip("/") or "/"
                start, limit = int(query["start"][0]), int(query["limit"][0])
                if self.shared.config.get("baidu_endless_pages"):
                    base = next(fs_ids)
                    items = [{"fs_id": base * 1000 + i, "path": "%s/x%d-%d" % (folder.rstrip("/"), base, i),
                              "server_filename": "x%d-%d" % (base, i), "isdir": 0, "size": 1}
                             for i in range(limit)]
                    self.baidu_ok({"list": items})
                    return
                if tree.get(folder, b"") is not None:
                    self.reply(200, {"errno": -9, "request_id": 2})
                    return
                names = children(tree, folder)[start:start + limit]
                self.baidu_ok({"list": [self.baidu_entry(p) for p in names]})
            elif route == "/rest/2.0/xpan/multimedia" and method == "filemetas":
                wanted = json.loads(query["fsids"][0])
                found = []
                for path, fs_id in storage.baidu_ids.items():
                    if fs_id in wanted and path in tree:
                        entry = self.baidu_entry(path)
                        entry["filename"] = entry.pop("server_filename")
                        if tree[path] is not None:
                            link = self.new_link("baidu", path).rsplit("/", 1)[1]
                            entry["dlink"] = self.host(self.server) + "/baidu-file/" + link + "?fid=%d" % fs_id
                            thumb = self.host(self.server.peer) + "/baidu-thumb/%d" % fs_id
                            entry["thumbs"] = {"url1": "", "icon": thumb + "?size=icon", "url3": thumb + "?size=c850"}
                        found.append(entry)
                self.baidu_ok({"list": found})
            elif route == "/rest/2.0/xpan/file" and method == "create" and form.get("isdir") == "1":
                path = form["path"].rstrip("/")
                while path in tree:
                    path += "(1)"
                self.ensure_parents(tree, path)
                tree[path] = None
                self.baidu_ok({"path": path, "isdir": 1, "fs_id": storage.baidu_ids.setdefault(path, next(fs_ids))})
            elif route == "/rest/2.0/xpan/file" and method == "filemanager" and query.get("opera") == ["delete"]:
                info = []
                for path in json.loads(form["filelist"]):
                    path = path.rstrip("/") or "/"
                    if path not in tree or path == "/":
                        info.append({"path": path, "errno": -9})
                        continue
                    for child in [p for p in tree if p == path or p.startswith(path + "/")]:
                        del tree[child]
                    info.append({"path": path, "errno": 0})
                failed = any(item["errno"] for item in info)
                self.baidu_ok({"errno": 12 if failed else 0, "info": info, "taskid": 0})
            elif route == "/rest/2.0/xpan/file" and method == "precreate":
                blocks = json.loads(form["block_list"])
                path = form["path"]
                if all(md5 in storage.baidu_blocks for md5 in blocks) and any(
                        data is not None and md5_blocks(data) == blocks for data in tree.values()):
                    content = b"".join(storage.baidu_blocks[md5] for md5 in blocks)[:int(form["size"])]
                    self.ensure_parents(tree, path)
                    tree[path] = content
                    self.baidu_ok({"return_type": 2, "path": path, "block_list": []})
                    return
                upload = "N1-%d" % next(fs_ids)
                storage.baidu_uploads[upload] = {"path": path, "size": int(form["size"]), "blocks": blocks, "parts": {}}
                needed = [i for i, md5 in enumerate(blocks) if md5 not in storage.baidu_blocks]
                self.baidu_ok({"return_type": 1, "path": path, "uploadid": upload, "block_list": needed})
            elif route == "/rest/2.0/pcs/superfile2" and method == "upload":
                upload = storage.baidu_uploads.get(query["uploadid"][0])
                if upload is None or query.get("type") != ["tmpfile"]:
                    self.reply(200, {"error_code": 31299, "error_msg": "upload id not found"})
                    return
                data, head = multipart_file(self.headers["Content-Type"], body)
                self.entry["block_bytes"] = len(data)
                self.entry["part_head"] = head.decode("utf-8", "replace")
                seq = int(query["partseq"][0])
                upload["parts"][seq] = data
                md5 = hashlib.md5(data).hexdigest()
                storage.baidu_blocks[md5] = data
                self.reply(200, {"md5": md5, "request_id": next(fs_ids)})
            elif route == "/rest/2.0/xpan/file" and method == "create":
                upload = storage.baidu_uploads.pop(form["uploadid"], None)
                blocks = json.loads(form["block_list"])
                if upload is None or blocks != upload["blocks"]:
                    self.reply(200, {"errno": 10, "request_id": 3})
                    return
                if any(md5 not in storage.baidu_blocks for md5 in blocks):
                    self.reply(200, {"errno": 31363, "request_id": 4})
                    return
                content = b"".join(storage.baidu_blocks[md5] for md5 in blocks)[:upload["size"]]
                path = form["path"]
                self.ensure_parents(tree, path)
                tree[path] = content
                self.baidu_ok({"path": path, "size": len(content), "isdir": 0,
                               "fs_id": storage.baidu_ids.setdefault(path, next(fs_ids))})
            else:
                self.reply(200, {"errno": 2, "request_id": 5})

    def baidu_file(self, route):
        """The dlink: checks the token, then sends the client to the download host."""
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)
        with self.lock:
            if not self.baidu_authorized(query):
                self.reply(403, b"<html>forbidden</html>", "text/html")
                return
            link = route[len("/baidu-file/"):]
            self.reply(302, b"<html>moved</html>", "text/html",
                       [("Location", self.host(self.server.peer) + "/dl/" + link)])

    # ---- Cloudreve v4 --------------------------------------------------------------------
    def cloudreve_answer(self, data=None, code=0, msg=""):
        self.reply(200, {"code": code, "msg": msg, "data": data})

    def cloudreve_tokens(self, uid="1"):
        storage = self.shared.storage
        now = time.time()
        expires = now + int(self.shared.config.get("expires_in", 3600))
        access = jwt({"token_type": "access", "sub": uid, "exp": int(expires), "n": next(fs_ids)})
        refresh = jwt({"token_type": "refresh", "sub": uid, "exp": int(now + 86400 * 30), "n": next(fs_ids)})
        storage.cloudreve_access[access] = expires
        storage.cloudreve_refresh.add(refresh)
        return {"access_token": access, "refresh_token": refresh, "access_expires": iso(expires),
                "refresh_expires": iso(now + 86400 * 30)}

    def cloudreve_path(self, uri):
        parts = urllib.parse.urlsplit(uri)
        if parts.scheme != "cloudreve" or parts.netloc != "my":
            raise ValueError("bad uri")
        return urllib.parse.unquote(parts.path).rstrip("/") or "/"

    def cloudreve_uri(self, path):
        return "cloudreve://my" + urllib.parse.quote(path)

    def cloudreve_file(self, path):
        data = self.shared.trees["cloudreve"][path]
        return {"type": 1 if data is None else 0, "id": "f%d" % abs(hash(path)), "name": path.rsplit("/", 1)[1] or "",
                "path": self.cloudreve_uri(path), "size": 0 if data is None else len(data),
                "updated_at": "2024-05-06T07:08:09Z", "created_at": "2024-05-06T07:08:09Z"}

    def cloudreve(self, api, body):
        storage = self.shared.storage
        config = self.shared.config
        request = json.loads(body) if body else {}
        query = {k: v[0] for k, v in urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query).items()}
        self.entry["query"] = query
        with self.lock:
            # routers/router.go: POST /api/v4/session/token runs middleware.CaptchaRequired
            # (200 with CodeCaptchaError 40026 when the site asks for one and none came), then
            # controllers.UserLoginValidation, which answers an account with two-factor sign-in
            # 200 with CodeNotFullySuccess 203 and the second step's session as data.
            if api == "session/token" and self.command == "POST":
                if config.get("cloudreve_login_captcha") and not request.get("captcha"):
                    self.cloudreve_answer(code=40026, msg="CAPTCHA not match.")
                    return
                if storage.cloudreve_users.get(request.get("email")) != request.get("password"):
                    self.cloudreve_answer(code=40020, msg="Incorrect password or email address")
                    return
                if config.get("cloudreve_two_factor"):
                    self.cloudreve_answer("2fa-session-1", code=203)
                    return
                self.cloudreve_answer({"user": {"id": "1", "email": request["email"]}, "token": self.cloudreve_tokens()})
                return
            # POST /api/v4/session/token/refresh (controllers.UserRefreshToken): a refresh
            # token is taken once, a new pair comes back.
            if api == "session/token/refresh" and self.command == "POST":
                given = request.get("refresh_token")
                if given not in storage.cloudreve_refresh:
                    self.cloudreve_answer(code=40020, msg="Invalid refresh token")
                    return
                storage.cloudreve_refresh.discard(given)
                self.cloudreve_answer(self.cloudreve_tokens())
                return
            given = self.headers.get("Authorization", "")
            token = given[len("Bearer "):] if given.startswith("Bearer ") else ""
            # middleware/auth.go: a missing or ended token is 200 with CodeCheckLogin 401.
            if storage.cloudreve_access.get(token, 0) <= time.time():
                if config.get("cloudreve_http_401"):
                    self.reply(401, b"", "text/plain")
                else:
                    self.cloudreve_answer(code=401, msg="Login required")
                return
            tree = self.shared.trees["cloudreve"]
            if api == "file" and self.command == "GET":
                folder = self.cloudreve_path(query["uri"])
                if tree.get(folder, b"") is not None:
                    self.cloudreve_answer(code=40016, msg="Path not exist")
                    return
                names = children(tree, folder)
                size = int(config.get("cloudreve_page_size", 1000))
                if config.get("cloudreve_paging") == "cursor":
                    offset = int(query.get("next_page_token", "c0")[1:])
                    page = names[offset:offset + size]
                    more = offset + size < len(names)
                    pagination = {"page": 0, "page_size": size, "is_cursor": True,
                                  "next_token": "c%d" % (offset + size) if more else ""}
                else:
                    offset = int(query["page"]) * size
                    page = names[offset:offset + size]
                    pagination = {"page": int(query["page"]), "page_size": size, "total_items": len(names)}
                self.cloudreve_answer({"files": [self.cloudreve_file(p) for p in page], "pagination": pagination,
                                       "parent": self.cloudreve_file(folder) if folder != "/" else None})
            elif api == "file/info" and self.command == "GET":
                path = self.cloudreve_path(query["uri"])
                parent = path.rsplit("/", 1)[0] or "/"
                if path in tree:
                    self.cloudreve_answer(self.cloudreve_file(path))
                elif parent not in tree:
                    self.cloudreve_answer(code=40078, msg="Parent folder not exist")
                else:
                    self.cloudreve_answer(code=40044, msg="File not found")
            elif api == "file/url" and self.command == "POST":
                urls = []
                for uri in request["uris"]:
                    path = self.cloudreve_path(uri)
                    if tree.get(path) is None:
                        self.cloudreve_answer(code=40044, msg="File not found")
                        return
                    link = self.new_link("cloudreve", path)
                    form = config.get("cloudreve_url_form", "absolute")
                    if form == "relative":
                        link = "/dl/" + link.rsplit("/", 1)[1]
                    elif form == "userinfo":
                        link = link.replace("https://", "https://user:pw@")
                    elif form == "ftp":
                        link = link.replace("https://", "ftp://")
                    urls.append({"url": link})
                self.cloudreve_answer({"urls": urls, "expires": iso(time.time() + 3600)})
            elif api == "file" and self.command == "DELETE":
                for uri in request["uris"]:
                    path = self.cloudreve_path(uri)
                    if path not in tree:
                        self.cloudreve_answer(code=40044, msg="File not found")
                        return
                    for child in [p for p in tree if p == path or p.startswith(path + "/")]:
                        del tree[child]
                self.cloudreve_answer()
            else:
                self.cloudreve_answer(code=40001, msg="Not found")

    def storage_control(self, route, args):
        """Controls of these services; True when the route was one of them."""
        if route == "/__cloudreve_tokens":
            self.reply(200, self.cloudreve_tokens())
            return True
        if route == "/__pattern":
            tree = self.shared.trees[args["service"]]
            self.ensure_parents(tree, args["path"])
            tree[args["path"]] = pattern(int(args["size"]))
            if args["service"] == "baidu":
                know_blocks(self.shared.storage, tree[args["path"]])
            self.reply(200, {})
            return True
        return False
