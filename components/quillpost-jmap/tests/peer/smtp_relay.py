"""The test Cyrus's outgoing mail server: a small SMTP relay on loopback (RFC 5321, with the DSN extension of
RFC 3461) that hands each message to Cyrus's LMTP socket for the recipient's local part, so mail sent through JMAP
arrives in the recipient's Inbox. Every accepted transaction is also written as one JSON line to the log file
(sender, recipients and their parameters, size, Message-ID), so that tests can see the envelope the server chose.

Usage: smtp_relay.py PORT LMTP_SOCKET LOG_FILE
"""
import email.parser
import json
import smtplib
import socketserver
import sys

MAX_SIZE = 52428800
EXTENSIONS = ['8BITMIME', 'DSN', 'ENHANCEDSTATUSCODES', 'SIZE %d' % MAX_SIZE, 'PIPELINING']


def path_and_params(text):
    """'<a@b> NOTIFY=SUCCESS' -> ('a@b', {'NOTIFY': 'SUCCESS'}); None when the path is malformed."""
    text = text.strip()
    if not text.startswith('<') or '>' not in text:
        return None
    end = text.index('>')
    params = {}
    for word in text[end + 1:].split():
        key, _, value = word.partition('=')
        params[key.upper()] = value
    return text[1:end], params


class Session(socketserver.StreamRequestHandler):
    def reply(self, line):
        self.wfile.write(line.encode() + b'\r\n')
        self.wfile.flush()

    def reset(self):
        self.sender = None
        self.sender_params = {}
        self.recipients = []

    def handle(self):
        self.reset()
        self.reply('220 localhost ESMTP test relay')
        while True:
            raw = self.rfile.readline(4096)
            if not raw:
                return
            line = raw.decode('utf-8', 'replace').rstrip('\r\n')
            verb, _, rest = line.partition(' ')
            verb = verb.upper()
            if verb == 'EHLO':
                self.reset()
                lines = ['localhost'] + EXTENSIONS
                for item in lines[:-1]:
                    self.reply('250-' + item)
                self.reply('250 ' + lines[-1])
            elif verb == 'HELO':
                self.reset()
                self.reply('250 localhost')
            elif verb == 'MAIL' and rest.upper().startswith('FROM:'):
                parsed = path_and_params(rest[5:])
                if parsed is None:
                    self.reply('501 5.5.4 Syntax error in MAIL')
                    continue
                self.reset()
                self.sender, self.sender_params = parsed
                self.reply('250 2.1.0 Ok')
            elif verb == 'RCPT' and rest.upper().startswith('TO:'):
                parsed = path_and_params(rest[3:])
                if self.sender is None:
                    self.reply('503 5.5.1 MAIL first')
                elif parsed is None or '@' not in parsed[0]:
                    self.reply('501 5.1.3 Bad recipient address')
                else:
                    self.recipients.append(parsed)
                    self.reply('250 2.1.5 Ok')
            elif verb == 'DATA':
                if not self.recipients:
                    self.reply('503 5.5.1 RCPT first')
                    continue
                self.reply('354 End data with <CR><LF>.<CR><LF>')
                self.receive()
            elif verb == 'RSET':
                self.reset()
                self.reply('250 2.0.0 Ok')
            elif verb == 'NOOP':
                self.reply('250 2.0.0 Ok')
            elif verb == 'QUIT':
                self.reply('221 2.0.0 Bye')
                return
            else:
                self.reply('502 5.5.2 Command not recognised')

    def receive(self):
        lines = []
        size = 0
        while True:
            raw = self.rfile.readline(1 << 20)
            if not raw:
                return
            if raw in (b'.\r\n', b'.\n'):
                break
            if raw.startswith(b'.'):
                raw = raw[1:]
            size += len(raw)
            lines.append(raw)
        data = b''.join(lines)
        if size > MAX_SIZE:
            self.reply('552 5.3.4 Message too big')
            self.reset()
            return
        try:
            with smtplib.LMTP(self.server.lmtp_socket) as lmtp:
                refused = lmtp.sendmail(self.sender, [r[0].split('@', 1)[0] for r in self.recipients], data)
        except (OSError, smtplib.SMTPException) as error:
            self.reply('451 4.3.0 Delivery failed: %s' % str(error).replace('\r', ' ').replace('\n', ' ')[:200])
            self.reset()
            return
        with open(self.server.log_file, 'a', encoding='utf-8') as log:
            log.write(json.dumps({'from': self.sender, 'mail_params': self.sender_params,
                                  'rcpt': [[r[0], r[1]] for r in self.recipients], 'size': size,
                                  'refused': sorted(refused),
                                  'message_id': email.parser.BytesHeaderParser().parsebytes(data)['Message-ID']}
                                 ) + '\n')
        self.reply('250 2.0.0 Ok: queued')
        self.reset()


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    port, lmtp_socket, log_file = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    server = Server(('127.0.0.1', port), Session)
    server.lmtp_socket = lmtp_socket
    server.log_file = log_file
    open(log_file, 'a').close()
    server.serve_forever()


main()
