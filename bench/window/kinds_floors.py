"""The plain clients of kinds-measure.mjs: mail written into the servers, what they hold, and the floors, each the
same work as one plain client does it with Python's standard library, timed around the requests alone (a line with
the seconds).

  kinds_floors.py fill-imap PORT USER FOLDER COUNT TAG          COUNT messages by MULTIAPPEND (created first)
  kinds_floors.py count-imap PORT USER FOLDER                   the folder's MESSAGES as STATUS gives them
  kinds_floors.py jmap-fetch-destroy SESSION CA USER MAILBOX    Email/query, Email/get, each blob, Email/set destroy
  kinds_floors.py jmap-import SESSION CA USER MAILBOX COUNT TAG  an upload each, then Email/import of them all
  kinds_floors.py imap-to-jmap PORT IUSER FOLDER SESSION CA USER MAILBOX
                                                                 FETCH all, an upload each, Email/import, expunge
  kinds_floors.py jmap-to-imap SESSION CA USER MAILBOX PORT IUSER FOLDER
                                                                 Email/query, get, each blob, an APPEND each, destroy
  kinds_floors.py jmap-move SESSION CA USER MAILBOX TO          Email/query (untimed), then Email/set moving them
                                                                 all into TO, as many a call as the server takes
  kinds_floors.py ews-move URL CA USER FOLDER_ID TO_ID           FindItem (untimed), one MoveItem of them all
  kinds_floors.py graph-move GRAPH_URL CA TOKEN FOLDER_ID TO_ID  the ids listed (untimed), moves 20 to a $batch
  kinds_floors.py ews-count URL CA USER FOLDER_ID              the folder's items as FindItem counts them
  kinds_floors.py ews-fetch-delete URL CA USER FOLDER_ID        FindItem, one GetItem of all with their MIME, one
                                                                 DeleteItem of all (the FindItem untimed)
  kinds_floors.py graph-fetch-delete GRAPH_URL CA TOKEN FOLDER_ID
                                                                 the ids listed (untimed), $value reads 20 to a
                                                                 $batch, then DELETEs 20 to a $batch
  kinds_floors.py gmail-fetch-trash API CA TOKEN LABEL           the ids listed (untimed), messages.get raw each,
                                                                 one batchModify adding TRASH

The messages are the shape route-measure.mjs writes: a plain text of about 1.1 KB.
"""
import base64
import http.client
import imaplib
import json
import re
import socket
import ssl
import sys
import time
import urllib.parse


def message(to, box, i, tag):
    body = 'The text of %s %d.\r\n%s' % (box, i, 'A line of the message body, as a short mail has.\r\n' * 20)
    return ('From: Anna <anna@example.org>\r\nTo: %s\r\nSubject: %s %d\r\nDate: Mon, 02 Mar 2026 09:30:00 +0000\r\n'
            'Message-ID: <%s-%d-%s@example.org>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n'
            '\r\n%s' % (to, box, i, box.replace(' ', ''), i, tag, body)).encode()


def imap(port, user):
    m = imaplib.IMAP4('127.0.0.1', int(port))
    m.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    assert m.login(user, 'secret')[0] == 'OK'
    return m


def multiappend(m, folder, bodies):
    m.send(b'B1 APPEND "' + folder.encode() + b'"')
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


