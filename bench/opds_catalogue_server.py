#!/usr/bin/env python3
"""A stand-in OPDS 1.2 catalogue for the OPDS benchmark, on 127.0.0.1.

/opds?page=N serves Atom acquisition feeds of BOOKS entries, PAGE_SIZE a page, each page
linking the next; /book.epub is an EPUB made here (a 300 KiB stored cover, 30 deflated
chapters of about 200 KiB) that honours single byte ranges. Every request is counted and
/__count answers the count. The port goes to --port-file.
"""
import argparse
import io
import os
import random
import threading
import zipfile
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

lock = threading.Lock()
count = [0]


def make_epub():
    rng = random.Random(7)
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        z.writestr(zipfile.ZipInfo("mimetype"), "application/epub+zip", compress_type=zipfile.ZIP_STORED)
        z.writestr("META-INF/container.xml",
                   '<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">'
                   '<rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/>'
                   '</rootfiles></container>', compress_type=zipfile.ZIP_DEFLATED)
        z.writestr("OEBPS/content.opf", '<?xml version="1.0"?><package xmlns="http://www.idpf.org/2007/opf" version="3.0">'
                   '<metadata/><manifest/><spine/></package>', compress_type=zipfile.ZIP_DEFLATED)
        z.writestr("OEBPS/images/cover.jpg", bytes(rng.getrandbits(8) for _ in range(300 * 1024)),
                   compress_type=zipfile.ZIP_STORED)
        words = ["sand", "spice", "water", "desert", "storm", "house", "worm", "night", "stone", "river"]
        for i in range(30):
            text = " ".join(rng.choice(words) for _ in range(40000))
            z.writestr("OEBPS/chapter%02d.xhtml" % i, "<html><body><p>%s</p></body></html>" % text,
                       compress_type=zipfile.ZIP_DEFLATED)
    return out.getvalue()


def feed(base, page, books, page_size):
    first = (page - 1) * page_size
    entries = []
    for i in range(first, min(first + page_size, books)):
        entries.append(
            "<entry><title>Book %d</title><id>urn:book:%d</id><updated>2024-01-01T00:00:00Z</updated>"
            "<author><name>Author %d</name></author><summary>Summary of book %d.</summary>"
            '<link rel="http://opds-spec.org/image" href="/cover/%d.jpg" type="image/jpeg"/>'
            '<link rel="http://opds-spec.org/acquisition" href="/get/%d.epub" type="application/epub+zip"/>'
            "</entry>" % (i, i, i % 97, i, i, i))
    links = '<link rel="search" type="application/opensearchdescription+xml" href="/opds/search.xml"/>'
    if first + page_size < books:
        links += '<link rel="next" type="application/atom+xml;profile=opds-catalog" href="/opds?page=%d"/>' % (page + 1)
    return ('<?xml version="1.0" encoding="UTF-8"?><feed xmlns="http://www.w3.org/2005/Atom">'
            "<title>Bench</title><id>urn:bench</id>%s%s</feed>" % (links, "".join(entries))).encode()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--books", type=int, default=2000)
    parser.add_argument("--page-size", type=int, default=50)
    args = parser.parse_args()
    epub = make_epub()

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *a):
            pass

        def send(self, status, body, content_type, extra=()):
            self.send_response(status)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
            for k, v in extra:
                self.send_header(k, v)
            self.end_headers()
            if self.command != "HEAD":
                self.wfile.write(body)

        def do_HEAD(self):
            self.do_GET()

        def do_GET(self):
            path, _, query = self.path.partition("?")
            if path == "/__count":
                with lock:
                    value = count[0]
                return self.send(200, str(value).encode(), "text/plain")
            with lock:
                count[0] += 1
            if path == "/opds":
                page = int(query.partition("page=")[2] or 1) if "page=" in query else 1
                return self.send(200, feed("", page, args.books, args.page_size),
                                 "application/atom+xml;profile=opds-catalog;kind=acquisition")
            if path == "/opds/search.xml":
                return self.send(200, b'<OpenSearchDescription xmlns="http://a9.com/-/spec/opensearch/1.1/">'
                                      b'<Url type="application/atom+xml" template="/opds?q={searchTerms}"/>'
                                      b"</OpenSearchDescription>", "application/opensearchdescription+xml")
            if path == "/book.epub":
                rng = self.headers.get("Range")
                if rng and rng.startswith("bytes="):
                    start, _, end = rng[6:].partition("-")
                    start = int(start)
                    end = min(int(end) if end else len(epub) - 1, len(epub) - 1)
                    return self.send(206, epub[start:end + 1], "application/epub+zip",
                                     [("Content-Range", "bytes %d-%d/%d" % (start, end, len(epub)))])
                return self.send(200, epub, "application/epub+zip")
            return self.send(404, b"", "text/plain")

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    with open(args.port_file + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(args.port_file + ".tmp", args.port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
