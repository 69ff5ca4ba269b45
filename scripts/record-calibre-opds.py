#!/usr/bin/env python3
"""Records what a real calibre content server answers an OPDS client.

Builds a small calibre library from the test fixtures (`calibredb add`), starts
`calibre-server` on 127.0.0.1 twice over it, once with its default login (Digest on plain
http) and once with `--auth-mode basic`, five books to a feed page so that "next" links
appear, and writes each answer as it came off the wire (status line, headers, body) into
tests/fixtures/opds/calibre/, with `answers.tsv` naming the request of each. The OPDS
connector's tests replay them.

calibre is not part of scripts/install-deps.sh: `apt-get install calibre` first.

Usage: scripts/record-calibre-opds.py [OUTPUT]   (default: tests/fixtures/opds/calibre)
       scripts/record-calibre-opds.py --serve       (the same library and default login,
       left running for a check by hand: prints TARVO_TEST_CALIBRE=<address>; Ctrl-C ends it;
       the connector's live test, OpdsCalibreLive, runs against it)
"""

import html
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.parse

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FIXTURES = os.path.join(ROOT, 'tests', 'fixtures')
USER = 'reader'
PASSWORD = 'secret pass'
LIBRARY_ID = 'lib'

# (fixture, title, author): titles with dots in them, as real libraries hold them.
BOOKS = [
    ('epub/pandoc-epub3.epub', 'Dr. No', 'Ian Fleming'),
    ('search/gpl-3.txt', 'a-manual.text-outline', 'GNU Project'),
    ('comic/pages.cbz', 'Pages', 'Test Artist'),
    ('epub/calibre-epub3.epub', 'The Saga, Vol. 3', 'Ann Leckie'),
    ('pdf_comic/plain.pdf', '1.5', 'Lewis Carroll'),
    ('epub/pandoc-epub2.epub', 'Emma', 'Jane Austen'),
    ('epub/handmade-epub2.epub', 'Dune', 'Frank Herbert'),
    ('comic/mixed_formats.cbz', 'Mixed Formats', 'Test Artist'),
    ('epub/vertical-ruby.epub', 'Vertical Ruby', 'Natsume Soseki'),
    ('search/scripts.epub', 'Scripts', 'Unicode Consortium'),
    ('comic_import/pictures.mobi', 'Pictures', 'Test Artist'),
    ('epub/inline-text.epub', 'Inline Text', 'Jane Austen'),
    ('epub/split-spine.epub', 'St. Ives', 'Robert Louis Stevenson'),
]


def run(*command, env=None):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)


def free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


def last_response(headers_dump):
    """The last response's head of a `curl -D` dump that holds every hop (401, then 200)."""
    heads = [part for part in headers_dump.replace(b'\r\n', b'\n').split(b'\n\n') if part.startswith(b'HTTP/')]
    return heads[-1]


class Server:
    def __init__(self, work, library, userdb, auth_mode, env):
        self.port = free_port()
        self.base = 'http://127.0.0.1:%d' % self.port
        command = ['calibre-server', '--listen-on', '127.0.0.1', '--port', str(self.port), '--enable-auth',
                   '--userdb', userdb, '--max-opds-items', '5', '--max-opds-ungrouped-items', '5', '--ban-for', '0']
        if auth_mode:
            command += ['--auth-mode', auth_mode]
        self.log = open(os.path.join(work, 'server-%s.log' % (auth_mode or 'default')), 'wb')
        self.process = subprocess.Popen(command + [library], stdout=self.log, stderr=self.log, env=env)
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline:
            try:
                socket.create_connection(('127.0.0.1', self.port), timeout=1).close()
                return
            except OSError:
                time.sleep(0.2)
        self.stop()
        raise SystemExit('calibre-server did not start')

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(30)
        self.log.close()


class Recorder:
    def __init__(self, output):
        self.output = output
        self.index = []

    def record(self, server, name, target, auth=None, headers=(), method='GET', keep=None):
        """Fetches the target with curl and keeps the final answer as `name`.http; only the
        first `keep` bytes of its body when given (the replay frames what it has)."""
        with tempfile.TemporaryDirectory() as scratch:
            head_file = os.path.join(scratch, 'head')
            body_file = os.path.join(scratch, 'body')
            command = ['curl', '-sS', '-g', '-o', body_file, '-D', head_file, '-X', method]
            if method == 'HEAD':
                command = ['curl', '-sS', '-g', '-I', '-o', body_file, '-D', head_file]
            if auth == 'digest':
                command += ['--digest', '-u', USER + ':' + PASSWORD]
            elif auth == 'wrong-digest':
                command += ['--digest', '-u', USER + ':wrong']
            elif auth == 'basic':
                command += ['--basic', '-u', USER + ':' + PASSWORD]
            for header in headers:
                command += ['-H', header]
            subprocess.run(command + [server.base + target], check=True)
            with open(head_file, 'rb') as f:
                head = last_response(f.read())
            body = b''
            if method != 'HEAD' and os.path.exists(body_file):
                with open(body_file, 'rb') as f:
                    body = f.read()
        # The recorded port means nothing to the replay; the absolute links calibre writes
        # are rooted paths, so the head keeps no address.
        with open(os.path.join(self.output, name + '.http'), 'wb') as f:
            f.write(head.replace(b'\n', b'\r\n') + b'\r\n\r\n' + (body if keep is None else body[:keep]))
        range_header = next((h.split(':', 1)[1].strip() for h in headers if h.lower().startswith('range:')), '-')
        self.index.append('\t'.join([name, auth or 'none', method, target, range_header]))
        return body