class Jmap:
    """A JMAP client on one kept-alive HTTPS connection, signed in with Basic."""

    def __init__(self, session_url, ca, user):
        self.context = ssl.create_default_context(cafile=ca)
        self.auth = 'Basic ' + base64.b64encode(('%s:secret' % user).encode()).decode()
        url = urllib.parse.urlsplit(session_url)
        self.connection = http.client.HTTPSConnection(url.hostname, url.port, context=self.context)
        session = json.loads(self.request('GET', url.path))
        self.api = urllib.parse.urlsplit(session['apiUrl']).path
        self.download = session['downloadUrl']
        self.upload = session['uploadUrl']
        self.account = session['primaryAccounts']['urn:ietf:params:jmap:mail']
        core = session['capabilities']['urn:ietf:params:jmap:core']
        self.chunk = min(core.get('maxObjectsInGet', 500), core.get('maxObjectsInSet', 500), 1000)

    def request(self, method, path, body=None, content_type='application/json'):
        headers = {'Authorization': self.auth}
        if body is not None:
            headers['Content-Type'] = content_type
        self.connection.request(method, path, body=body, headers=headers)
        answer = self.connection.getresponse()
        data = answer.read()
        if answer.status >= 300:
            raise SystemExit('%s %s: %d %s' % (method, path, answer.status, data[:300]))
        return data

    def call(self, name, arguments):
        body = json.dumps({'using': ['urn:ietf:params:jmap:core', 'urn:ietf:params:jmap:mail'],
                           'methodCalls': [[name, dict(arguments, accountId=self.account), '0']]})
        reply = json.loads(self.request('POST', self.api, body.encode()))['methodResponses'][0]
        if reply[0] == 'error':
            raise SystemExit('%s: %s' % (name, reply[1]))
        return reply[1]

    def mailbox(self, name):
        for box in self.call('Mailbox/get', {'ids': None, 'properties': ['name']})['list']:
            if box['name'] == name:
                return box['id']
        raise SystemExit('no mailbox ' + name)

    def blob(self, blob_id):
        url = (self.download.replace('{accountId}', self.account).replace('{blobId}', blob_id)
               .replace('{name}', 'm.eml').replace('{type}', 'message/rfc822'))
        return self.request('GET', urllib.parse.urlsplit(url).path + '?' + urllib.parse.urlsplit(url).query)

    def fetch_all(self, mailbox):
        ids = self.call('Email/query', {'filter': {'inMailbox': mailbox}, 'limit': 100000})['ids']
        bodies = []
        for start in range(0, len(ids), self.chunk):
            emails = self.call('Email/get', {'ids': ids[start:start + self.chunk], 'properties': ['blobId']})['list']
            bodies.extend(self.blob(email['blobId']) for email in emails)
        return ids, bodies

    def destroy(self, ids):
        for start in range(0, len(ids), self.chunk):
            done = self.call('Email/set', {'destroy': ids[start:start + self.chunk]})
            assert len(done.get('destroyed') or []) == len(ids[start:start + self.chunk]), done.get('notDestroyed')

    def import_all(self, mailbox, bodies):
        path = urllib.parse.urlsplit(self.upload.replace('{accountId}', self.account)).path
        blobs = [json.loads(self.request('POST', path, body, 'message/rfc822'))['blobId'] for body in bodies]
        for start in range(0, len(blobs), self.chunk):
            emails = {'e%d' % i: {'blobId': blob, 'mailboxIds': {mailbox: True}}
                      for i, blob in enumerate(blobs[start:start + self.chunk])}
            done = self.call('Email/import', {'emails': emails})
            assert len(done.get('created') or {}) == len(emails), done.get('notCreated')


def soap(url, ca, user, body):
    parts = urllib.parse.urlsplit(url)
    connection = soap.connections.get(url)
    if connection is None:
        connection = http.client.HTTPSConnection(parts.hostname, parts.port,
                                                 context=ssl.create_default_context(cafile=ca))
        soap.connections[url] = connection
    envelope = ('<?xml version="1.0" encoding="utf-8"?><soap:Envelope '
                'xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/" '
                'xmlns:t="http://schemas.microsoft.com/exchange/services/2006/types" '
                'xmlns:m="http://schemas.microsoft.com/exchange/services/2006/messages"><soap:Header>'
                '<t:RequestServerVersion Version="Exchange2013_SP1"/></soap:Header><soap:Body>%s</soap:Body>'
                '</soap:Envelope>' % body)
    auth = 'Basic ' + base64.b64encode(('%s:secret' % user).encode()).decode()
    connection.request('POST', parts.path, body=envelope.encode(),
                       headers={'Content-Type': 'text/xml; charset=utf-8', 'Authorization': auth})
    answer = connection.getresponse()
    data = answer.read().decode()
    if answer.status != 200:
        raise SystemExit('EWS %d: %s' % (answer.status, data[:300]))
    return data


soap.connections = {}


def ews_ids(url, ca, user, folder):
    """The item ids of an Exchange folder, as one FindItem lists them."""
    found = soap(url, ca, user, '<m:FindItem Traversal="Shallow"><m:ItemShape><t:BaseShape>IdOnly</t:BaseShape>'
                 '</m:ItemShape><m:IndexedPageItemView MaxEntriesReturned="100000" Offset="0" '
                 'BasePoint="Beginning"/><m:ParentFolderIds><t:FolderId Id="%s"/></m:ParentFolderIds>'
                 '</m:FindItem>' % folder)
    return re.findall(r'<t:ItemId Id="([^"]+)"(?: ChangeKey="[^"]*")?\s*/>', found)


def https_json(origin, ca, token, method, path, body=None):
    parts = urllib.parse.urlsplit(origin)
    key = (parts.hostname, parts.port)
    connection = https_json.connections.get(key)
    if connection is None:
        connection = http.client.HTTPSConnection(parts.hostname, parts.port,
                                                 context=ssl.create_default_context(cafile=ca))
        https_json.connections[key] = connection
    headers = {'Authorization': 'Bearer ' + token}
    if body is not None:
        headers['Content-Type'] = 'application/json'
        body = json.dumps(body).encode()
    connection.request(method, path, body=body, headers=headers)
    answer = connection.getresponse()
    data = answer.read()
    if answer.status >= 300:
        raise SystemExit('%s %s: %d %s' % (method, path, answer.status, data[:300]))
    return json.loads(data) if data else None


