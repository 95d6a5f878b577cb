"""The FTP-over-TLS tests' pyftpdlib servers on 127.0.0.1, one port each, in one process.

Run with Debian's /usr/bin/python3 (python3-pyftpdlib, python3-openssl). Serves the package of
ftp_test_server.py at /out/pkg.zip to the account "exchange" (password "s3cret"). Every TLS
endpoint takes "AUTH TLS" (explicit) and demands TLS on the control and the data connection;
each shows one certificate made by tests/tls/make_test_certs.sh:
  tls-good  tls-wronghost  tls-selfsigned  tls-expired
"plain" speaks clear text only and refuses "AUTH TLS". In every 227 reply the servers name
127.0.0.2, where nothing listens: a client that follows that address instead of connecting to
the control connection's peer fails. The info file gets "port.NAME=PORT" once all listen.
"""
import argparse
import os
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, TLS_FTPHandler
from pyftpdlib.servers import FTPServer

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ftp_test_server  # noqa: E402

ANNOUNCED_ADDRESS = "127.0.0.2"


def configure(handler, authorizer):
    ftp_test_server.configure(handler, authorizer)
    handler.masquerade_address = ANNOUNCED_ADDRESS
    return handler


def tls_handler(certs, name, authorizer):
    # A class per certificate: pyftpdlib keeps the TLS context on the class.
    handler = type("TLS_" + name, (TLS_FTPHandler,), {
        "certfile": os.path.join(certs, name + ".pem"),
        "keyfile": os.path.join(certs, name + ".key"),
        "ssl_context": None,
        "tls_control_required": True,
        "tls_data_required": True,
    })
    return configure(handler, authorizer)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--certs", required=True)
    parser.add_argument("--info", required=True)
    args = parser.parse_args()
    ftp_test_server.write_package(args.root)

    authorizer = DummyAuthorizer()
    authorizer.add_user("exchange", "s3cret", args.root, perm="elr")
    handlers = {"plain": configure(type("Plain", (FTPHandler,), {}), authorizer)}
    for name in ("good", "wronghost", "selfsigned", "expired"):
        handlers["tls-" + name] = tls_handler(args.certs, name, authorizer)

    servers = {name: FTPServer(("127.0.0.1", 0), h) for name, h in handlers.items()}
    with open(args.info + ".tmp", "w") as info:
        for name, server in servers.items():
            info.write("port.%s=%d\n" % (name, server.socket.getsockname()[1]))
    os.replace(args.info + ".tmp", args.info)
    sys.stdout.flush()
    # All servers share pyftpdlib's one event loop.
    next(iter(servers.values())).serve_forever()


if __name__ == "__main__":
    main()
