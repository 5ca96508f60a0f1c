/*
 * Converts folder names between Unicode and IMAP's modified UTF-7. Encoding copies printable ASCII
 * and gathers the other UTF-16 units into runs, each written as one base64 section between & and
 * -. Decoding reverses this strictly and, at the first thing that does not fit, drops its partial
 * result and reads the whole name as raw bytes instead.
 */
#include "platform/imap/ImapUtf7.h"

#include "platform/AsciiDigits.h"

#include <QtCore/QStringDecoder>

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";

// Writes one run of UTF-16 units, 6 bits a digit, the last digit filled up with zero bits. The
// single unit 0x00E4 splits into 0, 14 and 4 bits over, shifted to 16, giving "&AOQ-". At most 4
// bits wait between units, so 32 bits are ample.
void FlushShifted(QByteArray& out, const QList<char16_t>& units)
{
    if (units.isEmpty())
        return;
    out += '&';
    std::uint32_t bits = 0;
    int count = 0;
    for (char16_t u : units) {
        bits = (bits << 16) | u;
        count += 16;
        while (count >= 6) {
            count -= 6;
            out += kAlphabet[(bits >> count) & 0x3F];
        }
    }
    if (count > 0)
        out += kAlphabet[(bits << (6 - count)) & 0x3F];
    out += '-';
}

} // namespace

QByteArray EncodeImapUtf7(const QString& name)
{
    QByteArray out;
    QList<char16_t> shifted;
    for (QChar c : name) {
        const char16_t u = c.unicode();
        if (u >= 0x20 && u <= 0x7E) {
            FlushShifted(out, shifted);
            shifted.clear();
            out += u == '&' ? QByteArray("&-") : QByteArray(1, static_cast<char>(u));
        } else {
            shifted.append(u);
        }
    }
    // A name may end inside a run, which still has to be written.
    FlushShifted(out, shifted);
    return out;
}

namespace {

// A name that is no modified UTF-7: servers that send eight-bit names send
// UTF-8 (RFC 6855), older ones a single-byte charset.
QString DecodeAsSent(const QByteArray& name)
{
    if (name.contains('\0'))
        return QString();
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString text = utf8.decode(name);
    return utf8.hasError() ? QString::fromLatin1(name) : text;
}

} // namespace

QString DecodeImapUtf7(const QByteArray& name)
{
    QString out;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (c != '&') {
            if (static_cast<unsigned char>(c) > 0x7E || static_cast<unsigned char>(c) < 0x20)
                return DecodeAsSent(name);
            out += QLatin1Char(c);
            continue;
        }
        const qsizetype end = name.indexOf('-', i + 1);
        if (end < 0)
            return DecodeAsSent(name);
        if (end == i + 1) {
            out += QLatin1Char('&');
            i = end;
            continue;
        }
        std::uint32_t bits = 0;
        int count = 0;
        QString piece;
        for (qsizetype j = i + 1; j < end; ++j) {
            // Reversing "&AOQ-", three digits bring 18 bits: the upper 16 are the unit 0x00E4, and
            // the 2 left over must be zero.
            const int v = Base64DigitValue(name[j], '+', ',');
            if (v < 0)
                return DecodeAsSent(name);
            bits = (bits << 6) | static_cast<std::uint32_t>(v);
            count += 6;
            if (count >= 16) {
                count -= 16;
                const auto unit = static_cast<char16_t>((bits >> count) & 0xFFFF);
                // No folder can be named with a NUL: the name is refused.
                if (unit == 0)
                    return QString();
                piece += QChar(unit);
            }
        }
        // Left-over bits must be zero padding shorter than one unit.
        if (count >= 6 || (bits & ((1u << count) - 1)) != 0 || piece.isEmpty())
            return DecodeAsSent(name);
        out += piece;
        // Stands on the closing -, which the loop's ++i then passes.
        i = end;
    }
    // Null only for a refused name.
    return out.isNull() ? QStringLiteral("") : out;
}
