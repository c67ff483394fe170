#!/usr/bin/env python3
# A release site for the updater's end-to-end test: serves a folder over https on 127.0.0.1 with a
# certificate the test made (trusted only by the recorder it starts), on a port of the system's
# choosing, written to PORT_FILE once it listens. The feed is answered after a short pause and the
# archive in slow pieces, so the states between (checking, downloading) last long enough to be seen.
#   update_server.py FOLDER CERT KEY PORT_FILE
import http.server
import os
import ssl
import sys
import time

FEED_PAUSE_S = 0.6
PIECES = 20
PIECE_PAUSE_S = 0.1


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        path = os.path.join(self.server.folder, os.path.basename(self.path.split("?")[0]))
        if not os.path.isfile(path):
            self.send_error(404)
            return
        with open(path, "rb") as f:
            data = f.read()
        if path.endswith(".json"):
            time.sleep(FEED_PAUSE_S)
        self.send_response(200)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        step = max(1, len(data) // PIECES + 1)
        for at in range(0, len(data), step):
            self.wfile.write(data[at:at + step])
            self.wfile.flush()
            if not path.endswith(".json"):
                time.sleep(PIECE_PAUSE_S)

    def log_message(self, fmt, *args):
        sys.stderr.write("update_server: " + (fmt % args) + "\n")


def main():
    folder, cert, key, port_file = sys.argv[1:5]
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.folder = folder
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    with open(port_file + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(port_file + ".tmp", port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
