#!/usr/bin/env python3
"""A TCP proxy on 127.0.0.1 that holds every chunk a client sends for 50 ms before passing
it on, so each HTTP request pays a round trip of a slow link (0 passes it at once). It
counts the bytes either way: a line on its standard input makes it print "RECEIVED SENT"
(bytes the clients received from the server, bytes they sent) since the last such line.
Prints its port, then serves until killed. Usage: delay_proxy.py TARGET_PORT [DELAY_MS]"""
import asyncio
import sys

TARGET = int(sys.argv[1])
DELAY = (int(sys.argv[2]) if len(sys.argv) > 2 else 50) / 1000.0
counts = {"received": 0, "sent": 0}


async def pipe(reader, writer, delay, counted):
    try:
        while True:
            data = await reader.read(65536)
            if not data:
                break
            counts[counted] += len(data)
            if delay:
                await asyncio.sleep(delay)
            writer.write(data)
            await writer.drain()
    except (ConnectionError, asyncio.CancelledError):
        pass
    finally:
        writer.close()


async def handle(client_reader, client_writer):
    try:
        server_reader, server_writer = await asyncio.open_connection("127.0.0.1", TARGET)
    except OSError:
        client_writer.close()
        return
    await asyncio.gather(pipe(client_reader, server_writer, DELAY, "sent"),
                         pipe(server_reader, client_writer, 0, "received"))


async def report():
    loop = asyncio.get_running_loop()
    reader = asyncio.StreamReader()
    await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)
    while await reader.readline():
        print(counts["received"], counts["sent"], flush=True)
        counts["received"] = counts["sent"] = 0


async def main():
    server = await asyncio.start_server(handle, "127.0.0.1", 0)
    print(server.sockets[0].getsockname()[1], flush=True)
    asyncio.ensure_future(report())
    async with server:
        await server.serve_forever()


asyncio.run(main())
