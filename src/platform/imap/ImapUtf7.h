#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

// Modified UTF-7 (RFC 3501, 5.1.3): how IMAP servers spell folder names
// outside printable ASCII.
QByteArray EncodeImapUtf7(const QString& name);
// Invalid input is returned as it stands, read as UTF-8 when it is UTF-8
// (servers that send raw eight-bit names) and else as Latin-1, so a
// server's odd name still shows. A name that holds or decodes to a NUL
// character gives a null string: no folder can be named so.
QString DecodeImapUtf7(const QByteArray& name);
