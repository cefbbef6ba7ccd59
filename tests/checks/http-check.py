#!/usr/bin/env python3
"""Runs the HTTP transcripts (tests/http/*.txt) against a local server.

Usage: http-check.py KIV TRANSCRIPT-RUNNER FOLDER

The transcripts of tests/address-limit run through it too, under a limit on
the address space that the server shares.

The server listens on 127.0.0.1 at a free port; the transcripts find it in
KIV_TEST_HTTP (its base url), find a port that refuses connections in
KIV_TEST_REFUSED, and in KIV_TEST_PLAIN an https url of a plain-HTTP peer
that answers whatever arrives with a 400 response in plain text. Proxy
settings are cleared so every request stays local.

Paths served:
  /text          "line one\\r\\nline two\\r\\n" as text/plain
  /bytes         00 01 0D 0A FE FF as application/octet-stream
  /echo...       any method: the request line, every header but Host, a
                 blank line and the body; for HEAD the method and the body
                 length come back as X-Method and X-Body-Length
  /headers       a raw response with a repeated name, a value without a
                 space after the colon, padded and Latin-1 values
  /same-lengths  a raw response giving its Content-Length twice, once as a
                 list, all the same size
  /redirect      302 to /redirect2 (with X-Old), which 301s to /text
  /loop          302 to itself, for ever
  /status/N      status N with the body "status N"
  /script        "1 + 2 [x]" as text/plain
  /json          {"a": [1, 2]} as application/json
  /json-one      [7] as application/json: a one-value array
  /csv-row       a,b as text/csv: a one-line table
  /png           a 2x1 PNG image (a red and a blue pixel) as image/png
  /word          "hello" as text/plain: a script of one value
  /broken/NAME   a raw response that breaks the protocol: a redirect with an
                 empty Location, a Content-Length beyond any size, a body
                 shorter than its Content-Length, two different
                 Content-Lengths, a Content-Length that is no number, a bad
                 chunk size, a header of 200,000 bytes, a status line that
                 is not HTTP's, a redirect to a file: url
  /endless       a body that never ends, without a length, until the
                 client stops reading
  /endless-chunked  the same in chunks (HTTP/1.1 chunked encoding)
"""
import http.server
import os
import socket
import struct
import subprocess
import sys
import threading
import zlib


