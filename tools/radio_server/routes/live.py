"""The live stream of the stand-in radio server, GET /listen/orvanta_lumirel/orvantalumirel.

The stream asks for HTTP Basic authentication (user "ovr", the password set below) and
answers 401 without it. Its body is endless generated music in Ogg Vorbis: a drone on
A4 at a known pitch with a melody of its fifth and octave above, encoded on the fly by
the ffmpeg CLI and sent as it is encoded: a first burst unpaced, then paced at `speed`
times the nominal bit rate.

Commands:
  "live_config" {"password": "...", "hz": 440.0, "rate": 44100, "channels": 2, "quality": 10,
                 "burst_bytes": 327680, "speed": 2.0, "bytes_per_s": 48000, "chunk_bytes": 8192,
                 "source_file": null}
      any subset; it also clears the faults and the report. "source_file": an audio file
      played in a loop instead of the generated music (the demo station's).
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

import core

PATH = "/listen/orvanta_lumirel/orvantalumirel"
USER = "ovr"

# bytes_per_s: the pace's nominal rate, about what quality 10 gives for 44.1 kHz stereo.
DEFAULTS = {"password": "secret123", "hz": 440.0, "rate": 44100, "channels": 2, "quality": 10,
            "burst_bytes": 320 * 1024, "speed": 2.0, "bytes_per_s": 48000, "chunk_bytes": 8192,
            "source_file": None}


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


async def start_encoder(config):
    source = "aevalsrc=exprs='{e}':s={r}:c={layout}".format(
        e=music_expression(float(config["hz"])), r=int(config["rate"]),
        layout="mono" if int(config["channels"]) == 1 else "stereo")
    inputs = ["-f", "lavfi", "-i", source]
    if config.get("source_file"):
        inputs = ["-stream_loop", "-1", "-i", config["source_file"], "-ar", str(int(config["rate"])),
                  "-ac", str(int(config["channels"]))]
    return await asyncio.create_subprocess_exec(
        "ffmpeg", "-hide_banner", "-loglevel", "error", *inputs,
        "-c:a", "libvorbis", "-q:a", str(config["quality"]), "-f", "ogg", "pipe:1",
        stdin=asyncio.subprocess.DEVNULL, stdout=asyncio.subprocess.PIPE, stderr=asyncio.subprocess.DEVNULL)


async def stop_encoder(proc):
    if proc.returncode is None:
        proc.kill()
    try:
        # The pipe must reach its end too, or the process's exit is never reported.
        await asyncio.wait_for(proc.stdout.read(), 5)
        await asyncio.wait_for(proc.wait(), 5)
    except asyncio.TimeoutError:
        pass


def register(server):
    state = LiveState(server)
    server.state["live"] = state

    def configure(args):
        for key in DEFAULTS:
            if key in args:
                state.config[key] = args[key]
        state.faults.clear()
        state.reset_report()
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
        proc = None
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
            proc = await start_encoder(state.config)
            ending = await send_body(ex, state, index, proc, fault, client_gone)
        except (ConnectionError, OSError) as e:
            ending = "client reset" if isinstance(e, ConnectionResetError) else "error: %s" % e
        finally:
            if proc is not None:
                await stop_encoder(proc)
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


async def send_body(ex, state, index, proc, fault, client_gone):
    """Sends the encoder's output until the client goes or the fault ends it; returns how
    the connection ended."""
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
    while not client_gone.is_set():
        want = chunk_bytes if limit is None else min(chunk_bytes, limit - sent)
        if want <= 0:
            break
        piece = await proc.stdout.read(want)
        if not piece:
            return "encoder ended"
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
