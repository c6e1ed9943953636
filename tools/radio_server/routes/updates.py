"""The update host: GET /updates/latest.json and the release files under /updates/.

Command "update_manifest" {"manifest": {...}} serves that JSON as the manifest, or
{"body": "..."} serves the text as it is (an unreadable manifest); {} serves none again
(404). Command "update_file" {"path": "/updates/...", "body_b64": ...} serves the bytes
at that path (content type application/octet-stream); it replies {"bytes": n}.
Faults (a cut or stalled download, an error status, a redirect) are scripted with the
core's "script" command on the file's path: behaviour fields shape this route's answer.
"""

import base64
import json

MANIFEST_PATH = "/updates/latest.json"
PREFIX = "/updates/"


def register(server):
    state = server.state.setdefault("updates", {"manifest": None, "files": {}})

    def set_manifest(args):
        if "manifest" in args:
            state["manifest"] = json.dumps(args["manifest"], separators=(",", ":")).encode("utf-8")
        elif "body" in args:
            state["manifest"] = args["body"].encode("utf-8")
        else:
            state["manifest"] = None
        return {}

    def set_file(args):
        path = args["path"]
        if not path.startswith(PREFIX) or path == MANIFEST_PATH:
            raise ValueError("update files live under %s, beside the manifest" % PREFIX)
        data = base64.b64decode(args.get("body_b64", ""))
        state["files"][path] = data
        return {"bytes": len(data)}

    async def manifest(ex):
        if state["manifest"] is None:
            await ex.respond(404, b"no release\n", {"Content-Type": "text/plain"})
            return
        await ex.respond(200, state["manifest"], {"Content-Type": "application/json"})

    async def release_file(ex):
        data = state["files"].get(ex.request.path)
        if data is None:
            await ex.respond(404, b"no such file\n", {"Content-Type": "text/plain"})
            return
        await ex.respond(200, data, {"Content-Type": "application/octet-stream"})

    server.add_command("update_manifest", set_manifest)
    server.add_command("update_file", set_file)
    server.add_route("GET", MANIFEST_PATH, manifest)
    server.add_route("GET", PREFIX, release_file, prefix=True)
