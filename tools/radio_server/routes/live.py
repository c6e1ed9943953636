"""The live stream of the stand-in radio server, GET /listen/orvanta_lumirel/orvantalumirel.

The stream asks for HTTP Basic authentication (user "ovr", the password set below) and
answers 401 without it. Its body is endless generated music in Ogg Vorbis: a drone on
A4 at a known pitch with a melody of its fifth and octave above. The music is encoded
once per setting by the ffmpeg CLI, as links of `link_seconds` each, and sent from
memory as a chained Ogg stream (the links one after the other, over and over): a first
burst unpaced, then paced at `speed` times the nominal bit rate. Sending from memory
keeps the pace whatever the load on the machine: no encoder has to keep up.

Every link is a stream of its own with its own serial number, as a station's stream
is when its source changes; `links` gives each its own rate and channel count (and
pitch), else two links of the configured ones alternate.

Commands:
  "live_config" {"password": "...", "hz": 440.0, "rate": 44100, "channels": 2, "quality": 10,
                 "burst_bytes": 327680, "speed": 2.0, "bytes_per_s": 48000, "chunk_bytes": 8192,
                 "link_seconds": 10.0, "links": [{"rate": 48000, "channels": 1, "hz": 440.0}, ...],
                 "source_file": null}
      any subset; it also clears the faults and the report. The reply comes once the
      music of the new setting is encoded. "source_file": an audio file whose first
      `link_seconds` make each link instead of the generated music (the demo station's).
  "live_faults" {"faults": [fault, ...]} queues faults, one per connection that passes
      authentication, in order; once they are used up the stream is healthy again.
  "live_report" {} -> {"accepted": n, "authorized": n, "open": n, "endings": [...],
      "bytes_sent": [...]} about the stream connections.
  "live_wait" {"field": "accepted" | "authorized" | "open", "at_least": n, "at_most": n,
      "timeout_ms": t} waits until the count is within the bounds; the report and
      "reached".

A fault is an object:
  {"status": 404, "reason": "Gone Fishing"}  answer this status (and phrase) instead
  {"no_head": true}        read the request, never answer (until the client goes)
  {"head_delay_ms": N}     a slow start: the head comes N ms late
  {"body_delay_ms": N}     a slow start: the body begins N ms after the head
  {"short_bytes": N}       send N bytes of the stream, then end the body cleanly
  {"stall_after": N}       send N bytes, then hold the line silent until the client goes
  {"reset_after": N}       send N bytes, then a TCP reset
"""

import asyncio
import base64
import http
import json

import core

PATH = "/listen/orvanta_lumirel/orvantalumirel"
USER = "ovr"

# bytes_per_s: the pace's nominal rate, about what quality 10 gives for 44.1 kHz stereo.
DEFAULTS = {"password": "secret123", "hz": 440.0, "rate": 44100, "channels": 2, "quality": 10,
            "burst_bytes": 320 * 1024, "speed": 2.0, "bytes_per_s": 48000, "chunk_bytes": 8192,
            "link_seconds": 10.0, "links": None, "source_file": None}

# What shapes the encoded music (the rest only shapes how it is sent).
MUSIC_KEYS = ("hz", "rate", "channels", "quality", "link_seconds", "links", "source_file")


def music_expression(hz):
    """A4 held throughout, and a four-note figure of its fifth and octave (and the A below)
    every 0.5 s, so the pitch is known and the signal is not a bare sine; a little noise
    keeps the encoder's bit rate near that of real music."""
    melody = "if(lt(mod(t,2),0.5),{a2},if(lt(mod(t,2),1),{e},if(lt(mod(t,2),1.5),{a2},{a0})))".format(
        a2=2 * hz, e=1.5 * hz, a0=0.5 * hz)
    return "0.35*sin(2*PI*{a}*t)+0.15*sin(2*PI*({m})*t)+0.03*(2*random(0)-1)".format(a=hz, m=melody)


