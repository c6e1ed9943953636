"""The on-demand catalogue: GET /api/station/orvanta/ondemand?per_page=N&page=P.

Command "catalogue" {"rows": [...], "per_page": n (optional: the request's per_page),
"total_pages": n (optional: forced on every page)} sets the rows the pages are cut from.
Odd pages (bad bodies, error statuses) are scripted with the core's "script" command.
"""

import json

PATH = "/api/station/orvanta/ondemand"


def register(server):
    state = server.state.setdefault("catalogue", {"rows": [], "per_page": None, "total_pages": None})

    def set_catalogue(args):
        state["rows"] = list(args.get("rows", []))
        state["per_page"] = args.get("per_page")
        state["total_pages"] = args.get("total_pages")
        return {}

    async def page(ex):
        q = ex.request.query
        try:
            number = int(q.get("page", "1"))
            per_page = int(state["per_page"] or q.get("per_page", "100"))
        except ValueError:
            await ex.respond(400, b'{"error":"bad page"}', {"Content-Type": "application/json"})
            return
        rows = state["rows"]
        total_pages = state["total_pages"]
        if total_pages is None:
            total_pages = (len(rows) + per_page - 1) // per_page
        start = max(0, (number - 1) * per_page)
        body = {"page": number, "per_page": per_page, "total": len(rows),
                "total_pages": total_pages, "rows": rows[start:start + per_page]}
        await ex.respond(200, json.dumps(body, separators=(",", ":")).encode("utf-8"),
                         {"Content-Type": "application/json"})

    server.add_command("catalogue", set_catalogue)
    server.add_route("GET", PATH, page)