def follow(recorder, server, name, target, auth):
    """Records a feed and every page its "next" links lead to: name-1, name-2, ..."""
    page = 1
    while target and page <= 10:
        body = recorder.record(server, '%s-%d' % (name, page), target, auth=auth)
        links = re.findall(rb'<link [^>]*rel="next"[^>]*>', body)
        hrefs = [re.search(rb'href="([^"]*)"', link) for link in links]
        target = html.unescape(hrefs[0].group(1).decode()) if hrefs and hrefs[0] else None
        page += 1


def href_of(body, title):
    """The first link of the root's entry with this title."""
    entry = re.search(rb'<title>' + re.escape(title.encode()) + rb'</title>.*?href="([^"]*)"', body, re.S)
    return html.unescape(entry.group(1).decode())


def quoted(text):
    # As an OpenSearch client fills {searchTerms}: a space is "+", which calibre reads so.
    return urllib.parse.quote_plus(text, safe='')


def make_library(work, env):
    library = os.path.join(work, LIBRARY_ID)
    os.makedirs(library)
    for fixture, title, author in BOOKS:
        run('calibredb', 'add', '--library-path', library, '--title', title, '--authors', author,
            os.path.join(FIXTURES, fixture), env=env)
    userdb = os.path.join(work, 'users.sqlite')
    run('calibre-server', '--userdb', userdb, '--manage-users', '--', 'add', USER, PASSWORD, env=env)
    return library, userdb


def serve(env):
    work = tempfile.mkdtemp(prefix='calibre-opds-')
    library, userdb = make_library(work, env)
    server = Server(work, library, userdb, None, env)
    signal.signal(signal.SIGTERM, lambda *_: (_ for _ in ()).throw(KeyboardInterrupt()))
    print('TARVO_TEST_CALIBRE=%s' % server.base, flush=True)
    try:
        server.process.wait()
    except KeyboardInterrupt:
        pass
    finally:
        server.stop()
        shutil.rmtree(work)


def main():
    env = dict(os.environ, QT_QPA_PLATFORM='offscreen')
    if sys.argv[1:] == ['--serve']:
        serve(env)
        return
    output = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(FIXTURES, 'opds', 'calibre'))
    for tool in ('calibre-server', 'calibredb', 'curl'):
        if not shutil.which(tool):
            raise SystemExit(tool + ' is missing: apt-get install calibre curl')
    work = tempfile.mkdtemp(prefix='calibre-opds-')
    library, userdb = make_library(work, env)
    for name in os.listdir(output) if os.path.isdir(output) else []:
        if name.endswith('.http') or name == 'answers.tsv':
            os.remove(os.path.join(output, name))
    os.makedirs(output, exist_ok=True)
    recorder = Recorder(output)
    lib = '?library_id=' + LIBRARY_ID

    server = Server(work, library, userdb, None, env)
    try:
        recorder.record(server, 'digest-challenge', '/opds')
        recorder.record(server, 'digest-refused', '/opds', auth='wrong-digest')
        # What a client probing a bare host meets before /opds: the web page and a 404.
        recorder.record(server, 'digest-home', '/', auth='digest', keep=2048)  # 3 MB of web app
        recorder.record(server, 'digest-opds-slash', '/opds/', auth='digest')
        root = recorder.record(server, 'digest-root', '/opds', auth='digest')
        # The root's feeds, in the order calibre gives them; a paged acquisition feed and a
        # paged navigation feed, followed through their "next" links.
        follow(recorder, server, 'digest-by-title', href_of(root, 'By Title'), 'digest')
        follow(recorder, server, 'digest-by-authors', href_of(root, 'By Authors'), 'digest')
        recorder.record(server, 'digest-search', '/opds/search/' + quoted('Vol. 3') + lib, auth='digest')
        recorder.record(server, 'digest-search-dotted', '/opds/search/' + quoted('Dr. No') + lib, auth='digest')
        recorder.record(server, 'digest-cover', '/get/cover/3/' + LIBRARY_ID, auth='digest')
        recorder.record(server, 'digest-range', '/get/epub/1/' + LIBRARY_ID, auth='digest', headers=['Range: bytes=0-99'])
        recorder.record(server, 'digest-probe', '/get/epub/1/' + LIBRARY_ID, auth='digest', headers=['Range: bytes=0-0'])
        # Without gzip: asked with "Accept-Encoding: gzip", calibre answers this range with a
        # chunked body that never comes (CalibreReplay plays that as a dropped answer).
        recorder.record(server, 'digest-range-text', '/get/txt/2/' + LIBRARY_ID, auth='digest', headers=['Range: bytes=0-99'])
    finally:
        server.stop()

    server = Server(work, library, userdb, 'basic', env)
    try:
        recorder.record(server, 'basic-challenge', '/opds')
        root = recorder.record(server, 'basic-root', '/opds', auth='basic')
        recorder.record(server, 'basic-by-title-1', href_of(root, 'By Title'), auth='basic')
    finally:
        server.stop()

    with open(os.path.join(output, 'answers.tsv'), 'w') as f:
        f.write('# name\tlogin\tmethod\ttarget\trange: written by scripts/record-calibre-opds.py (%s)\n'
                % subprocess.run(['calibre-server', '--version'], capture_output=True, text=True, env=env).stdout.strip())
        f.write('\n'.join(recorder.index) + '\n')
    shutil.rmtree(work)
    print('recorded %d answers into %s' % (len(recorder.index), output))


if __name__ == '__main__':
    main()
