"""The stand-in radio server's core: HTTP/1.1 over TLS, the route and command registries,
per-test scripts, and the records of what the server saw.

Route modules (routes/*.py) each define register(server) and add their routes and
control commands there; the core knows none of them.
"""

import asyncio
import base64
import http
import json
import socket
import struct
import sys
import time
import urllib.parse

MAX_HEAD_BYTES = 64 * 1024
DEFAULT_CHUNK_BYTES = 16 * 1024


def now_ms(start):
    return round((time.monotonic() - start) * 1000, 3)


class Request:
    def __init__(self, method, target, version, headers):
        self.method = method
        self.target = target
        self.version = version
        self.headers = headers  # [(lower-case name, value)] in arrival order
        parts = urllib.parse.urlsplit(target)
        self.path = parts.path
        self.query_string = parts.query
        self.query = {k: v[-1] for k, v in urllib.parse.parse_qs(parts.query, keep_blank_values=True).items()}

    def header(self, name):
        name = name.lower()
        for k, v in self.headers:
            if k == name:
                return v
        return None


class Connection:
    """What the server records about one TCP connection."""

    def __init__(self, ident, opened_ms):
        self.ident = ident
        self.opened_ms = opened_ms
        self.closed_ms = None
        self.end = None          # how it ended: "client closed", "server closed", "reset", "error: ..."
        self.requests = 0
        self.bytes_sent = 0      # body bytes
        self.targets = []

    def record(self):
        return {"id": self.ident, "opened_ms": self.opened_ms, "closed_ms": self.closed_ms,
                "end": self.end, "requests": self.requests, "bytes_sent": self.bytes_sent,
                "targets": self.targets}


class Behaviour:
    """How a response goes out: pacing, a stall, a reset, a cut, or no answer at all."""

    FIELDS = ("chunk_bytes", "pace_ms", "stall_after", "reset_after", "close_after",
              "no_answer", "no_content_length", "head_delay_ms")

    def __init__(self, fields=None):
        fields = fields or {}
        self.chunk_bytes = int(fields.get("chunk_bytes") or DEFAULT_CHUNK_BYTES)
        self.pace_ms = float(fields.get("pace_ms") or 0)
        self.stall_after = fields.get("stall_after")    # body bytes, then hold the line silent
        self.reset_after = fields.get("reset_after")    # body bytes, then a TCP reset
        self.close_after = fields.get("close_after")    # body bytes, then a clean close
        self.no_answer = bool(fields.get("no_answer"))  # read the request, never answer
        self.no_content_length = bool(fields.get("no_content_length"))  # body ends at close
        self.head_delay_ms = float(fields.get("head_delay_ms") or 0)


class Script:
    """A per-test answer for matching requests, ahead of the routes.

    match: a path ("/x"), or a path with its query ("/x?a=1") compared with the whole
    target. A script with status, body, body_b64, body_json or no_answer answers by
    itself; one with only behaviour fields (pace_ms, stall_after, ...) shapes the answer
    of the route. times: how many requests it serves before it lapses (default: all).
    """

    def __init__(self, fields):
        self.match = fields["match"]
        self.times = fields.get("times")
        self.status = fields.get("status")
        self.reason = fields.get("reason")
        self.headers = fields.get("headers") or {}
        self.body = None
        if "body" in fields:
            self.body = fields["body"].encode("utf-8")
        elif "body_b64" in fields:
            self.body = base64.b64decode(fields["body_b64"])
        elif "body_json" in fields:
            self.body = json.dumps(fields["body_json"], separators=(",", ":")).encode("utf-8")
            self.headers.setdefault("Content-Type", "application/json")
        self.behaviour = Behaviour(fields)
        self.answers = (self.status is not None or self.body is not None or self.behaviour.no_answer)

    def matches(self, request):
        if "?" in self.match:
            return request.target == self.match
        return request.path == self.match


