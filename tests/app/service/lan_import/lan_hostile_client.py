#!/usr/bin/env python3
"""Hostile peers of the LAN import server, for runs against the app itself.

The tests drive the same peers from their own raw sockets; this is for a person
checking a running app. The address is the one the LAN import sheet shows.

  lan_hostile_client.py trickle http://HOST:PORT/TOKEN/ [--rate 1]
      One upload whose body comes at RATE bytes a second; prints what the server
      answered and after how many body bytes.
  lan_hostile_client.py idle http://HOST:PORT/TOKEN/ [--count 200] [--hold 60]
      COUNT connections that never send a byte, held HOLD seconds; prints how many
      the server closed. Send real requests (curl) meanwhile.
  lan_hostile_client.py nul http://HOST:PORT/TOKEN/ [--size 2147483648]
      An upload named .txt of SIZE NUL bytes; prints the answer and how many bytes
      went out before it came.
"""
import argparse
import select
import socket
import sys
import time
import urllib.parse


def target(address):
    url = urllib.parse.urlsplit(address)
    return url.hostname, url.port or 80, url.path if url.path.endswith("/") else url.path + "/"


def head(path, name, upload_id, length):
    query = urllib.parse.urlencode({"name": name, "mode": "novel", "id": upload_id})
    return (f"POST {path}upload?{query} HTTP/1.1\r\nHost: lan\r\nContent-Length: {length}\r\n\r\n").encode()


def answer_of(sock):
    data = b""
    while True:
        try:
            chunk = sock.recv(65536)
        except ConnectionResetError:
            break
        if not chunk:
            break
        data += chunk
    return data.split(b"\r\n", 1)[0].decode(errors="replace"), data.rsplit(b"\r\n\r\n", 1)[-1][:200]


def trickle(address, rate):
    host, port, path = target(address)
    sock = socket.create_connection((host, port))
    total = 10 * 1024 * 1024
    sock.sendall(head(path, "slow.epub", f"slow{int(time.time())}", total))
    sent = 0
    started = time.monotonic()
    while sent < total:
        readable, _, _ = select.select([sock], [], [], 1.0 / rate)
        if readable:
            break
        try:
            sock.sendall(b"x")
        except (BrokenPipeError, ConnectionResetError):
            break
        sent += 1
    status, body = answer_of(sock)
    print(f"after {sent} body bytes and {time.monotonic() - started:.0f} s: {status} {body!r}")


def idle(address, count, hold):
    host, port, _ = target(address)
    sockets = []
    for _ in range(count):
        try:
            sockets.append(socket.create_connection((host, port), timeout=10))
        except OSError as error:
            print(f"connection {len(sockets) + 1} refused: {error}")
            break
    print(f"{len(sockets)} idle connections open; holding {hold} s")
    deadline = time.monotonic() + hold
    closed = set()
    while time.monotonic() < deadline and len(closed) < len(sockets):
        readable, _, _ = select.select([s for s in sockets if s not in closed], [], [], 1)
        for s in readable:
            try:
                if not s.recv(4096):
                    closed.add(s)
            except OSError:
                closed.add(s)
    print(f"the server closed {len(closed)} of {len(sockets)}")


def nul(address, size):
    host, port, path = target(address)
    sock = socket.create_connection((host, port))
    sock.sendall(head(path, "zeros.txt", f"nul{int(time.time())}", size))
    block = bytes(256 * 1024)
    sent = 0
    while sent < size:
        readable, _, _ = select.select([sock], [], [], 0)
        if readable:
            break
        try:
            sent += sock.send(block[: min(len(block), size - sent)])
        except (BrokenPipeError, ConnectionResetError):
            break
    status, body = answer_of(sock)
    print(f"after {sent} of {size} body bytes: {status} {body!r}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("mode", choices=["trickle", "idle", "nul"])
    parser.add_argument("address")
    parser.add_argument("--rate", type=float, default=1)
    parser.add_argument("--count", type=int, default=200)
    parser.add_argument("--hold", type=float, default=60)
    parser.add_argument("--size", type=int, default=2 << 30)
    options = parser.parse_args()
    if options.mode == "trickle":
        trickle(options.address, options.rate)
    elif options.mode == "idle":
        idle(options.address, options.count, options.hold)
    else:
        nul(options.address, options.size)
    return 0


if __name__ == "__main__":
    sys.exit(main())
