#!/usr/bin/python3
"""A loopback HTTP server for the update checker's tests.

Serves one release feed (an appcast-style XML file) on 127.0.0.1 at a free
port, writes "PORT <n>" and a line feed to its ready descriptor (standard
output unless --ready-fd names another), and appends one entry per request to
the request log ("GET /path" followed by the headers as
"name: value" lines and a blank line). Faults can be injected (a broken feed is just another file):

  --status N      answer every request with status N (the feed as body)
  --delay S       wait S seconds before answering

It stops on SIGTERM.
"""

import argparse
import http.server
import os
import signal
import sys
import threading
import time


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--feed", required=True, help="file served at every path")
    parser.add_argument("--request-log", help="file that receives one entry per request")
    parser.add_argument("--status", type=int, default=200)
    parser.add_argument("--delay", type=float, default=0.0)
    parser.add_argument("--ready-fd", type=int, default=1)
    args = parser.parse_args()

    log_lock = threading.Lock()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def do_GET(self):
            if args.request_log:
                with log_lock, open(args.request_log, "a", encoding="utf-8") as log:
                    log.write("GET %s\n" % self.path)
                    for name, value in self.headers.items():
                        log.write("%s: %s\n" % (name, value))
                    log.write("\n")
            if args.delay:
                time.sleep(args.delay)
            with open(args.feed, "rb") as feed:
                body = feed.read()
            self.send_response(args.status)
            self.send_header("Content-Type", "application/xml")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *unused):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    signal.signal(signal.SIGTERM, lambda *unused: threading.Thread(target=server.shutdown).start())
    with os.fdopen(args.ready_fd, "w", closefd=args.ready_fd > 2) as ready:
        ready.write("PORT %d\n" % server.server_address[1])
        ready.flush()
    server.serve_forever()
    server.server_close()


if __name__ == "__main__":
    sys.exit(main())
