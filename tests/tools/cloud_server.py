#!/usr/bin/env python3
# A stand-in for the cloud database's web services, for the cloud client's tests: https on
# 127.0.0.1 with a certificate the test made, on a port of the system's choosing, written to
# PORT_FILE once it listens. What it answers comes from SCENARIO (JSON, read again on every
# request, so a test can change it between steps):
#   api       the API token it accepts (any other: 401 AUTHENTICATION_FAILED)
#   session   the session token it accepts; a request without one asks for a browser sign-in (421)
#   user      the user record name of users/current
#   zones     {"private": [zone...], "shared": [zone...]} for zones/list
#   pages     {"private/NAME": [entry...]} for changes/zone: the entry for the page the sync
#             token names (none: the first)
#   answers   {"private/zones/list": [status, body]}: a fixed answer for that database/operation
# Every request is appended to LOG as one line: method, path without its query, and the body.
#   cloud_server.py SCENARIO CERT KEY PORT_FILE LOG
import http.server
import json
import ssl
import sys
import urllib.parse


class Handler(http.server.BaseHTTPRequestHandler):
    def answer(self, status, body):
        data = body.encode() if isinstance(body, str) else body
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def handle_any(self, method):
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query)
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode() if length else ""
        with open(self.server.log, "a") as log:
            log.write("%s %s %s\n" % (method, url.path, body))
        with open(self.server.scenario) as f:
            sc = json.load(f)
        parts = url.path.split("/")
        if url.path == "/big":
            return self.answer(200, b"x" * (17 << 20))
        if len(parts) < 7 or parts[1] != "database":
            return self.answer(404, "")
        database, operation = parts[5], "/".join(parts[6:])
        fixed = sc.get("answers", {}).get(database + "/" + operation)
        if fixed:
            return self.answer(fixed[0], fixed[1])
        if query.get("ckAPIToken", [""])[0] != sc.get("api"):
            return self.answer(401, json.dumps({"serverErrorCode": "AUTHENTICATION_FAILED", "reason": "bad token"}))
        session = query.get("ckWebAuthToken", [None])[0]
        if session != sc.get("session"):
            if operation == "users/current":
                redirect = "https://127.0.0.1:%d/signin" % self.server.server_address[1]
                return self.answer(421, json.dumps({"redirectURL": redirect}))
            return self.answer(401, json.dumps({"serverErrorCode": "AUTHENTICATION_REQUIRED", "reason": "sign in"}))
        if operation == "users/current":
            return self.answer(200, json.dumps({"userRecordName": sc.get("user", "")}))
        if operation == "zones/list":
            return self.answer(200, json.dumps({"zones": sc.get("zones", {}).get(database, [])}))
        if operation == "changes/zone":
            asked = json.loads(body)["zones"][0]
            name = asked["zoneID"]["zoneName"]
            pages = sc.get("pages", {}).get(database + "/" + name, [])
            at = int(asked.get("syncToken", "0"))
            return self.answer(200, json.dumps({"zones": [pages[at]] if at < len(pages) else []}))
        return self.answer(404, "")

    def do_GET(self):
        self.handle_any("GET")

    def do_POST(self):
        self.handle_any("POST")

    def log_message(self, fmt, *args):
        pass


def main():
    scenario, cert, key, port_file, log = sys.argv[1:6]
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.scenario = scenario
    server.log = log
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    with open(port_file + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    import os
    os.rename(port_file + ".tmp", port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
