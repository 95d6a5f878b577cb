"""A local FTP server for the demo and the end-to-end tests: 127.0.0.1, a free port.

  demo-ftp-server.py --root FOLDER --info FILE --user NAME:PASSWORD [--user ...]

Serves FOLDER read-only to every account given. Writes the port it listens on to FILE once it
listens (through a temporary file, so a reader never sees half of it), then serves until it is
stopped. Needs python3-pyftpdlib.
"""
import argparse
import os

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--info", required=True)
    parser.add_argument("--user", action="append", required=True)
    args = parser.parse_args()

    authorizer = DummyAuthorizer()
    for account in args.user:
        name, password = account.split(":", 1)
        authorizer.add_user(name, password, args.root, perm="elr")
    FTPHandler.authorizer = authorizer
    FTPHandler.banner = "Exchange demo server ready."
    # MDTM in UTC, as RFC 3659 has it.
    FTPHandler.use_gmt_times = True

    server = FTPServer(("127.0.0.1", 0), FTPHandler)
    port = server.socket.getsockname()[1]
    with open(args.info + ".tmp", "w") as f:
        f.write("%d\n" % port)
    os.replace(args.info + ".tmp", args.info)
    server.serve_forever()


if __name__ == "__main__":
    main()