class LiveState:
    def __init__(self, server):
        self.server = server
        self.config = dict(DEFAULTS)
        self.faults = []
        self.encodings = {}  # (music settings) -> task giving the links' bytes
        self.reset_report()

    def reset_report(self):
        self.accepted = 0
        self.authorized = 0
        self.open = 0
        self.endings = []
        self.bytes_sent = []

    def report(self):
        return {"accepted": self.accepted, "authorized": self.authorized, "open": self.open,
                "endings": list(self.endings), "bytes_sent": list(self.bytes_sent)}

    def authorized_request(self, request):
        value = request.header("authorization") or ""
        if not value.startswith("Basic "):
            return False
        try:
            user, _, password = base64.b64decode(value[6:], validate=True).decode("utf-8").partition(":")
        except (ValueError, UnicodeDecodeError):
            return False
        return user == USER and password == self.config["password"]

    def links(self):
        """The music of the current setting: its encoded links, made once (a task that
        every request wanting them meanwhile shares)."""
        key = json.dumps({k: self.config[k] for k in MUSIC_KEYS}, sort_keys=True)
        task = self.encodings.get(key)
        if task is None:
            task = asyncio.ensure_future(encode_links(dict(self.config)))
            self.encodings[key] = task
        return task


def link_settings(config):
    """Each link's rate, channels and pitch; at least two, so neighbours differ in serial."""
    base = {"rate": config["rate"], "channels": config["channels"], "hz": config["hz"]}
    links = [dict(base, **link) for link in (config.get("links") or [])] or [base]
    return links if len(links) > 1 else links * 2


async def encode_link(config, link, serial):
    source = "aevalsrc=exprs='{e}':s={r}:c={layout}".format(
        e=music_expression(float(link["hz"])), r=int(link["rate"]),
        layout="mono" if int(link["channels"]) == 1 else "stereo")
    inputs = ["-f", "lavfi", "-i", source]
    if config.get("source_file"):
        inputs = ["-i", config["source_file"], "-ar", str(int(link["rate"])), "-ac", str(int(link["channels"]))]
    proc = await asyncio.create_subprocess_exec(
        "ffmpeg", "-hide_banner", "-loglevel", "error", *inputs,
        "-t", str(float(config["link_seconds"])), "-c:a", "libvorbis", "-q:a", str(config["quality"]),
        "-serial_offset", str(serial), "-f", "ogg", "pipe:1",
        stdin=asyncio.subprocess.DEVNULL, stdout=asyncio.subprocess.PIPE, stderr=asyncio.subprocess.PIPE)
    out, err = await proc.communicate()
    if proc.returncode != 0 or not out:
        raise RuntimeError("ffmpeg could not encode a link: " + err.decode("utf-8", "replace").strip())
    return out


async def encode_links(config):
    links = link_settings(config)
    return await asyncio.gather(*(encode_link(config, link, 1000 * (i + 1)) for i, link in enumerate(links)))