https_json.connections = {}


def graph_batch(graph, ca, token, base, requests):
    """One $batch of the requests, every step of it answered with success."""
    answer = https_json(graph, ca, token, 'POST', base + '/$batch', {'requests': requests})
    bad = [r for r in answer['responses'] if r['status'] >= 300]
    assert not bad, bad[:2]


def graph_ids(graph, ca, token, folder):
    """The Graph API's path and the ids of a mail folder's messages, every page of the listing."""
    base = urllib.parse.urlsplit(graph).path.rstrip('/')
    ids = []
    page = '%s/me/mailFolders/%s/messages?$select=id&$top=1000' % (base, folder)
    while page:
        listed = https_json(graph, ca, token, 'GET', page)
        ids += [each['id'] for each in listed['value']]
        page = listed.get('@odata.nextLink')
        if page:
            page = urllib.parse.urlsplit(page).path + '?' + urllib.parse.urlsplit(page).query
    return base, ids


def main():
    command, args = sys.argv[1], sys.argv[2:]
    if command == 'fill-imap':
        port, user, folder, count, tag = args
        m = imap(port, user)
        m.create('"%s"' % folder)
        m.subscribe('"%s"' % folder)
        for start in range(0, int(count), 500):
            multiappend(m, folder, [message(user, folder, i, tag) for i in range(start, min(int(count), start + 500))])
        return
    if command == 'count-imap':
        port, user, folder = args
        m = imap(port, user)
        typ, data = m.status('"%s"' % folder, '(MESSAGES)')
        assert typ == 'OK', data
        print(data[0].decode().split('MESSAGES ')[1].rstrip(')'))
        return
    if command == 'jmap-fetch-destroy':
        session, ca, user, name = args
        j = Jmap(session, ca, user)
        mailbox = j.mailbox(name)
        t = time.perf_counter()
        ids, bodies = j.fetch_all(mailbox)
        j.destroy(ids)
        print(time.perf_counter() - t)
        return
    if command == 'jmap-import':
        session, ca, user, name, count, tag = args
        j = Jmap(session, ca, user)
        mailbox = j.mailbox(name)
        bodies = [message(user, name, i, tag) for i in range(int(count))]
        t = time.perf_counter()
        j.import_all(mailbox, bodies)
        print(time.perf_counter() - t)
        return
    if command == 'imap-to-jmap':
        port, imap_user, folder, session, ca, user, name = args
        m = imap(port, imap_user)
        j = Jmap(session, ca, user)
        mailbox = j.mailbox(name)
        assert m.select('"%s"' % folder)[0] == 'OK'
        t = time.perf_counter()
        typ, data = m.uid('FETCH', '1:*', '(BODY.PEEK[])')
        assert typ == 'OK'
        bodies = [part[1] for part in data if isinstance(part, tuple)]
        j.import_all(mailbox, bodies)
        assert m.uid('STORE', '1:*', '+FLAGS.SILENT', '(\\Deleted)')[0] == 'OK'
        assert m.expunge()[0] == 'OK'
        print(time.perf_counter() - t)
        return
    if command == 'jmap-to-imap':
        session, ca, user, name, port, imap_user, folder = args
        m = imap(port, imap_user)
        j = Jmap(session, ca, user)
        mailbox = j.mailbox(name)
        t = time.perf_counter()
        ids, bodies = j.fetch_all(mailbox)
        for body in bodies:
            assert m.append('"%s"' % folder, None, None, body)[0] == 'OK'
        j.destroy(ids)
        print(time.perf_counter() - t)
        return
    if command == 'jmap-move':
        session, ca, user, name, to = args
        j = Jmap(session, ca, user)
        source, target = j.mailbox(name), j.mailbox(to)
        ids = j.call('Email/query', {'filter': {'inMailbox': source}, 'limit': 100000})['ids']
        t = time.perf_counter()
        for start in range(0, len(ids), j.chunk):
            update = {i: {'mailboxIds/' + source: None, 'mailboxIds/' + target: True} for i in ids[start:start + j.chunk]}
            done = j.call('Email/set', {'update': update})
            assert len(done.get('updated') or {}) == len(update), done.get('notUpdated')
        print(time.perf_counter() - t)
        return
    if command == 'ews-move':
        url, ca, user, folder, to = args
        ids = ews_ids(url, ca, user, folder)
        items = ''.join('<t:ItemId Id="%s"/>' % i for i in ids)
        t = time.perf_counter()
        moved = soap(url, ca, user, '<m:MoveItem><m:ToFolderId><t:FolderId Id="%s"/></m:ToFolderId>'
                     '<m:ItemIds>%s</m:ItemIds><m:ReturnNewItemIds>true</m:ReturnNewItemIds></m:MoveItem>' % (to, items))
        assert moved.count('ResponseClass="Success"') == len(ids), moved[:500]
        print(time.perf_counter() - t)
        print(len(ids), file=sys.stderr)
        return
    if command == 'graph-move':
        graph, ca, token, folder, to = args
        base, ids = graph_ids(graph, ca, token, folder)
        t = time.perf_counter()
        for start in range(0, len(ids), 20):
            requests = [{'id': str(n), 'method': 'POST', 'url': '/me/messages/%s/move' % i,
                         'headers': {'Content-Type': 'application/json'}, 'body': {'destinationId': to}}
                        for n, i in enumerate(ids[start:start + 20])]
            graph_batch(graph, ca, token, base, requests)
        print(time.perf_counter() - t)
        print(len(ids), file=sys.stderr)
        return
    if command == 'ews-count':
        url, ca, user, folder = args
        found = soap(url, ca, user, '<m:FindItem Traversal="Shallow"><m:ItemShape><t:BaseShape>IdOnly</t:BaseShape>'
                     '</m:ItemShape><m:IndexedPageItemView MaxEntriesReturned="1" Offset="0" BasePoint="Beginning"/>'
                     '<m:ParentFolderIds><t:FolderId Id="%s"/></m:ParentFolderIds></m:FindItem>' % folder)
        print(re.search(r'TotalItemsInView="(\d+)"', found).group(1))
        return
    if command == 'ews-fetch-delete':
        url, ca, user, folder = args
        ids = ews_ids(url, ca, user, folder)
        items = ''.join('<t:ItemId Id="%s"/>' % i for i in ids)
        t = time.perf_counter()
        got = soap(url, ca, user, '<m:GetItem><m:ItemShape><t:BaseShape>IdOnly</t:BaseShape>'
                   '<t:IncludeMimeContent>true</t:IncludeMimeContent></m:ItemShape><m:ItemIds>%s</m:ItemIds>'
                   '</m:GetItem>' % items)
        assert got.count('MimeContent') >= len(ids), 'GetItem answered %d of %d' % (got.count('MimeContent'), len(ids))
        deleted = soap(url, ca, user, '<m:DeleteItem DeleteType="HardDelete"><m:ItemIds>%s</m:ItemIds>'
                       '</m:DeleteItem>' % items)
        assert deleted.count('ResponseClass="Success"') == len(ids), deleted[:500]
        print(time.perf_counter() - t)
        print(len(ids), file=sys.stderr)
        return
    if command == 'graph-fetch-delete':
        graph, ca, token, folder = args
        base, ids = graph_ids(graph, ca, token, folder)
        t = time.perf_counter()
        # The bodies 20 to a $batch of $value reads (each body the base64 of its MIME), then the deletions 20 to a
        # $batch.
        for start in range(0, len(ids), 20):
            requests = [{'id': str(n), 'method': 'GET', 'url': '/me/messages/%s/$value' % i}
                        for n, i in enumerate(ids[start:start + 20])]
            answer = https_json(graph, ca, token, 'POST', base + '/$batch', {'requests': requests})
            assert len(answer['responses']) == len(requests), answer
            for each in answer['responses']:
                assert each['status'] == 200 and base64.b64decode(each['body'], validate=True), each
        for start in range(0, len(ids), 20):
            requests = [{'id': str(n), 'method': 'DELETE', 'url': '/me/messages/%s' % i}
                        for n, i in enumerate(ids[start:start + 20])]
            graph_batch(graph, ca, token, base, requests)
        print(time.perf_counter() - t)
        print(len(ids), file=sys.stderr)
        return
    if command == 'gmail-fetch-trash':
        api, ca, token, label = args
        ids = []
        page = None
        while True:
            path = '/gmail/v1/users/me/messages?maxResults=500&labelIds=%s' % label
            if page:
                path += '&pageToken=' + urllib.parse.quote(page)
            listed = https_json(api, ca, token, 'GET', path)
            ids += [each['id'] for each in listed.get('messages', [])]
            page = listed.get('nextPageToken')
            if not page:
                break
        t = time.perf_counter()
        for i in ids:
            https_json(api, ca, token, 'GET', '/gmail/v1/users/me/messages/%s?format=raw' % i)
        for start in range(0, len(ids), 1000):
            https_json(api, ca, token, 'POST', '/gmail/v1/users/me/messages/batchModify',
                       {'ids': ids[start:start + 1000], 'addLabelIds': ['TRASH'], 'removeLabelIds': [label]})
        print(time.perf_counter() - t)
        print(len(ids), file=sys.stderr)
        return
    raise SystemExit('unknown command ' + command)


main()
