"""Another mail client of the test Cyrus, over IMAP: files, flags, moves and expunges messages, and reports the
mailbox as the server holds it. Usage: cyrus_mail.py PORT USER COMMAND ARGS...

  create FOLDER...                 create and subscribe folders (and subscribe INBOX)
  deliver FOLDER SUBJECT...        append one message per subject
  bulk FOLDER COUNT PREFIX         append COUNT messages with subjects PREFIX0, PREFIX1, ...
  flag FOLDER SUBJECT FLAGS        add flags, such as "\\Seen \\Flagged"
  move FROM TO SUBJECT             move the message with that subject
  expunge FOLDER SUBJECT           remove the message with that subject
  state                            one line per message: folder TAB subject TAB seen TAB flagged TAB message-id
"""
import email
import imaplib
import socket
import sys


def ok(result):
    if result[0] != 'OK':
        raise SystemExit(str(result))
    return result[1]


def message(subject, user):
    return ('From: Bob <bob@example.test>\r\nTo: %s@example.test\r\nSubject: %s\r\n'
            'Date: Mon, 14 Dec 2026 09:30:00 +0000\r\nMessage-ID: <%s@example.test>\r\n'
            'MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nAbout %s.\r\n'
            % (user, subject, subject, subject)).encode()


def find(m, folder, subject):
    ok(m.select(folder))
    found = ok(m.uid('SEARCH', None, 'HEADER', 'Subject', '"%s"' % subject))[0].split()
    if len(found) != 1:
        raise SystemExit('%d messages named %s in %s' % (len(found), subject, folder))
    return found[0].decode()


def multiappend(m, folder, bodies):
    m.send(b'B1 APPEND ' + folder.encode())
    for body in bodies:
        m.send(b' {%d}\r\n' % len(body))
        if not m.readline().startswith(b'+'):
            raise SystemExit('APPEND refused')
        m.send(body)
    m.send(b'\r\n')
    while True:
        line = m.readline()
        if line.startswith(b'B1 '):
            if not line.startswith(b'B1 OK'):
                raise SystemExit(line.decode())
            return


def main():
    port, user, command, args = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4:]
    m = imaplib.IMAP4('127.0.0.1', port)
    # A literal waits for the server's continuation: without this each APPEND waits out delayed acknowledgements.
    m.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    m.login(user, 'secret')
    if command == 'create':
        ok(m.subscribe('INBOX'))
        for folder in args:
            ok(m.create(folder))
            ok(m.subscribe(folder))
    elif command == 'deliver':
        for subject in args[1:]:
            ok(m.append(args[0], None, None, message(subject, user)))
    elif command == 'bulk':
        # One MULTIAPPEND (RFC 3502) per hundred messages: one server transaction each.
        count = int(args[1])
        for start in range(0, count, 100):
            bodies = [message('%s%d' % (args[2], i), user) for i in range(start, min(count, start + 100))]
            multiappend(m, args[0], bodies)
    elif command == 'flag':
        uid = find(m, args[0], args[1])
        ok(m.uid('STORE', uid, '+FLAGS', '(%s)' % args[2]))
    elif command == 'move':
        uid = find(m, args[0], args[2])
        ok(m.uid('MOVE', uid, args[1]))
    elif command == 'expunge':
        uid = find(m, args[0], args[1])
        ok(m.uid('STORE', uid, '+FLAGS', '(\\Deleted)'))
        ok(m.uid('EXPUNGE', uid))
    elif command == 'state':
        for line in ok(m.list()):
            name = line.decode().rsplit(' ', 1)[1].strip('"')
            if '\\Noselect' in line.decode():
                continue
            if int(ok(m.select('"%s"' % name, readonly=True))[0]) == 0:
                continue  # an empty folder has no message 1 to fetch
            data = ok(m.fetch('1:*', '(FLAGS BODY.PEEK[HEADER.FIELDS (SUBJECT MESSAGE-ID)])'))
            for part in data:
                if not isinstance(part, tuple):
                    continue
                headers = email.message_from_bytes(part[1])
                flags = part[0].decode()
                print('%s\t%s\t%d\t%d\t%s' % (name, headers['Subject'], '\\Seen' in flags, '\\Flagged' in flags,
                                               headers['Message-ID']))
    else:
        raise SystemExit('unknown command ' + command)
    m.logout()


main()
