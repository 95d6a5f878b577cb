#!/usr/bin/python3
"""An FTP server for the line benchmark: serves one folder read-only to user "u" (password
"p") and cuts every transfer that starts at byte 0 after CUT bytes, as a line that drops does
(the data connection closes, the reply is 426); a transfer resumed with REST runs to its end.
Prints its port on standard output once it listens.

    cutting_server.py ADDRESS FOLDER CUT_BYTES
"""
import logging
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import DTPHandler, FTPHandler
from pyftpdlib.servers import FTPServer

address, folder, cut = sys.argv[1], sys.argv[2], int(sys.argv[3])


class CuttingDTP(DTPHandler):
    def send(self, data):
        if self.cmd_channel.resumed or self.tot_bytes_sent + len(data) <= cut:
            return super().send(data)
        left = cut - self.tot_bytes_sent
        sent = super().send(data[:left]) if left > 0 else 0
        if self.tot_bytes_sent >= cut:
            self.transfer_finished = False
            self._resp = ("426 Connection closed; transfer aborted.", logging.debug)
            self.close()
        return sent


class Handler(FTPHandler):
    dtp_handler = CuttingDTP
    use_sendfile = False  # the data must pass through send() to be cut
    resumed = False

    def ftp_RETR(self, file):
        self.resumed = self._restart_position > 0
        return super().ftp_RETR(file)


logging.basicConfig(level=logging.INFO, stream=sys.stderr)
authorizer = DummyAuthorizer()
authorizer.add_user("u", "p", folder, perm="elr")
Handler.authorizer = authorizer
server = FTPServer((address, 0), Handler)
print(server.address[1], flush=True)
server.serve_forever()