class Exchange:
    """One request on one connection, as a route handler sees it."""

    def __init__(self, server, conn, request, reader, writer, script):
        self.server = server
        self.conn = conn
        self.request = request
        self.reader = reader
        self.writer = writer
        self.script = script
        self.keep_alive = request.version == "HTTP/1.1" and (request.header("connection") or "").lower() != "close"
        self.hijacked = False
        self.responded = False

    def hijack(self):
        """The handler takes the connection over (e.g. after a WebSocket upgrade); the core
        closes it when the handler returns."""
        self.hijacked = True
        self.keep_alive = False

    async def wait_for_client_close(self):
        try:
            while await self.reader.read(65536):
                pass
            self.conn.end = "client closed"
        except (ConnectionError, OSError) as e:
            self.conn.end = "client reset" if isinstance(e, ConnectionResetError) else "error: %s" % e
        self.keep_alive = False

    async def respond(self, status=200, body=b"", headers=None, reason=None):
        """Sends a whole response, shaped by a matching behaviour-only script."""
        self.responded = True
        await send_response(self, status, reason, headers or {}, body, self.behaviour())

    async def stream(self, pieces, status=200, headers=None, reason=None):
        """Sends a head without a length, then the pieces of an async iterator (an endless
        live body, say) until it ends, the client goes or a script's cut comes; the
        connection closes afterwards."""
        self.responded = True
        self.keep_alive = False
        behaviour = self.behaviour()
        if behaviour.no_answer:
            await self.wait_for_client_close()
            return
        await send_head(self, status, reason, headers or {}, None, behaviour)
        await send_body(self, pieces, behaviour)

    def behaviour(self):
        return self.script.behaviour if self.script else Behaviour()


async def send_response(ex, status, reason, headers, body, behaviour):
    if behaviour.no_answer:
        await ex.wait_for_client_close()
        return
    length = None if behaviour.no_content_length else len(body)
    await send_head(ex, status, reason, headers, length, behaviour)

    async def pieces():
        for i in range(0, len(body), behaviour.chunk_bytes):
            yield body[i:i + behaviour.chunk_bytes]

    await send_body(ex, pieces(), behaviour)


async def send_head(ex, status, reason, headers, length, behaviour):
    """Writes the status line and headers; without a length the body ends at the close."""
    if behaviour.head_delay_ms:
        await asyncio.sleep(behaviour.head_delay_ms / 1000)
    if reason is None:
        try:
            reason = http.HTTPStatus(status).phrase
        except ValueError:
            reason = "Whatever"
    lines = ["HTTP/1.1 %d %s" % (status, reason)]
    for k, v in headers.items():
        lines.append("%s: %s" % (k, v))
    if length is None:
        ex.keep_alive = False
    else:
        lines.append("Content-Length: %d" % length)
    if not ex.keep_alive:
        lines.append("Connection: close")
    ex.writer.write(("\r\n".join(lines) + "\r\n\r\n").encode("latin-1"))
    await ex.writer.drain()


async def send_body(ex, pieces, behaviour):
    """Writes the pieces of an async iterator, paced, up to the behaviour's cut (a stall,
    a reset or a clean close after that many bytes)."""
    limits = [(n, what) for n, what in ((behaviour.stall_after, "stall"), (behaviour.reset_after, "reset"),
                                        (behaviour.close_after, "close")) if n is not None]
    cut, action = min(limits) if limits else (None, None)
    sent = 0
    if cut is None or cut > 0:
        async for piece in pieces:
            if cut is not None and sent + len(piece) > cut:
                piece = piece[:int(cut) - sent]
            if sent and behaviour.pace_ms:
                await asyncio.sleep(behaviour.pace_ms / 1000)
            if piece:
                ex.writer.write(piece)
                await ex.writer.drain()
                sent += len(piece)
                ex.conn.bytes_sent += len(piece)
            if cut is not None and sent >= cut:
                break
    if action == "stall":
        await ex.wait_for_client_close()
    elif action == "reset":
        reset_connection(ex.writer)
        ex.conn.end = "server reset"
        ex.keep_alive = False
    elif action == "close":
        ex.keep_alive = False


