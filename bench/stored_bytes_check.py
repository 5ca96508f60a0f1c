#!/usr/bin/env python3
"""Compares what a receive stored in the message cache with an independent
decoding of the messages the server holds (Python's email package).

    stored_bytes_check.py CACHE.sqlite MESSAGES_FOLDER

MESSAGES_FOLDER holds the server's messages, one file a message named
<uid>.eml. For every message the cache must hold a row whose subject and body
text equal what Python decodes (line ends and the spaces at line ends aside),
and whose attachments, in order, carry the very bytes of the message's
attachment parts. Prints a line for each difference (the first twenty) and a
summary; exit code 0 when nothing differs.
"""

import email
import email.policy
import os
import sqlite3
import sys


def normalized(text):
    lines = text.replace("\r\n", "\n").replace("\r", "\n").split("\n")
    return "\n".join(line.rstrip() for line in lines).strip()


def words(text):
    return " ".join(text.split())


def expected_of(raw):
    message = email.message_from_bytes(raw, policy=email.policy.default)
    body = message.get_body(preferencelist=("html", "plain"))
    text = body.get_content() if body is not None else ""
    attachments = []
    for part in message.walk():
        if part.is_multipart() or part is body:
            continue
        if part.get_content_maintype() == "text" and part.get_content_disposition() != "attachment":
            continue
        attachments.append((part.get_filename() or "", part.get_payload(decode=True) or b""))
    return str(message.get("subject", "")), text, attachments


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    cache = sqlite3.connect("file:" + sys.argv[1] + "?mode=ro", uri=True)
    folder = sys.argv[2]
    rows = {uid: (subject or "", body or "")
            for uid, subject, body in cache.execute("SELECT uid, subject, body_content FROM folder_messages")}
    stored_attachments = {}
    for uid, name, data in cache.execute(
            "SELECT uid, file_name, data FROM message_attachments ORDER BY uid, attachment_index"):
        stored_attachments.setdefault(uid, []).append((name or "", bytes(data or b"")))

    differences = []
    checked = attachment_bytes = 0
    for name in sorted(os.listdir(folder), key=lambda n: int(n.split(".")[0])):
        uid = name.split(".")[0]
        with open(os.path.join(folder, name), "rb") as f:
            subject, text, attachments = expected_of(f.read())
        checked += 1
        if uid not in rows:
            differences.append(f"UID {uid}: not stored")
            continue
        stored_subject, stored_body = rows[uid]
        if words(stored_subject) != words(subject):
            differences.append(f"UID {uid}: subject {stored_subject!r} against {subject!r}")
        if normalized(stored_body) != normalized(text):
            differences.append(f"UID {uid}: body text differs ({len(stored_body)} against {len(text)} characters)")
        stored = stored_attachments.get(uid, [])
        if [data for _, data in stored] != [data for _, data in attachments]:
            differences.append(f"UID {uid}: attachments differ ({[(n, len(d)) for n, d in stored]} against "
                               f"{[(n, len(d)) for n, d in attachments]})")
        attachment_bytes += sum(len(data) for _, data in attachments)
    for line in differences[:20]:
        print("  " + line)
    print(f"Stored bytes: {checked} messages checked ({len(rows)} rows stored, {attachment_bytes} attachment bytes), "
          f"{len(differences)} differences.")
    return 0 if not differences and len(rows) == checked else 1


if __name__ == "__main__":
    sys.exit(main())
