#include "mail/window/SignatureContent.h"

#include <QtCore/QBuffer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QUrl>
#include <QtGui/QImage>
#include <QtGui/QTextBlock>
#include <QtGui/QTextDocument>

#include <map>

const wchar_t* const kUnableToInsertImageText = L"Unable to insert this image.";

namespace {

QString MimeTypeOf(RtfPictureType type)
{
    return type == RtfPictureType::Jpeg ? QStringLiteral("image/jpeg") : QStringLiteral("image/png");
}

QString DataUrl(const QByteArray& bytes, RtfPictureType type)
{
    return QStringLiteral("data:") + MimeTypeOf(type) + QStringLiteral(";base64,")
           + QString::fromLatin1(bytes.toBase64());
}

} // namespace

CString PlainTextToRtf(CString text)
{
    QString body;
    for (const QChar c : text.q()) {
        const char16_t u = c.unicode();
        if (u == u'\\' || u == u'{' || u == u'}') {
            body += QLatin1Char('\\');
            body += c;
        } else if (u == u'\r') {
            continue;
        } else if (u == u'\n') {
            body += QLatin1String("\\par ");
        } else if (u < 0x80) {
            body += c;
        } else {
            // Unicode escapes keep every character whatever the reader's
            // code page; "?" stands in for readers without them.
            body += QLatin1String("\\u") + QString::number(static_cast<int>(static_cast<std::int16_t>(u)))
                    + QLatin1Char('?');
        }
    }
    return CString(QStringLiteral("{\\rtf1\\ansi\\deff0{") + body + QStringLiteral("}}"));
}

bool LoadSignaturePicture(const CString& path, SignaturePicture& picture)
{
    picture = SignaturePicture();
    QFile file(path.q());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const qint64 length = file.size();
    if (length <= 0 || length > kMaxSignaturePictureBytes)
        return false;
    QByteArray bytes = file.read(length);
    if (bytes.size() < length)
        return false;
    RtfPictureType type = DetectRtfPictureType(bytes);
    const QImage image = QImage::fromData(bytes);
    if (image.isNull())
        return false;
    if (type == RtfPictureType::None) {
        bytes.clear();
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        if (!image.save(&buffer, "PNG"))
            return false;
        type = RtfPictureType::Png;
    }
    picture.bytes = bytes;
    picture.type = type;
    picture.fileName = CString(QFileInfo(path.q()).fileName());
    return true;
}

CString ImageFileToRtfPicture(CString path)
{
    SignaturePicture picture;
    if (!LoadSignaturePicture(path, picture))
        return CString(L"");
    QString hex;
    const QByteArray digits = picture.bytes.toHex();
    hex.reserve(digits.size() + digits.size() / 64 + 1);
    for (qsizetype at = 0; at < digits.size(); at += 64) {
        hex += QLatin1String(digits.mid(at, 64));
        if (at + 64 <= digits.size())
            hex += QLatin1Char('\n'); // after every 32 bytes
    }
    return CString::Formatted(L"{\\rtf1\\ansi{\\pict%s\n%s}}",
                              CString(picture.type == RtfPictureType::Jpeg ? L"\\jpegblip" : L"\\pngblip"),
                              CString(hex));
}

CString ImageFileToHtmlImage(CString path)
{
    SignaturePicture picture;
    if (!LoadSignaturePicture(path, picture))
        return CString(L"");
    return CString::Formatted(L"<img alt=\"%s\" src=\"%s\">", EscapeSignatureHtml(picture.fileName),
                              CString(DataUrl(picture.bytes, picture.type)));
}

CString EscapeSignatureHtml(const CString& text)
{
    QString out;
    for (const QChar c : text.q()) {
        switch (c.unicode()) {
        case u'&':
            out += QLatin1String("&amp;");
            break;
        case u'<':
            out += QLatin1String("&lt;");
            break;
        case u'>':
            out += QLatin1String("&gt;");
            break;
        case u'"':
            out += QLatin1String("&quot;");
            break;
        case u'\r':
            break;
        case u'\n':
            out += QLatin1String("<br>");
            break;
        default:
            out += c;
        }
    }
    return CString(out);
}

CString BuildSignatureHtml(const QTextDocument& document)
{
    QString html = document.toHtml();
    const qsizetype bodyTag = html.indexOf(QLatin1String("<body"));
    const qsizetype bodyStart = bodyTag < 0 ? -1 : html.indexOf(QLatin1Char('>'), bodyTag);
    const qsizetype bodyEnd = html.lastIndexOf(QLatin1String("</body>"));
    QString inner = bodyStart >= 0 && bodyEnd > bodyStart ? html.mid(bodyStart + 1, bodyEnd - bodyStart - 1) : html;
    inner = inner.trimmed();

    // Mail carries the pictures themselves: every image name of the document
    // becomes a data: URL of its bytes.
    std::map<QString, QString> urls;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (!format.isImageFormat())
                continue;
            const QString name = format.toImageFormat().name();
            if (urls.count(name))
                continue;
            QByteArray bytes;
            RtfPictureType type = RtfPictureType::None;
            if (DocumentPictureBytes(document, CString(name), bytes, type))
                urls[name] = DataUrl(bytes, type);
        }
    }
    for (const auto& [name, url] : urls)
        inner.replace(QStringLiteral("src=\"") + name.toHtmlEscaped() + QLatin1Char('"'),
                      QStringLiteral("src=\"") + url + QLatin1Char('"'));
    return CString(QStringLiteral("<div class=\"tavmora-signature\">") + inner + QStringLiteral("</div>"));
}
