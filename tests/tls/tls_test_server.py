#!/usr/bin/python3
"""The TLS tests' servers on 127.0.0.1, one port each, all in one process.

After its handshake a TLS server greets with one line, "hello reused=0|1 version=TLSv1.x
conn=N from=M", the server's own view of the session: N numbers the connection (from 1, over
all endpoints), M is the number of the connection on which the server issued the session
ticket that the client presented (0: none, or one this server did not issue). Then it takes
commands, one line each:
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
import struct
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


class Tickets:
    """Which connection issued each session ticket, seen in the handshake messages."""

    def __init__(self):
        self.lock = threading.Lock()
        self.count = 0
        self.issuer = {}  # ticket bytes -> connection number

    @staticmethod
    def extensions(data, pos, end):
        while pos + 4 <= end:
            kind, size = struct.unpack_from("!HH", data, pos)
            pos += 4
            yield kind, data[pos:pos + size]
            pos += size

    @classmethod
    def presented(cls, hello):
        """The ticket a ClientHello offers (TLS 1.3 pre_shared_key or TLS 1.2 SessionTicket)."""
        pos = 4 + 2 + 32  # header, version, random
        pos += 1 + hello[pos]  # session id
        pos += 2 + struct.unpack_from("!H", hello, pos)[0]  # cipher suites
        pos += 1 + hello[pos]  # compression methods
        if pos + 2 > len(hello):
            return None
        size = struct.unpack_from("!H", hello, pos)[0]
        for kind, body in cls.extensions(hello, pos + 2, pos + 2 + size):
            if kind == 41:  # identities<2>: identity<2> obfuscated_ticket_age(4)
                return body[4:4 + struct.unpack_from("!H", body, 2)[0]]
            if kind == 35 and body:
                return body
        return None

    @staticmethod
    def issued(message, tls13):
        pos = 4 + 4  # header, lifetime
        if tls13:
            pos += 4  # age_add
            pos += 1 + message[pos]  # nonce
        size = struct.unpack_from("!H", message, pos)[0]
        return message[pos + 2:pos + 2 + size]

    def observe(self, conn, direction, version, content_type, msg_type, data):
        if content_type != ssl._TLSContentType.HANDSHAKE:
            return
        with self.lock:
            if not hasattr(conn, "ticket_view"):
                self.count += 1
                conn.ticket_view = [self.count, 0]
            try:
                if direction == "read" and msg_type == ssl._TLSMessageType.CLIENT_HELLO:
                    ticket = self.presented(data)
                    conn.ticket_view[1] = self.issuer.get(ticket, 0) if ticket else 0
                elif direction == "write" and msg_type == ssl._TLSMessageType.NEWSESSION_TICKET:
                    tls13 = version == ssl.TLSVersion.TLSv1_3
                    self.issuer[self.issued(data, tls13)] = conn.ticket_view[0]
            except (IndexError, struct.error):
                pass  # a message cut short: the handshake itself fails on it


TICKETS = Tickets()


def serve_tls(conn, context, name):
    try:
        tls = context.wrap_socket(conn, server_side=True, suppress_ragged_eofs=False)
    except (ssl.SSLError, OSError):
        conn.close()
        return
    try:
        number, source = getattr(tls, "ticket_view", (0, 0))
        tls.sendall(b"hello reused=%d version=%s conn=%d from=%d\n"
                    % (tls.session_reused, tls.version().encode(), number, source))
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
    context._msg_callback = TICKETS.observe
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
        "otheraddress": ("otheraddress", tls13),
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