def register(server):
    state = LiveState(server)
    server.state["live"] = state

    async def configure(args):
        for key in DEFAULTS:
            if key in args:
                state.config[key] = args[key]
        state.faults.clear()
        state.reset_report()
        await state.links()
        return {}

    def queue_faults(args):
        state.faults.extend(args.get("faults", []))
        return {}

    async def wait(args):
        field = args.get("field", "open")
        low, high = args.get("at_least"), args.get("at_most")

        def within():
            n = getattr(state, field)
            return (low is None or n >= low) and (high is None or n <= high)

        reached = await server.wait_until(within, float(args.get("timeout_ms", 10000)))
        reply = state.report()
        reply["reached"] = reached
        return reply

    async def stream(ex):
        ex.hijack()
        state.accepted += 1
        state.open += 1
        index = len(state.endings)
        state.endings.append(None)
        state.bytes_sent.append(0)
        await server.notify()
        ending = "server closed"
        client_gone = asyncio.Event()

        async def watch_client():
            await ex.wait_for_client_close()
            client_gone.set()

        watcher = asyncio.ensure_future(watch_client())
        try:
            if not state.authorized_request(ex.request):
                await send_head(ex, 401, {"WWW-Authenticate": 'Basic realm="stream"', "Content-Length": "0"})
                ending = "unauthorized"
                return
            state.authorized += 1
            await server.notify()
            fault = state.faults.pop(0) if state.faults else {}
            if fault.get("no_head"):
                await client_gone.wait()
                ending = "client closed without a head"
                return
            if fault.get("head_delay_ms"):
                if await wait_or_gone(client_gone, fault["head_delay_ms"] / 1000):
                    ending = "client closed before the head"
                    return
            if fault.get("status"):
                await send_head(ex, int(fault["status"]), {"Content-Length": "0"}, fault.get("reason"))
                ending = "status %d" % int(fault["status"])
                return
            await send_head(ex, 200, {"Content-Type": "application/ogg", "Cache-Control": "no-cache"})
            if fault.get("body_delay_ms"):
                if await wait_or_gone(client_gone, fault["body_delay_ms"] / 1000):
                    ending = "client closed before the body"
                    return
            links = await state.links()
            ending = await send_body(ex, state, index, links, fault, client_gone)
        except (ConnectionError, OSError) as e:
            ending = "client reset" if isinstance(e, ConnectionResetError) else "error: %s" % e
        finally:
            if ending == "server reset":
                core.reset_connection(ex.writer)
                ex.conn.end = "server reset"
            watcher.cancel()
            state.endings[index] = ending
            state.open -= 1
            await server.notify()

    server.add_command("live_config", configure)
    server.add_command("live_faults", queue_faults)
    server.add_command("live_report", lambda args: state.report())
    server.add_command("live_wait", wait)
    server.add_route("GET", PATH, stream)


async def wait_or_gone(client_gone, seconds):
    """Sleeps; True when the client went meanwhile."""
    try:
        await asyncio.wait_for(client_gone.wait(), seconds)
        return True
    except asyncio.TimeoutError:
        return False


async def send_head(ex, status, headers, reason=None):
    if reason is None:
        try:
            reason = http.HTTPStatus(status).phrase
        except ValueError:
            reason = "Whatever"
    lines = ["HTTP/1.1 %d %s" % (status, reason)]
    for k, v in headers.items():
        lines.append("%s: %s" % (k, v))
    lines.append("Connection: close")  # the body, when there is one, ends with the connection
    ex.writer.write(("\r\n".join(lines) + "\r\n\r\n").encode("latin-1"))
    await ex.writer.drain()


def endless(links, chunk_bytes):
    """The links one after the other, over and over, in pieces of up to chunk_bytes."""
    while True:
        for link in links:
            for i in range(0, len(link), chunk_bytes):
                yield link[i:i + chunk_bytes]


async def send_body(ex, state, index, links, fault, client_gone):
    """Sends the stream until the client goes or the fault ends it; returns how the
    connection ended."""
    config = state.config
    chunk_bytes = int(config["chunk_bytes"])
    burst = int(config["burst_bytes"])
    speed = float(config["speed"])
    limit = None
    action = None
    for key, what in (("short_bytes", "short"), ("stall_after", "stall"), ("reset_after", "reset")):
        if fault.get(key) is not None:
            limit, action = int(fault[key]), what
    loop = asyncio.get_running_loop()
    paced_from = None
    sent = 0
    pieces = endless(links, chunk_bytes)
    pending = b""
    while not client_gone.is_set():
        want = chunk_bytes if limit is None else min(chunk_bytes, limit - sent)
        if want <= 0:
            break
        if not pending:
            pending = next(pieces)
        piece, pending = pending[:want], pending[want:]
        if sent >= burst and speed > 0:
            # Paced part: keep to `speed` times the nominal byte rate.
            if paced_from is None:
                paced_from = (loop.time(), sent)
            due = paced_from[0] + (sent - paced_from[1]) / (float(config["bytes_per_s"]) * speed)
            if due > loop.time() and await wait_or_gone(client_gone, due - loop.time()):
                break
        ex.writer.write(piece)
        await ex.writer.drain()
        sent += len(piece)
        ex.conn.bytes_sent += len(piece)
        state.bytes_sent[index] = sent
    if client_gone.is_set():
        return "client closed"
    if action == "stall":
        await client_gone.wait()
        return "client closed during a stall"
    if action == "reset":
        return "server reset"
    return "short body ended"
