"""The now-playing WebSocket of the stand-in radio server, GET /api/live/nowplaying/websocket.

Commands: "nowplaying_scripts" {"scripts": [script, ...]} loads the scripts (and clears the
report); "nowplaying_report" {} gives the report; "nowplaying_wait" {"field": "accepted" |
"open" | "subscriptions" | "pongs" | "client_pings" | "endings", "at_least": n, "at_most": n,
"timeout_ms": t}
waits until the field (a count, or a list's length) is within the bounds and gives the
report with "reached".

Each connection checks the subscription text, then plays one script of steps, taken in
turn from the scripts a test has loaded (the last one repeats). A script is a JSON object:

  {"refuse": 403}                      answer the upgrade with this status instead
  {"silent_upgrade": true}             read the upgrade request, never answer it
  {"expect": "<text>"}                 the first message must be this text (default: the
                                       station subscription); otherwise close with 1008
  {"steps": [ ... ]}                   after the subscription, in order:
      {"text": "<frame text>"}         a text frame
      {"binary": "<hex>"}              a binary frame
      {"ping": "<text>"}               a ping; the client's pong is counted
      {"raw": "<hex>"}                 bytes written as they are
      {"wait_ms": N}                   a pause
      {"await_pong": true}             wait until the client has answered every ping
      {"close": 1000, "reason": "bye"} a close frame, then wait for the client's close
      {"drop": true}                   end the TCP connection without a close
      {"hold": true}                   keep the connection open until the client goes
      {"mute": true}                   from here answer nothing, not even the client's
                                       pings, and hold the connection: a route that died
                                       without a close, as the client sees it
  (a script that runs out of steps holds the connection; the client's pings are answered
  until a "mute")

The state reports: connections accepted, connections open now, the subscription texts
received, pongs received, pings received from clients, and how each connection ended
("muted-client-gone" for a muted one the client left).
"""

import asyncio
import base64
import hashlib
import struct

GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
PATH = "/api/live/nowplaying/websocket"
SUBSCRIPTION = '{"subs":{"station:orvanta_lumirel":{"recover":true}}}'

OP_CONT, OP_TEXT, OP_BINARY, OP_CLOSE, OP_PING, OP_PONG = 0, 1, 2, 8, 9, 10


def accept_key(key):
    return base64.b64encode(hashlib.sha1((key + GUID).encode()).digest()).decode()


def encode_frame(opcode, payload, fin=True):
    head = bytearray([(0x80 if fin else 0) | opcode])
    n = len(payload)
    if n < 126:
        head.append(n)
    elif n < 65536:
        head.append(126)
        head += struct.pack("!H", n)
    else:
        head.append(127)
        head += struct.pack("!Q", n)
    return bytes(head) + payload


async def read_frame(reader):
    """One frame from the client: (opcode, payload). Unmasks; raises at the end."""
    b0, b1 = await reader.readexactly(2)
    opcode = b0 & 0x0F
    masked = b1 & 0x80
    n = b1 & 0x7F
    if n == 126:
        (n,) = struct.unpack("!H", await reader.readexactly(2))
    elif n == 127:
        (n,) = struct.unpack("!Q", await reader.readexactly(8))
    mask = await reader.readexactly(4) if masked else b"\0\0\0\0"
    data = bytearray(await reader.readexactly(n))
    for i in range(n):
        data[i] ^= mask[i % 4]
    return opcode, bytes(data)


class NowPlayingState:
    def __init__(self, server):
        self.server = server
        self.scripts = [{"steps": []}]
        self.accepted = 0
        self.open = 0
        self.subscriptions = []
        self.pongs = 0
        self.client_pings = 0
        self.endings = []  # per connection: "client-close", "client-gone", "server-close", "drop", ...

    def load(self, scripts):
        self.scripts = list(scripts) or [{"steps": []}]
        self.accepted = 0
        self.subscriptions = []
        self.pongs = 0
        self.client_pings = 0
        self.endings = []

    def report(self):
        return {
            "accepted": self.accepted,
            "open": self.open,
            "subscriptions": self.subscriptions,
            "pongs": self.pongs,
            "client_pings": self.client_pings,
            "endings": self.endings,
        }

    def next_script(self):
        index = min(self.accepted, len(self.scripts) - 1)
        self.accepted += 1
        return self.scripts[index]


