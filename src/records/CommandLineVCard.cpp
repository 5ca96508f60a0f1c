#include "records/CommandLineVCard.h"

#include "platform/Prompter.h"
#include "records/VCard.h"

namespace {

CString TrimmedArgument(CString text)
{
    text.Trim(CString(L"\" \t"));
    return text;
}

} // namespace

bool IsVCardPath(CString path)
{
    path = TrimmedArgument(path);
    path.MakeLower();
    return path.q().endsWith(QLatin1String(".vcf")) || path.q().endsWith(QLatin1String(".vcard"));
}

CString FindVCardArgument(const QStringList& arguments)
{
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (IsVCardPath(CString(arguments.at(i))))
            return TrimmedArgument(CString(arguments.at(i)));
    }
    return CString(L"");
}

bool ImportVCardFromCommandLine(const CString& path, bool showMessages)
{
    ContactRecord contact;
    CString error;
    if (!ImportVCardFile(path, contact, error)) {
        if (showMessages)
            AppMessageBox(error.IsEmpty() ? CString(L"Unable to import the vCard.") : error, PromptIcon::Warning);
        return false;
    }
    if (showMessages) {
        AppMessageBox(CString::Formatted(L"Added %s to the Address Book.",
                                         contact.display_name.IsEmpty() ? contact.email : contact.display_name),
                      PromptIcon::Information);
    }
    return true;
}
