#!/usr/bin/env python3
"""A stand-in radio server for tests: HTTPS on 127.0.0.1 with a throw-away authority.

Control protocol, JSON lines on standard input and output:
  - at start the server prints one line
      {"ready": true, "port": P, "address": "127.0.0.1:P", "ca_file": "/.../ca.pem"}
  - then every line read from standard input is one command {"cmd": "<name>", ...}, answered
    by one line {"ok": true, ...results} or {"ok": false, "error": "..."}, in order;
  - the server ends when its standard input closes.
Diagnostics go to standard error. Route modules in routes/ add routes and commands.
"""

import argparse
import asyncio
import importlib
import json
import os
import pkgutil
import secrets
import shutil
import ssl
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import certs  # noqa: E402
import core  # noqa: E402
import routes  # noqa: E402


def load_route_modules(server):
    for info in sorted(pkgutil.iter_modules(routes.__path__), key=lambda m: m.name):
        module = importlib.import_module("routes." + info.name)
        module.register(server)


async def control_loop(server):
    loop = asyncio.get_running_loop()
    reader = asyncio.StreamReader(limit=64 * 1024 * 1024)
    await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)
    while True:
        line = await reader.readline()
        if not line:
            return
        if not line.strip():
            continue
        reply = await server.run_command(line)
        sys.stdout.write(json.dumps(reply, separators=(",", ":")) + "\n")
        sys.stdout.flush()


def remembered_port(path):
    """The port a port file holds, or 0 (any free one) when there is none to take."""
    if not path:
        return 0
    try:
        with open(path) as f:
            port = int(f.read().strip())
    except (OSError, ValueError):
        return 0
    return port if 1024 <= port <= 65535 else 0


def remember_port(path, port):
    temp = path + ".part"
    with open(temp, "w") as f:
        f.write("%d\n" % port)
    os.replace(temp, path)


async def listen(server, context, port):
    """Listens on 127.0.0.1:port; on a free port of the system's choice when that one is
    taken (by another program, or an earlier run still ending)."""
    def start(at):
        return asyncio.start_server(server.handle_connection, "127.0.0.1", at, ssl=context, ssl_handshake_timeout=10)
    if port:
        try:
            return await start(port)
        except OSError as e:
            sys.stderr.write("port %d is taken (%s); listening on another\n" % (port, e))
    return await start(0)


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--state-dir", help="where certificates and generated audio go (default: a temp dir)")
    parser.add_argument("--cert-names", help="subjectAltName entries, comma-separated (default: IP:127.0.0.1,DNS:localhost)")
    parser.add_argument("--demo", action="store_true",
                        help="play a demo station (demo.py); the ready line adds its stream password")
    parser.add_argument("--port-file",
                        help="keeps the port between starts: the port written there is taken again while it is "
                             "free, else a free one, which is written there")
    args = parser.parse_args()

    own_dir = args.state_dir is None
    state_dir = tempfile.mkdtemp(prefix="radio_server_") if own_dir else args.state_dir
    os.makedirs(state_dir, exist_ok=True)
    try:
        names = args.cert_names.split(",") if args.cert_names else None
        ca_file, cert_file, key_file = certs.make(state_dir, names)
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(cert_file, key_file)

        server = core.Server()
        server.state_dir = state_dir
        server.ca_file = ca_file
        load_route_modules(server)
        ready_extra = {}
        if args.demo:
            import demo  # noqa: E402
            password = secrets.token_urlsafe(18)  # a fresh one per start, never a built-in one
            await demo.install(server, state_dir, password)
            ready_extra = {"demo": {"password": password}}

        listener = await listen(server, context, remembered_port(args.port_file))
        server.port = listener.sockets[0].getsockname()[1]
        if args.port_file:
            remember_port(args.port_file, server.port)
        sys.stdout.write(json.dumps({"ready": True, "port": server.port,
                                     "address": "127.0.0.1:%d" % server.port, "ca_file": ca_file,
                                     **ready_extra}) + "\n")
        sys.stdout.flush()
        async with listener:
            await control_loop(server)
            listener.close()
            await server.shutdown()
    finally:
        if own_dir:
            shutil.rmtree(state_dir, ignore_errors=True)


if __name__ == "__main__":
    asyncio.run(main())
