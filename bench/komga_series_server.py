#!/usr/bin/env python3
"""A Komga stand-in for the series benchmark: one library, one series of N books, the
documented routes the series page reads (the series, its books, the latest read book),
and /__count and /__bytes for the requests answered and the body bytes sent. Loopback only."""
import argparse
import json
import os
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlparse

COUNT = 0
BYTES = 0
LOCK = threading.Lock()


def book(i):
    return {
        "id": "b%d" % i, "seriesId": "S", "libraryId": "L1", "name": "Volume %03d.cbz" % i,
        "sizeBytes": 40000000 + i, "lastModified": "2024-03-01T08:00:00Z",
        "media": {"mediaType": "application/zip", "pagesCount": 200},
        "metadata": {"title": "Volume %d" % i, "numberSort": float(i), "summary": "Book %d of the series." % i,
                     "authors": [{"name": "Ann Writer"}], "tags": ["saga"]},
        "readProgress": {"page": 12, "completed": False} if i == 37 else None,
    }


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--books", type=int, default=500)
    args = parser.parse_args()
    books = [book(i) for i in range(1, args.books + 1)]
    series = {"id": "S", "libraryId": "L1", "booksCount": args.books,
              "metadata": {"title": "The Long Saga", "summary": "A series of %d books." % args.books}}
    bodies = {
        "/api/v1/libraries": json.dumps([{"id": "L1", "name": "Comics"}]).encode(),
        "/api/v1/series": json.dumps({"content": [series]}).encode(),
        "/api/v1/series/S": json.dumps(series).encode(),
        "/api/v1/series/S/books": json.dumps({"content": books}).encode(),
        "/api/v1/books/list": json.dumps({"content": [books[36]]}).encode(),
    }

    class Handler(BaseHTTPRequestHandler):
        def answer(self):
            global COUNT, BYTES
            path = urlparse(self.path).path
            length = int(self.headers.get("Content-Length") or 0)
            if length:
                self.rfile.read(length)
            if path == "/__count":
                body = str(COUNT).encode()
            elif path == "/__bytes":
                body = str(BYTES).encode()
            else:
                body = bodies.get(path)
                with LOCK:
                    COUNT += 1
                    BYTES += len(body or b"")
            if body is None:
                self.send_response(404)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        do_GET = answer
        do_POST = answer

        def log_message(self, *args):
            pass

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    # Written aside and renamed, so the benchmark never reads a half-written port.
    with open(args.port_file + ".tmp", "w") as out:
        out.write(str(server.server_address[1]))
    os.rename(args.port_file + ".tmp", args.port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