def png_2x1():
    # RGB, 8 bits: one filter byte (none) and two pixels on the one row.
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
    header = struct.pack(">IIBBBBB", 2, 1, 8, 2, 0, 0, 0)
    pixels = zlib.compress(b"\x00\xff\x00\x00\x00\x00\xff")
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", pixels)
            + chunk(b"IEND", b""))


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def __getattr__(self, name):
        # Every method, whatever its name, is served by `serve`.
        if name.startswith("do_"):
            return self.serve
        raise AttributeError(name)

    def reply(self, status, body, ctype="text/plain", extra=()):
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        for k, v in extra:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def endless(self, chunked):
        if chunked:
            self.protocol_version = "HTTP/1.1"
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        block = bytes(1 << 20)
        if chunked:
            block = b"%x\r\n" % len(block) + block + b"\r\n"
        try:
            while True:
                self.wfile.write(block)
        except OSError:
            pass
        self.close_connection = True

    def serve(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length) if length else b""
        path = self.path
        if path == "/text":
            self.reply(200, b"line one\r\nline two\r\n")
        elif path == "/bytes":
            self.reply(200, b"\x00\x01\r\n\xfe\xff", "application/octet-stream")
        elif path.startswith("/echo"):
            lines = [f"{self.command} {path}"]
            lines += [f"{k}: {v}" for k, v in self.headers.items() if k != "Host"]
            text = ("\n".join(lines) + "\n\n").encode("latin-1") + body
            self.reply(200, text, extra=[("X-Method", self.command),
                                         ("X-Body-Length", str(len(body)))])
        elif path == "/headers":
            self.wfile.write(b"HTTP/1.0 200 OK\r\n"
                             b"X-Twice: one\r\n"
                             b"X-Twice: two\r\n"
                             b"x-twice: three\r\n"
                             b"X-Tight:value\r\n"
                             b"X-Pad: \t padded \t\r\n"
                             b"X-Latin: caf\xe9\r\n"
                             b"Content-Length: 2\r\n"
                             b"\r\nok")
            self.close_connection = True
        elif path == "/same-lengths":
            self.wfile.write(b"HTTP/1.1 200 OK\r\n"
                             b"Content-Length: 2\r\n"
                             b"Content-Length: 02, 2\r\n"
                             b"\r\nok")
            self.close_connection = True
        elif path == "/redirect":
            self.reply(302, b"", extra=[("Location", "/redirect2"), ("X-Old", "gone")])
        elif path == "/redirect2":
            self.reply(301, b"", extra=[("Location", "/text")])
        elif path == "/loop":
            self.reply(302, b"", extra=[("Location", "/loop")])
        elif path.startswith("/status/"):
            code = int(path[8:])
            self.reply(code, f"status {code}".encode())
        elif path == "/script":
            self.reply(200, b"1 + 2 [x]")
        elif path == "/json":
            self.reply(200, b'{"a": [1, 2]}', "application/json")
        elif path == "/json-one":
            self.reply(200, b"[7]", "application/json")
        elif path == "/csv-row":
            self.reply(200, b"a,b\n", "text/csv")
        elif path == "/png":
            self.reply(200, png_2x1(), "image/png")
        elif path == "/word":
            self.reply(200, b"hello")
        elif path.startswith("/broken/") and path[8:] in BROKEN:
            self.wfile.write(BROKEN[path[8:]])
            self.close_connection = True
        elif path.startswith("/endless"):
            self.endless(chunked=path == "/endless-chunked")
        else:
            self.reply(404, b"no such path")


# Raw responses that break the protocol, each sent as it is and the
# connection closed.
BROKEN = {
    "empty-location": b"HTTP/1.1 302 Found\r\nLocation: \r\nContent-Length: 0\r\n\r\n",
    "huge-length": b"HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\nabc",
    "short": b"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc",
    "two-lengths": b"HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 5\r\n\r\nabcde",
    "bad-length": b"HTTP/1.1 200 OK\r\nContent-Length: 12abc\r\n\r\nabc",
    "bad-chunk": b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n",
    "big-header": b"HTTP/1.1 200 OK\r\nX-Big: " + b"a" * 200000 + b"\r\nContent-Length: 2\r\n\r\nok",
    "bad-status": b"HTTQ/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
    "to-file": b"HTTP/1.1 302 Found\r\nLocation: file:///etc/passwd\r\nContent-Length: 0\r\n\r\n",
}


def refused_port():
    # A port that was free a moment ago and that nothing listens on.
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def plain_peer():
    # A listener that answers the first bytes of each connection, whatever
    # they are (a TLS greeting here), with a plain-HTTP 400 and closes it.
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)

    def serve():
        while True:
            conn, _ = listener.accept()
            with conn:
                try:
                    conn.recv(65536)
                    conn.sendall(b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n"
                                 b"Connection: close\r\n\r\n")
                except OSError:
                    pass

    threading.Thread(target=serve, daemon=True).start()
    return listener.getsockname()[1]


def main():
    kiv, runner, folder = sys.argv[1:4]
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    env = {k: v for k, v in os.environ.items() if "proxy" not in k.lower()}
    env["KIV_TEST_HTTP"] = f"http://127.0.0.1:{server.server_address[1]}"
    env["KIV_TEST_REFUSED"] = f"http://127.0.0.1:{refused_port()}/"
    env["KIV_TEST_PLAIN"] = f"https://127.0.0.1:{plain_peer()}/"
    try:
        # The runner limits each kiv it starts.
        return subprocess.run([sys.executable, runner, kiv, folder], env=env).returncode
    finally:
        server.shutdown()


if __name__ == "__main__":
    sys.exit(main())
