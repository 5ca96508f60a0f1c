#pragma once

#include "platform/CString.h"

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QPair>

// Encoding of values in URLs and in "application/x-www-form-urlencoded"
// bodies.

// The value as UTF-8, with every byte other than an ASCII letter, a digit or
// one of "-._~" written as "%" and two upper-case hexadecimal digits.
CString PercentEncodeUtf8(const CString& value);

// Reverses percent-encoding once: "%XX" becomes that byte, the bytes are read
// as UTF-8. A "%" not followed by two hexadecimal digits stays as it is; "+"
// stays a plus sign.
CString PercentDecodeUtf8(const CString& value);

// A form body: name=value pairs joined by "&", each value percent-encoded
// unless its pair is marked literal (values that are fixed URNs).
struct FormField
{
    CString name;
    CString value;
    bool literal = false;
};
QByteArray BuildFormBody(const QList<FormField>& fields);
