#include "platform/http/UrlEncoding.h"

#include "platform/AsciiDigits.h"

namespace {

bool IsUnreserved(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
           || c == '_' || c == '~';
}

} // namespace

CString PercentEncodeUtf8(const CString& value)
{
    static const char digits[] = "0123456789ABCDEF";
    const QByteArray utf8 = value.ToUtf8();
    QByteArray out;
    out.reserve(utf8.size() * 3);
    for (const char c : utf8) {
        if (IsUnreserved(c)) {
            out.append(c);
        } else {
            const auto byte = static_cast<unsigned char>(c);
            out.append('%');
            out.append(digits[byte >> 4]);
            out.append(digits[byte & 0x0F]);
        }
    }
    return CString::FromUtf8(out);
}

CString PercentDecodeUtf8(const CString& value)
{
    const QByteArray utf8 = value.ToUtf8();
    QByteArray out;
    out.reserve(utf8.size());
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        if (utf8[i] == '%' && i + 2 < utf8.size() && HexDigitValue(utf8[i + 1]) >= 0
            && HexDigitValue(utf8[i + 2]) >= 0) {
            out.append(static_cast<char>(HexDigitValue(utf8[i + 1]) * 16 + HexDigitValue(utf8[i + 2])));
            i += 2;
        } else {
            out.append(utf8[i]);
        }
    }
    return CString::FromUtf8(out);
}

QByteArray BuildFormBody(const QList<FormField>& fields)
{
    QByteArray body;
    for (const FormField& field : fields) {
        if (!body.isEmpty())
            body.append('&');
        body.append(field.name.ToUtf8());
        body.append('=');
        body.append((field.literal ? field.value : PercentEncodeUtf8(field.value)).ToUtf8());
    }
    return body;
}
