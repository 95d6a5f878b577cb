"""A local FTP server for the integration tests: 127.0.0.1, a free port, fixed files.

Run with Debian's /usr/bin/python3 (python3-pyftpdlib). Writes the chosen port to the info
file once it listens, then serves until it is stopped.

Accounts (password "s3cret" for all):
  exchange  the served folder, every command
  nomdtm    the same folder, but MDTM is refused as by a server that does not know it
  reports   the folder reports/ with write access, as a head office gives its branches
  readonly  reports/ without write access: STOR is refused
  norename  reports/ with write access, but RNTO is refused
"""
import argparse
import calendar
import os
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

PACKAGE_SIZE = 700001
# 2024-03-05 14:07:09 UTC
PACKAGE_MTIME = calendar.timegm((2024, 3, 5, 14, 7, 9, 0, 0, 0))


def package_bytes():
    # The tests build the same bytes: byte i is (i * 131 + i // 4093) mod 256.
    return bytes(((i * 131 + i // 4093) & 0xFF) for i in range(PACKAGE_SIZE))


class Handler(FTPHandler):
    def _on_dtp_connection(self):
        # pyftpdlib 1.5 keeps the connector of an active-mode data connection after it has
        # handed its socket to the data channel, and closes it again at the session's next
        # QUIT, PORT or PASV. That close takes the descriptor number the connector once had out
        # of the event loop, whatever connection holds that number by then: with sessions side
        # by side, another session's control or data connection, which then hears nothing more
        # and its client waits out its read time-out. The connector has nothing left to close.
        self._dtp_connector = None
        super()._on_dtp_connection()

    def ftp_MDTM(self, path):
        if self.username == "nomdtm":
            self.respond("502 Command not implemented.")
            return
        return super().ftp_MDTM(path)

    def ftp_RNTO(self, path):
        if self.username == "norename":
            self.respond("550 Renaming is not allowed here.")
            return
        return super().ftp_RNTO(path)


def write_package(root):
    """The package at root/out/pkg.zip, with its server time; the FTPS servers serve it too."""
    out = os.path.join(root, "out")
    os.makedirs(out, exist_ok=True)
    package = os.path.join(out, "pkg.zip")
    with open(package, "wb") as f:
        f.write(package_bytes())
    os.utime(package, (PACKAGE_MTIME, PACKAGE_MTIME))


def configure(handler, authorizer):
    """The tests' server manners, shared with the FTPS servers."""
    handler.authorizer = authorizer
    handler.banner = "Test server ready."
    handler.use_gmt_times = True
    handler.auth_failed_timeout = 0.1
    return handler


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--info", required=True)
    args = parser.parse_args()
    write_package(args.root)

    authorizer = DummyAuthorizer()
    authorizer.add_user("exchange", "s3cret", args.root, perm="elr")
    authorizer.add_user("nomdtm", "s3cret", args.root, perm="elr")
    reports = os.path.join(args.root, "reports")
    os.makedirs(reports, exist_ok=True)
    authorizer.add_user("reports", "s3cret", reports, perm="elradfmw")
    authorizer.add_user("readonly", "s3cret", reports, perm="elr")
    authorizer.add_user("norename", "s3cret", reports, perm="elradfmw")
    configure(Handler, authorizer)

    server = FTPServer(("127.0.0.1", 0), Handler)
    port = server.socket.getsockname()[1]
    with open(args.info + ".tmp", "w") as f:
        f.write("%d\n" % port)
    os.replace(args.info + ".tmp", args.info)
    sys.stdout.flush()
    server.serve_forever()


if __name__ == "__main__":
    main()
