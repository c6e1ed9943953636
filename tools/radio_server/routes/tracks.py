"""Track downloads: any GET path registered with a command below serves its bytes.

Command "track" {"path": "/media/a.flac", "hz": 428.7, "seconds": 3, "rate": 44100,
"channels": 2, "codec_args": ""} generates a sine of known pitch with the ffmpeg CLI
(the path's extension picks the container) and replies {"bytes": size}.
Command "track_bytes" {"path": ..., "body_b64": ...} serves the given bytes instead.
"""

import base64
import os
import shlex
import subprocess

CONTENT_TYPES = {".flac": "audio/flac", ".wav": "audio/wav", ".mp3": "audio/mpeg",
                 ".ogg": "audio/ogg", ".m4a": "audio/mp4", ".aac": "audio/aac"}


def register(server):
    tracks = server.state.setdefault("tracks", {})  # path -> (bytes, content type)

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

    async def download(ex):
        found = tracks.get(ex.request.path)
        if found is None:
            await ex.respond(404, b"no such track\n", {"Content-Type": "text/plain"})
            return
        data, content_type = found
        await ex.respond(200, data, {"Content-Type": content_type})

    server.add_command("track", make_track)
    server.add_command("track_bytes", track_bytes)
    server.add_route("GET", "/", download, prefix=True)