def reset_connection(writer):
    """Ends the connection with a TCP reset instead of an orderly close."""
    sock = writer.get_extra_info("socket")
    if sock is not None:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    writer.transport.abort()


class Server:
    def __init__(self):
        self.start = time.monotonic()
        self.exact_routes = {}     # (method, path) -> handler
        self.prefix_routes = []    # (method, prefix, handler), longest prefix first
        self.commands = {}         # name -> handler(args) -> dict (or coroutine)
        self.scripts = []          # newest first
        self.requests = []         # request records
        self.connections = []
        self.changed = asyncio.Condition()
        self.state = {}            # shared state for route modules, by module name
        self.open_writers = set()  # of live connections, closed at shutdown
        self.state_dir = None
        self.port = None
        self.ca_file = None
        self._add_core_commands()

    # --- registries -------------------------------------------------------------------

    def add_route(self, method, path, handler, prefix=False):
        """handler(exchange) is a coroutine; it answers with exchange.respond(...) or
        takes the connection over with exchange.hijack()."""
        if prefix:
            self.prefix_routes.append((method, path, handler))
            self.prefix_routes.sort(key=lambda r: -len(r[1]))
        else:
            key = (method, path)
            if key in self.exact_routes:
                raise ValueError("route registered twice: %s %s" % key)
            self.exact_routes[key] = handler

    def add_command(self, name, handler):
        """handler(args: dict) returns a dict of results (or a coroutine giving one); an
        exception becomes the reply {"ok": false, "error": ...}."""
        if name in self.commands:
            raise ValueError("command registered twice: " + name)
        self.commands[name] = handler

    def find_route(self, request):
        handler = self.exact_routes.get((request.method, request.path))
        if handler:
            return handler
        for method, prefix, h in self.prefix_routes:
            if method == request.method and request.path.startswith(prefix):
                return h
        return None

    def ms(self):
        return now_ms(self.start)

    async def notify(self):
        async with self.changed:
            self.changed.notify_all()

    async def wait_until(self, predicate, timeout_ms):
        """Waits until predicate() holds, or the timeout passes; returns predicate()."""
        try:
            async with self.changed:
                await asyncio.wait_for(self.changed.wait_for(predicate), timeout_ms / 1000)
        except asyncio.TimeoutError:
            pass
        return bool(predicate())

    # --- connections ------------------------------------------------------------------

    async def handle_connection(self, reader, writer):
        conn = Connection(len(self.connections) + 1, self.ms())
        self.connections.append(conn)
        self.open_writers.add(writer)
        await self.notify()
        try:
            while True:
                request = await self._read_request(reader, conn)
                if request is None:
                    break
                conn.requests += 1
                conn.targets.append(request.target)
                self.requests.append({
                    "seq": len(self.requests) + 1, "conn": conn.ident, "time_ms": self.ms(),
                    "method": request.method, "target": request.target, "path": request.path,
                    "query": request.query, "headers": request.headers})
                await self.notify()
                ex = Exchange(self, conn, request, reader, writer, self._take_script(request))
                await self._serve(ex)
                if not ex.keep_alive:
                    break
        except (ConnectionError, OSError, asyncio.IncompleteReadError) as e:
            conn.end = conn.end or ("client reset" if isinstance(e, ConnectionResetError) else "error: %s" % e)
        except Exception as e:  # a fault in a route must not end the server
            conn.end = "handler failed: %r" % e
            print("[radio_server] handler failed: %r" % e, file=sys.stderr)
        finally:
            conn.end = conn.end or "server closed"
            try:
                writer.close()
                await asyncio.wait_for(writer.wait_closed(), 2)
            except BaseException:
                pass
            self.open_writers.discard(writer)
            conn.closed_ms = self.ms()
            await self.notify()

    async def shutdown(self):
        """Cuts every open connection and lets its handler finish."""
        for writer in list(self.open_writers):
            writer.transport.abort()
        await self.wait_until(lambda: not self.open_writers, 2000)

    async def _read_request(self, reader, conn):
        try:
            head = await reader.readuntil(b"\r\n\r\n")
        except asyncio.IncompleteReadError as e:
            conn.end = conn.end or "client closed"
            if e.partial:
                conn.end = "client closed mid-request"
            return None
        except asyncio.LimitOverrunError:
            conn.end = "request head too long"
            return None
        lines = head.decode("latin-1").split("\r\n")
        method, target, version = lines[0].split(" ", 2)
        headers = []
        for line in lines[1:]:
            if not line:
                continue
            name, _, value = line.partition(":")
            headers.append((name.strip().lower(), value.strip()))
        request = Request(method, target, version, headers)
        length = int(request.header("content-length") or 0)
        if length:
            await reader.readexactly(length)
        return request

    def _take_script(self, request):
        for script in self.scripts:
            if script.matches(request):
                if script.times is not None:
                    script.times -= 1
                    if script.times <= 0:
                        self.scripts.remove(script)
                return script
        return None

    async def _serve(self, ex):
        script = ex.script
        if script and script.answers:
            await send_response(ex, script.status or 200, script.reason, dict(script.headers),
                                script.body or b"", script.behaviour)
            return
        handler = self.find_route(ex.request)
        if handler is None:
            await ex.respond(404, b"no such route\n", {"Content-Type": "text/plain"})
            return
        await handler(ex)
        if not ex.responded and not ex.hijacked:
            ex.keep_alive = False

    # --- control commands -------------------------------------------------------------

    def _add_core_commands(self):
        self.add_command("ping", lambda args: {})
        self.add_command("script", self._cmd_script)
        self.add_command("clear_scripts", self._cmd_clear_scripts)
        self.add_command("records", self._cmd_records)
        self.add_command("clear_records", self._cmd_clear_records)
        self.add_command("wait_requests", self._cmd_wait_requests)
        self.add_command("wait_closed", self._cmd_wait_closed)

    def _cmd_script(self, args):
        self.scripts.insert(0, Script(args))
        return {}

    def _cmd_clear_scripts(self, args):
        self.scripts.clear()
        return {}

    def _cmd_records(self, args):
        return {"requests": self.requests, "connections": [c.record() for c in self.connections]}

    def _cmd_clear_records(self, args):
        self.requests.clear()
        self.connections = [c for c in self.connections if c.closed_ms is None]
        return {}

    def _matching_requests(self, match):
        if not match:
            return list(self.requests)
        return [r for r in self.requests
                if (r["target"] == match if "?" in match else r["path"] == match)]

    async def _cmd_wait_requests(self, args):
        """{"match": optional, "count": n, "timeout_ms": t} -> {"reached": bool, "count": k}"""
        match, count = args.get("match"), int(args.get("count", 1))
        reached = await self.wait_until(lambda: len(self._matching_requests(match)) >= count,
                                        float(args.get("timeout_ms", 10000)))
        return {"reached": reached, "count": len(self._matching_requests(match))}

    async def _cmd_wait_closed(self, args):
        """{"match": optional, "timeout_ms": t} -> {"closed": bool}: every connection that
        carried a matching request (at least one) has closed."""
        match = args.get("match")

        def all_closed():
            ids = {r["conn"] for r in self._matching_requests(match)}
            conns = [c for c in self.connections if c.ident in ids]
            return bool(conns) and all(c.closed_ms is not None for c in conns)

        closed = await self.wait_until(all_closed, float(args.get("timeout_ms", 10000)))
        return {"closed": closed}

    async def run_command(self, line):
        try:
            args = json.loads(line)
            handler = self.commands.get(args.get("cmd"))
            if handler is None:
                raise ValueError("unknown command: %r" % args.get("cmd"))
            result = handler(args)
            if asyncio.iscoroutine(result):
                result = await result
            reply = {"ok": True}
            reply.update(result or {})
        except Exception as e:
            reply = {"ok": False, "error": "%s: %s" % (type(e).__name__, e)}
        return reply
