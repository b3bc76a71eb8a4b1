#!/usr/bin/python3
"""A stand-in for the usage-reporting service over HTTPS, for the package test.

    reporting_fake.py serve CERT KEY PORT_FILE LOG_FILE
        serves on 127.0.0.1 with the given certificate until killed: answers every JSON request
        with status "success" (and no upload addresses, so reports stay inline) and appends its
        body to LOG_FILE as one line; writes its port to PORT_FILE once it accepts connections
    reporting_fake.py count LOG_FILE TOKEN LICENSEE
        prints how many received requests carry TOKEN and a stat line of LICENSEE"""
import http.server
import json
import os
import ssl
import sys


def serve(cert, key, port_file, log_file):
    class Handler(http.server.BaseHTTPRequestHandler):
        def do_POST(self):
            body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
            with open(log_file, "a") as log:
                log.write(body.decode(errors="replace").replace("\n", " ") + "\n")
            answer = b'{"status":"success"}'
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(answer)))
            self.end_headers()
            self.wfile.write(answer)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    # A client that refuses the certificate fails in accept, which the server skips quietly.
    server.socket = context.wrap_socket(server.socket, server_side=True)
    with open(port_file + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(port_file + ".tmp", port_file)
    server.serve_forever()


def count(log_file, token, licensee):
    found = 0
    if os.path.exists(log_file):
        with open(log_file) as log:
            for line in log:
                request = json.loads(line)
                stats = [row.split("\t") for row in request.get("shortStat", "").splitlines()]
                if request.get("licenseToken") == token and any(len(r) > 2 and r[2] == licensee for r in stats):
                    found += 1
    print(found)


if __name__ == "__main__":
    if sys.argv[1:2] == ["serve"] and len(sys.argv) == 6:
        serve(*sys.argv[2:])
    elif sys.argv[1:2] == ["count"] and len(sys.argv) == 5:
        count(*sys.argv[2:])
    else:
        raise SystemExit(__doc__)
