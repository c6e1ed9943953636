"""Track downloads: any GET path registered with a command below serves its bytes.

Command "track" {"path": "/media/a.flac", "hz": 428.7, "seconds": 3, "rate": 44100,
"channels": 2, "codec_args": ""} generates a sine of known pitch with the ffmpeg CLI
(the path's extension picks the container) and replies {"bytes": size}.
Command "track_bytes" {"path": ..., "body_b64": ...} serves the given bytes instead.
Command "endless_track" {"path": "/media/endless.wav", "hz": 428.7, "rate": 44100,
"channels": 2} serves a track whose body never ends (a station or a proxy gone wrong): a
WAV head that states no length, as a recorder that streams writes it, then a second of
the sine over and over, without a Content-Length, until the client goes. A script's
pace_ms on the path paces its pieces (one second of sound each). Replies {"piece_bytes": n}.
"""

import asyncio
import base64
import math
import os
import shlex
import struct
import subprocess

CONTENT_TYPES = {".flac": "audio/flac", ".wav": "audio/wav", ".mp3": "audio/mpeg",
                 ".ogg": "audio/ogg", ".m4a": "audio/mp4", ".aac": "audio/aac"}


def register(server):
    tracks = server.state.setdefault("tracks", {})  # path -> (bytes, content type)
    endless = server.state.setdefault("endless_tracks", {})  # path -> (head, piece)

    def make_track(args):
        path = args["path"]
        ext = os.path.splitext(path)[1] or ".flac"
        out = os.path.join(server.state_dir, "track_%d%s" % (len(tracks) + 1, ext))
        source = "sine=frequency=%s:duration=%s:sample_rate=%d" % (
            float(args.get("hz", 440.0)), float(args.get("seconds", 3.0)), int(args.get("rate", 44100)))
        cmd = ["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", source,
               "-ac", str(int(args.get("channels", 2))), *shlex.split(args.get("codec_args", "")), out]
        subprocess.run(cmd, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        with open(out, "rb") as f:
            data = f.read()
        tracks[path] = (data, CONTENT_TYPES.get(ext, "application/octet-stream"))
        return {"bytes": len(data)}

    def track_bytes(args):
        data = base64.b64decode(args.get("body_b64", ""))
        tracks[args["path"]] = (data, args.get("content_type", "application/octet-stream"))
        return {"bytes": len(data)}

    def endless_track(args):
        rate = int(args.get("rate", 44100))
        channels = int(args.get("channels", 2))
        hz = float(args.get("hz", 428.7))
        unknown = 0xFFFFFFFF
        head = (b"RIFF" + struct.pack("<I", unknown) + b"WAVE" + b"fmt " +
                struct.pack("<IHHIIHH", 16, 1, channels, rate, rate * channels * 2, channels * 2, 16) +
                b"data" + struct.pack("<I", unknown))
        frames = [int(16000 * math.sin(2 * math.pi * hz * i / rate)) for i in range(rate)]
        piece = b"".join(struct.pack("<" + "h" * channels, *([v] * channels)) for v in frames)
        endless[args["path"]] = (head, piece)
        return {"piece_bytes": len(piece)}

    async def endless_body(ex, head, piece):
        yield head
        # Until the client goes: the loop gets its turn between pieces, so that it sees
        # the connection end.
        while not ex.writer.is_closing():
            await asyncio.sleep(0)
            yield piece

    async def download(ex):
        if ex.request.path in endless:
            head, piece = endless[ex.request.path]
            await ex.stream(endless_body(ex, head, piece), 200, {"Content-Type": "audio/wav"})
            return
        found = tracks.get(ex.request.path)
        if found is None:
            await ex.respond(404, b"no such track\n", {"Content-Type": "text/plain"})
            return
        data, content_type = found
        await ex.respond(200, data, {"Content-Type": content_type})

    server.add_command("track", make_track)
    server.add_command("track_bytes", track_bytes)
    server.add_command("endless_track", endless_track)
    server.add_route("GET", "/", download, prefix=True)
