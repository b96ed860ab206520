"""Reads each message file named on the command line with Python's email package (policy=default) and prints, per
message, a line "M <name>", then for every leaf part either "F <file name in hex> <bytes in hex>" (a part that
names a file) or "T <text in hex>" (a text part, or a multipart read as text, that names none). The part readers'
tests compare what the component reads with this."""

import sys
from email import policy
from email.parser import BytesParser


def main(paths):
    out = sys.stdout
    for path in paths:
        with open(path, "rb") as f:
            message = BytesParser(policy=policy.default).parse(f)
        out.write("M %s\n" % path.rsplit("/", 1)[-1])
        for part in message.walk():
            if part.is_multipart():
                continue
            name = part.get_filename()
            payload = part.get_payload(decode=True) or b""
            if name is not None:
                out.write("F %s %s\n" % (name.encode("utf-8").hex(), payload.hex()))
            elif part.get_content_maintype() in ("text", "multipart") and not part.is_attachment():
                out.write("T %s\n" % payload.replace(b"\r", b"").decode("utf-8", "replace").encode("utf-8").hex())


if __name__ == "__main__":
    main(sys.argv[1:])
