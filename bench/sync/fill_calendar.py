"""Fills a CalDAV calendar with COUNT events, one PUT each over one kept connection (reopened when the server
closes it). Usage: fill_calendar.py CALENDAR_URL CA_FILE COUNT (user alice, password "secret")."""
import base64
import http.client
import ssl
import sys
import urllib.parse

url, ca_file, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
parts = urllib.parse.urlsplit(url)
context = ssl.create_default_context(cafile=ca_file)
auth = 'Basic ' + base64.b64encode(b'alice:secret').decode()


def connect():
    return http.client.HTTPSConnection(parts.hostname, parts.port, context=context, timeout=60)


connection = connect()
for i in range(count):
    body = ('BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Quillpost//Bench//EN\r\nBEGIN:VEVENT\r\n'
            'UID:bench-%d\r\nDTSTAMP:20260101T000000Z\r\nDTSTART:20270105T100000Z\r\n'
            'DTEND:20270105T110000Z\r\nSUMMARY:Event %d\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n' % (i, i)).encode()
    for attempt in range(2):
        try:
            connection.request('PUT', parts.path + 'event-%d.ics' % i, body,
                               {'Authorization': auth, 'Content-Type': 'text/calendar; charset=utf-8',
                                'If-None-Match': '*'})
            answer = connection.getresponse()
            answer.read()
            if answer.getheader('connection', '').lower() == 'close' or answer.version == 10:
                connection.close()
                connection = connect()
            break
        except (http.client.HTTPException, OSError):
            connection.close()
            connection = connect()
    else:
        raise SystemExit('cannot store event %d' % i)
    if answer.status not in (201, 204):
        raise SystemExit('PUT event %d: %d' % (i, answer.status))
