#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

// Modified UTF-7 (RFC 3501, 5.1.3): how IMAP servers spell folder names
// outside printable ASCII.
QByteArray EncodeImapUtf7(const QString& name);
// Invalid input is returned as it stands (read as Latin-1), so a server's
// odd name still shows and round-trips.
QString DecodeImapUtf7(const QByteArray& name);
