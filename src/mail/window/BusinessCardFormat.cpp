/*
 * Renders a business card as an HTML block, as plain text and as a vCard, and saves vCard text to
 * disk. The builders trim the fields and leave out the empty ones, so a sparse card produces no
 * blank rows. To attach a card, the text from BuildBusinessCardVCard and the name from
 * MakeBusinessCardFileName go together into WriteBusinessCardAttachment, which cleans the name
 * once more before using it.
 */
#include "mail/window/BusinessCardFormat.h"

#include "core/AppFolders.h"
#include "mail/window/BusinessCardStore.h"
#include "mail/window/MailReading.h"
#include "mail/window/MessageFileHelpers.h"
#include "records/VCard.h"

#include <QtCore/QDir>
#include <QtCore/QSaveFile>

const wchar_t* const kBusinessCardFolderErrorText = L"Unable to create the business card attachment folder.";
const wchar_t* const kBusinessCardFileErrorText = L"Unable to create the vCard attachment.";

namespace {} // namespace

CString BuildBusinessCardHtml(const BusinessCard& card)
{
    CString html(L"<div class=\"tavmora-business-card\" style=\"border:1px solid #b8c4d4;padding:10px "
                 L"12px;margin:8px 0;max-width:420px;font-family:Segoe UI,Arial,sans-serif;font-size:12px;"
                 L"color:#1f2937;background:#ffffff;\">");
    // Trimming comes before escaping, so a field of nothing but blanks ends up empty and its row
    // is dropped below. From here on the variables hold markup-ready text and must not be escaped
    // again.
    const CString name = HtmlEscapeWithBreaks(Trimmed(card.displayName));
    const CString title = HtmlEscapeWithBreaks(Trimmed(card.title));
    const CString company = HtmlEscapeWithBreaks(Trimmed(card.company));
    const CString email = HtmlEscapeWithBreaks(Trimmed(card.email));
    const CString phone = HtmlEscapeWithBreaks(Trimmed(card.phone));
    const CString website = HtmlEscapeWithBreaks(Trimmed(card.website));
    const CString address = HtmlEscapeWithBreaks(Trimmed(card.address));
    if (!name.IsEmpty())
        html += L"<div style=\"font-weight:600;font-size:14px;\">" + name + L"</div>";
    if (!title.IsEmpty())
        html += L"<div>" + title + L"</div>";
    if (!company.IsEmpty())
        html += L"<div>" + company + L"</div>";
    if (!email.IsEmpty())
        html += L"<div>E-mail: <a href=\"mailto:" + email + L"\">" + email + L"</a></div>";
    if (!phone.IsEmpty())
        html += L"<div>Phone: " + phone + L"</div>";
    if (!website.IsEmpty())
        html += L"<div>Web: <a href=\"" + website + L"\">" + website + L"</a></div>";
    if (!address.IsEmpty())
        html += L"<div>" + address + L"</div>";
    // The frame is closed even when no row was added; a card without any values yields an empty
    // box, not an empty string.
    html += L"</div>";
    return html;
}

CString BuildBusinessCardText(const BusinessCard& card)
{
    // The full name and the stored HTML take no part here. Joining puts breaks between values and
    // none at the end: name "Ann" and phone "123" give "Ann", CR LF, "123".
    QStringList lines;
    for (const CString* value :
         {&card.displayName, &card.title, &card.company, &card.email, &card.phone, &card.website, &card.address}) {
        const CString trimmed = Trimmed(*value);
        if (!trimmed.IsEmpty())
            lines << trimmed.q();
    }
    return CString(lines.join(QStringLiteral("\r\n")));
}

CString BuildBusinessCardVCard(const BusinessCard& card)
{
    CString text(L"BEGIN:VCARD\r\nVERSION:3.0\r\n");
    const CString fullName = Trimmed(card.fullName);
    // FN is the name vCard readers display, so it falls back to the display name when the full
    // name is blank. The order of this table is the order of the lines in the file.
    const struct
    {
        const wchar_t* name;
        CString value;
    } lines[] = {{L"FN", fullName.IsEmpty() ? Trimmed(card.displayName) : fullName},
                 {L"TITLE", Trimmed(card.title)},
                 {L"ORG", Trimmed(card.company)},
                 {L"EMAIL;TYPE=INTERNET", Trimmed(card.email)},
                 {L"TEL;TYPE=WORK,VOICE", Trimmed(card.phone)},
                 {L"URL", Trimmed(card.website)},
                 {L"ADR;TYPE=WORK", Trimmed(card.address)}};
    for (const auto& line : lines) {
        // Just the value is escaped. The property names contain ";" and "," as vCard syntax, as in
        // "TEL;TYPE=WORK,VOICE", and escaping those would break the parameters.
        if (!line.value.IsEmpty())
            text += CString(line.name) + L":" + EscapeVCardValue(line.value) + L"\r\n";
    }
    text += L"END:VCARD\r\n";
    return text;
}

CString MakeBusinessCardFileName(const CString& displayName)
{
    CString name = Trimmed(displayName);
    if (name.IsEmpty())
        name = L"business-card";
    // Replacement is one character for one, so "A/B: Sales" becomes "A_B_ Sales" and, with the
    // suffix, "A_B_ Sales.vcf".
    for (const wchar_t c : {L'\\', L'/', L':', L'*', L'?', L'"', L'<', L'>', L'|'})
        name.Replace(c, L'_');
    // The test ignores case, so a display name such as "Card.VCF" does not get a second suffix.
    if (!name.q().endsWith(QLatin1String(".vcf"), Qt::CaseInsensitive))
        name += L".vcf";
    return name;
}

bool WriteBusinessCardAttachment(const CString& vcard, const CString& fileName, CString& path, CString& error)
{
    // The folder name is appended directly, so GetDatabasesFolder must return a path that ends in
    // a separator.
    const CString folder = GetDatabasesFolder() + L"business_cards";
    if (!EnsureFolderExists(folder)) {
        error = kBusinessCardFolderErrorText;
        return false;
    }
    // Only a name: whatever the display name held, the file stays in the
    // folder.
    const QString target = QDir(folder.q()).filePath(MakeSafeAttachmentFileName(fileName, 1).q());
    QSaveFile file(target);
    // QSaveFile collects the data in a temporary file and puts it in place at commit. If a step
    // fails, the later ones are skipped and an existing card file keeps its old content; path is
    // left untouched as well.
    if (!file.open(QIODevice::WriteOnly) || file.write(vcard.ToUtf8()) < 0 || !file.commit()) {
        error = kBusinessCardFileErrorText;
        return false;
    }
    path = CString(target);
    error.Empty();
    return true;
}