class Connection:
    def __init__(self, state, reader, writer):
        self.state = state
        self.reader = reader
        self.writer = writer
        self.pings_sent = 0
        self.server_closing = False
        self.muted = False
        self.pongs = 0
        self.pong_event = asyncio.Event()
        self.client_closed = asyncio.Event()
        self.client_gone = asyncio.Event()
        self.first_text = asyncio.get_running_loop().create_future()

    async def pump(self):
        """Reads the client's frames for the whole connection."""
        try:
            while True:
                opcode, payload = await read_frame(self.reader)
                if opcode == OP_TEXT and not self.first_text.done():
                    self.first_text.set_result(payload.decode("utf-8", "replace"))
                elif opcode == OP_PONG:
                    self.pongs += 1
                    self.state.pongs += 1
                    self.pong_event.set()
                    await self.state.server.notify()
                elif opcode == OP_PING:
                    self.state.client_pings += 1
                    if not self.muted:
                        self.writer.write(encode_frame(OP_PONG, payload))
                    await self.state.server.notify()
                elif opcode == OP_CLOSE:
                    if not self.server_closing and not self.muted:
                        self.writer.write(encode_frame(OP_CLOSE, payload[:2]))  # the client began: answer
                    self.client_closed.set()
                    return
        except (asyncio.IncompleteReadError, ConnectionError, OSError):
            pass
        finally:
            self.client_gone.set()
            if not self.first_text.done():
                self.first_text.set_result(None)

    async def play(self, script):
        expected = script.get("expect", SUBSCRIPTION)
        text = await self.first_text
        if text is None:
            return "client-gone"
        self.state.subscriptions.append(text)
        await self.state.server.notify()
        if text != expected:
            await self.close(1008, "unexpected subscription")
            return "bad-subscription"
        for step in script.get("steps", []):
            if self.client_gone.is_set():
                return "client-gone"
            if "text" in step:
                self.writer.write(encode_frame(OP_TEXT, step["text"].encode()))
            elif "binary" in step:
                self.writer.write(encode_frame(OP_BINARY, bytes.fromhex(step["binary"])))
            elif "ping" in step:
                self.pings_sent += 1
                self.writer.write(encode_frame(OP_PING, step["ping"].encode()))
            elif "raw" in step:
                self.writer.write(bytes.fromhex(step["raw"]))
            elif "wait_ms" in step:
                await asyncio.sleep(step["wait_ms"] / 1000)
            elif "await_pong" in step:
                while self.pongs < self.pings_sent and not self.client_gone.is_set():
                    self.pong_event.clear()
                    await self.pong_event.wait()
            elif "close" in step:
                await self.close(step["close"], step.get("reason", ""))
                return "server-close"
            elif "drop" in step:
                return "drop"
            elif "hold" in step:
                break
            elif "mute" in step:
                self.muted = True
                await self.client_gone.wait()
                return "muted-client-gone"
            await self.writer.drain()
        await self.client_gone.wait()
        return "client-close" if self.client_closed.is_set() else "client-gone"

    async def close(self, code, reason):
        self.server_closing = True
        self.writer.write(encode_frame(OP_CLOSE, struct.pack("!H", code) + reason.encode()))
        await self.writer.drain()
        try:
            await asyncio.wait_for(self.client_closed.wait(), 5)
        except asyncio.TimeoutError:
            pass


async def serve(state, ex):
    """Serves one upgrade request; the connection is the handler's until it returns."""
    ex.hijack()
    reader, writer = ex.reader, ex.writer
    script = state.next_script()
    state.open += 1
    await state.server.notify()
    ending = "refused"
    try:
        if script.get("silent_upgrade"):
            ending = "silent"
            await ex.wait_for_client_close()
            return
        if "refuse" in script:
            status = int(script["refuse"])
            writer.write(("HTTP/1.1 %d Refused\r\nContent-Length: 0\r\nConnection: close\r\n\r\n" % status).encode())
            await writer.drain()
            return
        key = ex.request.header("sec-websocket-key")
        if (ex.request.header("upgrade") or "").lower() != "websocket" or not key:
            writer.write(b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
            await writer.drain()
            ending = "not-an-upgrade"
            return
        writer.write(
            (
                "HTTP/1.1 101 Switching Protocols\r\n"
                "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                "Sec-WebSocket-Accept: %s\r\n\r\n" % accept_key(key)
            ).encode()
        )
        await writer.drain()
        connection = Connection(state, reader, writer)
        pump = asyncio.ensure_future(connection.pump())
        try:
            ending = await connection.play(script)
        finally:
            pump.cancel()
        if ending == "drop":
            writer.transport.abort()  # no close frame, no TLS close: the TCP connection just ends
            ex.conn.end = "server dropped"
    except (ConnectionError, OSError):
        ending = "client-gone"
    finally:
        state.endings.append(ending)
        state.open -= 1
        await state.server.notify()


def register(server):
    state = NowPlayingState(server)
    server.state["nowplaying"] = state

    async def handler(ex):
        await serve(state, ex)

    def load_scripts(args):
        state.load(args.get("scripts", []))
        return {}

    def measure(field):
        value = state.report()[field]
        return len(value) if isinstance(value, list) else value

    async def wait(args):
        field = args.get("field", "accepted")
        low = args.get("at_least")
        high = args.get("at_most")

        def within():
            v = measure(field)
            return (low is None or v >= low) and (high is None or v <= high)

        reached = await server.wait_until(within, float(args.get("timeout_ms", 10000)))
        report = state.report()
        report["reached"] = reached
        return report

    server.add_route("GET", PATH, handler)
    server.add_command("nowplaying_scripts", load_scripts)
    server.add_command("nowplaying_report", lambda args: state.report())
    server.add_command("nowplaying_wait", wait)
