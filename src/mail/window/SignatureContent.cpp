/*
 * Builds the RTF and HTML forms of a signature and its pictures, and tells whether a composed
 * document holds more than the signature. LoadSignaturePicture reads a picture file for both image
 * functions, which differ in how they encode its bytes. BuildSignatureHtml wraps the signature in
 * a div of class tavmora-signature, and HasContentBesidesSignature looks for that div to set the
 * signature aside. The class name must therefore stay the same in both places.
 */
#include "mail/window/SignatureContent.h"

#include "mail/backend/MailMimeText.h"
#include "mail/window/MailReading.h"

#include <QtCore/QBuffer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>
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

// Signature and document text are compared without white space, because line breaks and
// indentation can change when HTML is turned into text.
QString WithoutWhiteSpace(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text)
        if (!c.isSpace())
            out += c;
    return out;
}

qsizetype CountPictures(const QString& html)
{
    return html.count(QLatin1String("<img"), Qt::CaseInsensitive);
}

// The document without the blocks the signature brought: each
// <div class="tavmora-signature"> up to its own end tag, while it still
// holds just the signature's text (white space aside) and no picture the
// signature did not have. A block the user wrote into stays.
QString WithoutSignatureBlocks(QString html, const QString& signatureText, qsizetype signaturePictures)
{
    static const QRegularExpression start(QStringLiteral(R"(<div\b[^>]*\bclass\s*=\s*["']?tavmora-signature\b[^>]*>)"),
                                          QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression division(QStringLiteral(R"(<(/?)div\b[^>]*>)"),
                                             QRegularExpression::CaseInsensitiveOption);
    const QString wanted = WithoutWhiteSpace(signatureText);
    qsizetype from = 0;
    for (QRegularExpressionMatch block = start.match(html, from); block.hasMatch(); block = start.match(html, from)) {
        // A block whose end tag is missing reaches to the end of the document.
        qsizetype end = html.size();
        int depth = 1;
        for (QRegularExpressionMatchIterator it = division.globalMatch(html, block.capturedEnd()); it.hasNext();) {
            const QRegularExpressionMatch tag = it.next();
            // Counting nested divs finds the block's own end tag: in a block holding
            // "A<div>B</div>" the depth goes 1, 2, 1, 0, so the block ends at the second end tag
            // and not at the first.
            depth += tag.captured(1).isEmpty() ? 1 : -1;
            if (depth == 0) {
                end = tag.capturedEnd();
                break;
            }
        }
        const qsizetype begin = block.capturedStart();
        const QString content = html.mid(begin, end - begin);
        // More pictures than the signature has means that the user pasted one into the block, so
        // it is kept even though its text still matches. Fewer are accepted.
        if (WithoutWhiteSpace(HtmlToPlainText(CString(content)).q()) == wanted
            && CountPictures(content) <= signaturePictures) {
            html.remove(begin, end - begin);
            // After a removal the following text has moved up to begin, so the search goes on
            // there. A kept block is passed only up to the end of its start tag, so that a
            // signature block nested in it is still examined.
            from = begin;
        } else {
            from = block.capturedEnd();
        }
    }
    return html;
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
            // Dropping the carriage return makes a CR LF line end give one paragraph break, not
            // two.
            continue;
        } else if (u == u'\n') {
            // The blank ends the control word; without it a letter that follows would be read as
            // part of its name.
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

// Fills picture only after the last check has passed, so on failure it stays empty. JPEG and PNG
// files keep their own bytes; another format that QImage can read, such as BMP, is converted to
// PNG.
bool LoadSignaturePicture(const CString& path, SignaturePicture& picture)
{
    picture = SignaturePicture();
    QFile file(path.q());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const qint64 length = file.size();
    // The size is tested before reading, so an oversized file is never loaded into memory.
    if (length <= 0 || length > kMaxSignaturePictureBytes)
        return false;
    QByteArray bytes = file.read(length);
    if (bytes.size() < length)
        return false;
    RtfPictureType type = DetectRtfPictureType(bytes);
    // Decoding is done for JPEG and PNG too, since a recognised type does not prove that the rest
    // of the file is a readable picture.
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
    // The name stays that of the file on disk, so a converted "logo.bmp" keeps this name although
    // its bytes are now PNG.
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
    // Breaks the hex digits into lines of 64. A picture of 100 bytes has 200 digits, which gives
    // three full lines with a line break each and a last line of 8 digits.
    for (qsizetype at = 0; at < digits.size(); at += 64) {
        hex += QLatin1String(digits.mid(at, 64));
        if (at + 64 <= digits.size())
            hex += QLatin1Char('\n'); // after every 32 bytes
    }
    // The line break after the picture type ends that control word; without it leading hex digits
    // would be read as its numeric parameter.
    return CString::Formatted(L"{\\rtf1\\ansi{\\pict%s\n%s}}",
                              CString(picture.type == RtfPictureType::Jpeg ? L"\\jpegblip" : L"\\pngblip"),
                              CString(hex));
}

CString ImageFileToHtmlImage(CString path)
{
    SignaturePicture picture;
    if (!LoadSignaturePicture(path, picture))
        return CString(L"");
    return CString::Formatted(L"<img alt=\"%s\" src=\"%s\">", HtmlEscapeWithBreaks(picture.fileName),
                              CString(DataUrl(picture.bytes, picture.type)));
}

CString BuildSignatureHtml(const QTextDocument& document)
{
    QString html = document.toHtml();
    // toHtml returns a whole page, of which only the inside of the body is wanted. The body tag
    // carries attributes, so its end is searched separately; if the tags are not found, the whole
    // text is used.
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
            // A picture used several times in the document is encoded once. A name whose bytes
            // cannot be had gets no entry, and its src stays as it is.
            if (urls.count(name))
                continue;
            QByteArray bytes;
            RtfPictureType type = RtfPictureType::None;
            if (DocumentPictureBytes(document, CString(name), bytes, type))
                urls[name] = DataUrl(bytes, type);
        }
    }
    // toHtml writes names escaped, so "a&b.png" has to be searched as "a&amp;b.png". The closing
    // quote in the pattern keeps "pic1" from matching the start of "pic10".
    for (const auto& [name, url] : urls)
        inner.replace(QStringLiteral("src=\"") + name.toHtmlEscaped() + QLatin1Char('"'),
                      QStringLiteral("src=\"") + url + QLatin1Char('"'));
    return CString(QStringLiteral("<div class=\"tavmora-signature\">") + inner + QStringLiteral("</div>"));
}

CString PlainBodyHtmlWithSignature(const CString& text, const CString& signatureText, const CString& signatureHtml)
{
    CString body = HtmlEscapeWithBreaks(text);
    if (signatureText.IsEmpty() || signatureHtml.IsEmpty())
        return body;
    // Body and signature go through the same escaping, so a signature already in the text can be
    // found there and give way to its HTML form in place. Otherwise the HTML is added at the end
    // after a line break.
    const CString escaped = HtmlEscapeWithBreaks(signatureText);
    if (!escaped.IsEmpty() && body.Find(escaped) >= 0)
        body.Replace(escaped, signatureHtml);
    else
        body += L"<br>" + signatureHtml;
    return body;
}

bool HasContentBesidesSignature(const CString& documentHtml, const CString& signatureText, const CString& signatureHtml)
{
    const bool signatureSet = !signatureText.IsEmpty() || !signatureHtml.IsEmpty();
    // The signature's HTML serves only to say how many pictures belong to it; its words are
    // compared through signatureText.
    const QString document =
        signatureSet ? WithoutSignatureBlocks(documentHtml.q(), signatureText.q(), CountPictures(signatureHtml.q()))
                     : documentHtml.q();
    // A pasted picture is content even when the document has no text.
    if (CountPictures(document) > 0)
        return true;
    // The signature may also stand outside a marked block, so its text is taken out of what is
    // left. With the signature "Ann Lee", a document reading "Hi Ann Lee" leaves "Hi" and counts
    // as content, while "Ann Lee" alone leaves nothing.
    QString text = WithoutWhiteSpace(HtmlToPlainText(CString(document)).q());
    const QString signature = WithoutWhiteSpace(signatureText.q());
    if (!signature.isEmpty())
        text.remove(signature);
    return !text.isEmpty();
}
