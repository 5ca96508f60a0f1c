/*
 * Makes attachment names usable, checks files before they are attached and repairs message text
 * that was decoded wrongly. A name is stripped, split, replaced and shortened in an order the
 * steps rely on. A file is read within the size limit, and the bytes read are what the services'
 * scanner gets. Text repair starts only when HasMisdecodedText finds a sign of damage, because its
 * removals would otherwise change text that a writer meant.
 */
#include "mail/window/MessageFileHelpers.h"

#include "mail/backend/ImapMailRecords.h"
#include "mail/backend/MailMimeRepair.h"
#include "mail/backend/MailServices.h"
#include "mail/security/AttachmentSecurity.h"

#include <QtCore/QFile>
#include <QtCore/QString>

#include <algorithm>
#include <initializer_list>

namespace {

// These characters are invisible but change the order in which a name is shown: "photo", U+202E
// and "gpj.exe" would appear as "photoexe.jpg".
bool IsBidirectionalControl(char16_t c)
{
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool IsControl(char16_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

bool IsReservedNameCharacter(QChar c)
{
    static const QString reserved = QStringLiteral("\\/:*?\"<>|");
    return reserved.contains(c);
}

// Cuts text to at most maxBytes of UTF-8 without splitting a character.
QString CutToUtf8Bytes(const QString& text, qsizetype maxBytes)
{
    qsizetype bytes = 0;
    qsizetype i = 0;
    while (i < text.size()) {
        // A character beyond U+FFFF takes two QChars and four UTF-8 bytes. It is measured as one
        // unit, so with three bytes left it is dropped whole and no lone surrogate remains.
        const bool pair = text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
        const qsizetype width = pair ? 2 : 1;
        const qsizetype size = QStringView(text).mid(i, width).toUtf8().size();
        if (bytes + size > maxBytes)
            break;
        bytes += size;
        i += width;
    }
    return text.left(i);
}

// Shortens the stem and keeps the extension: 300 ASCII letters followed by ".pdf" become 196
// letters plus the 4 bytes of ".pdf", 200 in all.
QString CapNameLength(const QString& name)
{
    constexpr qsizetype kMaxExtensionBytes = 32;
    if (name.toUtf8().size() <= kMaxSafeAttachmentNameBytes)
        return name;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A dot in first place starts no extension, so ".profile" counts as all stem.
    const QString extension = dot > 0 ? name.mid(dot) : QString();
    const qsizetype extensionBytes = extension.toUtf8().size();
    // An overlong "extension" is more likely a dot inside a sentence; the name is then cut as a
    // whole, which also keeps the stem's share from shrinking to nothing.
    if (extension.isEmpty() || extensionBytes > kMaxExtensionBytes)
        return CutToUtf8Bytes(name, kMaxSafeAttachmentNameBytes);
    return CutToUtf8Bytes(name.left(dot), kMaxSafeAttachmentNameBytes - extensionBytes) + extension;
}

// Forms of the byte-order mark and of zero-width characters.
const std::initializer_list<const char16_t*> kByteOrderMarks = {
    u"\uFEFF",
    u"\u200B",
    u"\u00EF\u00BB\u00BF",
    u"\u00C3\u00AF\u00C2\u00BB\u00C2\u00BF",
    u"&amp;#65279;",
    u"&#65279;",
    u"&#xfeff;",
    u"&#xFEFF;",
    u"&iuml;&raquo;&iquest;",
    u"&amp;iuml;&amp;raquo;&amp;iquest;",
    u"&#239;&#187;&#191;",
    u"&amp;#239;&amp;#187;&amp;#191;",
    u"&#xEF;&#xBB;&#xBF;",
    u"&#xef;&#xbb;&#xbf;",
    u"&amp;#xEF;&amp;#xBB;&amp;#xBF;",
    u"&amp;#xef;&amp;#xbb;&amp;#xbf;",
};

const std::initializer_list<const char16_t*> kNonBreakingSpaces = {u"\u00A0", u"&nbsp;", u"&#160;", u"&#xA0;",
                                                                   u"&#xa0;"};

// What only a broken decoding leaves in a text. A zero-width space or a
// non-breaking space alone is a writer's own choice and is no such sign.
const std::initializer_list<const char16_t*> kMisdecodingSigns = {
    u"\uFEFF",
    u"\uFFFD",
    u"\uFFFC",
    u"\u00EF\u00BB\u00BF",
    u"\u00C3\u00AF\u00C2",
    u"\u00C3\u00A2\u00E2\u201A",
    u"\u00C3\u201A",
    u"#65279;",
    u"#xfeff;",
    u"#xFEFF;",
    u"iuml;&",
    u"#239;&",
    u"#xEF;&",
    u"#xef;&",
    u"#65533;",
    u"#xFFFD;",
    u"#xfffd;",
};

} // namespace

CString MakeSafeAttachmentFileName(CString name, int index)
{
    QString cleaned;
    cleaned.reserve(name.GetLength());
    // Invisible characters go first so that the later tests see the real name: two dots with
    // U+200E between them become ".." here and are caught at the end.
    for (QChar c : name.q()) {
        if (!IsControl(c.unicode()) && !IsBidirectionalControl(c.unicode()))
            cleaned += c;
    }
    // The path must be split before reserved characters are replaced. "C:\mail\a.txt" gives
    // "a.txt" this way; in the other order its separators would be gone and the result would be
    // "C__mail_a.txt". Without a separator both searches give -1 and the name stays whole.
    const qsizetype separator = std::max(cleaned.lastIndexOf(QLatin1Char('/')), cleaned.lastIndexOf(QLatin1Char('\\')));
    if (separator >= 0)
        cleaned = cleaned.mid(separator + 1);
    for (QChar& c : cleaned) {
        if (IsReservedNameCharacter(c))
            c = QLatin1Char('_');
    }
    // The second trim takes off a blank that the cut may have left at the end.
    cleaned = CapNameLength(cleaned.trimmed()).trimmed();
    if (cleaned.isEmpty() || cleaned == QLatin1String(".") || cleaned == QLatin1String(".."))
        return CString::Formatted(L"attachment-%d", index);
    return CString(cleaned);
}

bool CheckAttachmentFile(const CString& path, const CString& fileName, CString& error)
{
    return CheckAttachmentFile(path, fileName, error, DefaultMailServices());
}

bool CheckAttachmentFile(const CString& path, const CString& fileName, CString& error, const MailServices& services)
{
    error.Empty();
    const CString tooLarge(L"Tavmora blocked this attachment because it exceeds the 100 MB safety limit.");
    QFile file(path.q());
    if (!file.open(QIODevice::ReadOnly)) {
        error = CString::Formatted(L"The file \"%s\" could not be opened: %s.", path, file.errorString());
        return false;
    }
    if (file.size() > kMaxAttachmentFileBytes) {
        error = tooLarge;
        return false;
    }
    // Read one byte past the limit, so a file that grew after the size
    // check is still refused.
    ImapMailAttachment attachment;
    attachment.fileName = fileName;
    attachment.contentType = CString(L"application/octet-stream");
    attachment.data = file.read(kMaxAttachmentFileBytes + 1);
    // A read that fails midway can still return some bytes, so the error state is tested before
    // they are scanned as if they were the whole file.
    if (file.error() != QFileDevice::NoError) {
        error = CString::Formatted(L"The file \"%s\" could not be read: %s.", path, file.errorString());
        return false;
    }
    if (attachment.data.size() > kMaxAttachmentFileBytes) {
        error = tooLarge;
        return false;
    }

    AttachmentScanResult verdict;
    CString scanError;
    // A scan that could not be completed refuses the file just as a dangerous verdict does. In
    // both cases a general sentence fills in for a missing reason, so the user is not shown an
    // empty message.
    if (!services.ScanAttachment(attachment, verdict, scanError, true)) {
        error = scanError.IsEmpty() ? CString(L"Tavmora blocked this attachment during its security scan.") : scanError;
        return false;
    }
    if (!verdict.dangerous)
        return true;
    error = verdict.findings.IsEmpty() ? CString(L"Tavmora blocked this attachment during its security scan.")
                                       : verdict.findings;
    return false;
}

bool HasMisdecodedText(const CString& text)
{
    // The entity signs leave out the leading "&", so "#65279;" matches both "&#65279;" and
    // "&amp;#65279;". The search is case-sensitive, which is why hexadecimal forms are listed in
    // more than one spelling.
    return std::any_of(kMisdecodingSigns.begin(), kMisdecodingSigns.end(),
                       [&](const char16_t* sign) { return text.q().contains(QStringView(sign).toString()); });
}

CString RepairComposeText(CString text)
{
    if (!HasMisdecodedText(text))
        return text;
    QString s = text.q();
    for (const char16_t* mark : kByteOrderMarks)
        s.remove(QStringView(mark).toString());
    // Once the text is known to be damaged, non-breaking spaces and their entities become plain
    // blanks; on their own they would not have led here.
    for (const char16_t* space : kNonBreakingSpaces)
        s.replace(QStringView(space).toString(), QStringLiteral(" "));
    s.remove(QChar(0xFFFC));
    // The "?" is matched literally, not as a pattern: "shop.?com" becomes "shop.com".
    s.replace(QStringLiteral(".?com"), QStringLiteral(".com"));

    // Replacement characters, doubly decoded punctuation and the apostrophes
    // they cost; contractions are mended only where a character was lost.
    s = RepairMisdecodedText(CString(s), MisdecodedTextKind::Body).q();

    QString out;
    out.reserve(s.size());
    for (QChar c : s) {
        const char16_t u = c.unicode();
        // Carriage returns are among the controls dropped, so a CR LF line end comes out as a
        // single LF.
        if (u != u'\t' && u != u'\n' && u != 0 && IsControl(u))
            continue;
        out += c;
    }
    return CString(out);
}
