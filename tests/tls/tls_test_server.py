#!/usr/bin/python3
"""The TLS tests' servers on 127.0.0.1, one port each, all in one process.

After its handshake a TLS server greets with one line, "hello reused=0|1 version=TLSv1.x",
the server's own view of the session, then takes commands, one line each:
  send N        it answers with N bytes, byte i being (i * 7) % 251
  recv N        N bytes in the same pattern follow; it answers "got N intact" (or "damaged")
When the client ends the data with close_notify the server answers "end=close_notify" (what a
client's ShutdownSend must produce) and closes with its own close_notify. The endpoint "cut"
greets and then ends the TCP connection without close_notify. "silent" accepts and never
speaks; "plain" answers like a clear-text FTP server; "old" speaks TLS 1.1 at most.
The info file gets "port.NAME=PORT" for every endpoint once all listen.
"""
import argparse
import os
import socket
import ssl
import threading
import warnings

warnings.simplefilter("ignore", DeprecationWarning)  # TLS 1.1 is asked for on purpose


def pattern(count):
    block = bytes((i * 7) % 251 for i in range(251 * 64))
    whole, rest = divmod(count, len(block))
    return block * whole + block[:rest]


def read_line(conn):
    line = b""
    while not line.endswith(b"\n"):
        chunk = conn.recv(1)
        if not chunk:
            return None
        line += chunk
    return line.decode().strip()


def read_exactly(conn, count):
    data = bytearray()
    while len(data) < count:
        chunk = conn.recv(min(65536, count - len(data)))
        if not chunk:
            raise EOFError("data cut short")
        data += chunk
    return bytes(data)


def serve_tls(conn, context, name):
    try:
        tls = context.wrap_socket(conn, server_side=True, suppress_ragged_eofs=False)
    except (ssl.SSLError, OSError):
        conn.close()
        return
    try:
        tls.sendall(b"hello reused=%d version=%s\n" % (tls.session_reused, tls.version().encode()))
        if name == "cut":
            tls.shutdown(socket.SHUT_RDWR)  # the TCP end only: no close_notify
            return
        while True:
            line = read_line(tls)
            if line is None:  # close_notify: a ragged end raises instead
                tls.sendall(b"end=close_notify\n")
                tls.unwrap()
                return
            verb, _, count = line.partition(" ")
            if verb == "send":
                tls.sendall(pattern(int(count)))
            elif verb == "recv":
                intact = read_exactly(tls, int(count)) == pattern(int(count))
                tls.sendall(b"got %d %s\n" % (int(count), b"intact" if intact else b"damaged"))
    except (ssl.SSLError, OSError, EOFError, ValueError):
        pass
    finally:
        tls.close()


def serve_other(conn, name):
    with conn:
        if name == "plain":
            conn.sendall(b"220 Clear-text FTP here\r\n")
        conn.settimeout(120)
        try:
            while conn.recv(4096):
                pass
        except OSError:
            pass


def listen(name, context, ports):
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(16)
    ports[name] = server.getsockname()[1]

    def loop():
        while True:
            conn, _ = server.accept()
            target = serve_tls if context else serve_other
            args = (conn, context, name) if context else (conn, name)
            threading.Thread(target=target, args=args, daemon=True).start()

    threading.Thread(target=loop, daemon=True).start()


def context_for(certs, cert, newest):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    if newest < ssl.TLSVersion.TLSv1_2:
        # A server of old: what the clients must refuse to talk to.
        context.minimum_version = ssl.TLSVersion.TLSv1
        context.set_ciphers("DEFAULT:@SECLEVEL=0")
    else:
        context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.maximum_version = newest
    context.load_cert_chain(os.path.join(certs, cert + ".pem"), os.path.join(certs, cert + ".key"))
    return context


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--certs", required=True)
    parser.add_argument("--info", required=True)
    args = parser.parse_args()
    tls13, tls12, tls11 = ssl.TLSVersion.TLSv1_3, ssl.TLSVersion.TLSv1_2, ssl.TLSVersion.TLSv1_1
    endpoints = {
        "good": ("good", tls13),
        "good12": ("good", tls12),
        "old": ("good", tls11),
        "cut": ("good", tls13),
        "wronghost": ("wronghost", tls13),
        "selfsigned": ("selfsigned", tls13),
        "renewed": ("renewed", tls13),
        "expired": ("expired", tls13),
        "silent": None,
        "plain": None,
    }
    ports = {}
    for name, spec in endpoints.items():
        listen(name, context_for(args.certs, *spec) if spec else None, ports)
    with open(args.info + ".tmp", "w") as info:
        for name, port in ports.items():
            info.write("port.%s=%d\n" % (name, port))
    os.replace(args.info + ".tmp", args.info)
    threading.Event().wait()


if __name__ == "__main__":
    main()
