"""Reads each message file named on the command line with Python's email package (policy=default) and prints, per
message, a line "M <name>", then for every leaf part either "F <file name in hex> <bytes in hex>" (a part that
names a file) or "T <text in hex>" (a text part, or a multipart read as text, that names none, its lines
ending in line feeds). The part readers'
tests compare what the component reads with this."""

import sys
from email import policy
from email.parser import BytesParser


def main(paths):
    out = sys.stdout
    for path in paths:
        # From the bytes as they are: parse() reads a file in universal newline mode, which turns every CR LF and
        # every lone CR into a line feed before the parser sees them.
        with open(path, "rb") as f:
            message = BytesParser(policy=policy.default).parsebytes(f.read())
        out.write("M %s\n" % path.rsplit("/", 1)[-1])
        for part in message.walk():
            if part.is_multipart():
                continue
            name = part.get_filename()
            payload = part.get_payload(decode=True) or b""
            if name is not None:
                out.write("F %s %s\n" % (name.encode("utf-8").hex(), payload.hex()))
            elif part.get_content_maintype() in ("text", "multipart") and not part.is_attachment():
                lines = payload.replace(b"\r\n", b"\n").replace(b"\r", b"\n")
                out.write("T %s\n" % lines.decode("utf-8", "replace").encode("utf-8").hex())


if __name__ == "__main__":
    main(sys.argv[1:])
