#!/usr/bin/env python3
"""discovery_server.py ROUTES_JSON LOG - stands in for the autoconfig hosts, the provider
database and the DNS-over-HTTPS resolvers on 127.0.0.1, reached as BASE/HOST/PATH: prints its
port, then answers every GET from ROUTES_JSON until it is killed.

ROUTES_JSON maps "HOST/PATH?QUERY" to {"status": N, "body": TEXT} or {"hang": true} (the
request is read and never answered); {"size": N} answers N bytes of "<". Anything else is a 404.
Resolver paths ("/resolve", "/dns-query") answer 400 without "accept: application/dns-json", as
the real resolvers do. Each request appends "USER_AGENT|ACCEPT|HOST/PATH?QUERY" to LOG."""
import json
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

routes_path, log_path = sys.argv[1], sys.argv[2]
with open(routes_path) as f:
    routes = json.load(f)
log_lock = threading.Lock()


class Discovery(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        key = self.path.lstrip("/")
        accept = self.headers.get("Accept") or ""
        with log_lock, open(log_path, "a") as log:
            log.write("%s|%s|%s\n" % (self.headers.get("User-Agent"), accept, key))
        route = routes.get(key)
        path = key.split("?")[0]
        if route and (path.endswith("/resolve") or path.endswith("/dns-query")) and accept != "application/dns-json":
            route = {"status": 400, "body": "accept application/dns-json"}
        if route is None:
            route = {"status": 404, "body": "not found"}
        if route.get("hang"):
            threading.Event().wait()
        if "size" in route:
            body = b"<" * route["size"]
            status = 200
        else:
            body = route["body"].encode()
            status = route["status"]
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, fmt, *args):
        pass


class Server(ThreadingHTTPServer):
    daemon_threads = True


server = Server(("127.0.0.1", 0), Discovery)
print(server.server_address[1], flush=True)
server.serve_forever()
