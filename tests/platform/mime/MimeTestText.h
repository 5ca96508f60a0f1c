#pragma once

#include <QtCore/QByteArray>

// A test text with its line ends made CRLF, as on the wire.
inline QByteArray Crlf(QByteArray text)
{
    text.replace("\r\n", "\n");
    text.replace("\n", "\r\n");
    return text;
}
