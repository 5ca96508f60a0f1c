/*
 * Supplies the recipient picker with entries and turns a chosen entry into address field text. The
 * source id decides whether entries come from the address book or from the stored mail contacts.
 * FormatRecipientEntry writes one recipient, and AppendRecipient joins such a text to what the
 * field already holds.
 */
#include "mail/window/RecipientPicker.h"

#include "mail/backend/MailAccount.h"
#include "mail/backend/MailContacts.h"
#include "platform/mime/MimeCodecs.h"
#include "records/AddressBookStore.h"

namespace {} // namespace

CString FormatRecipientSourceLabel(const MailAccount& account)
{
    const CString name = Trimmed(account.displayName);
    const CString address = Trimmed(account.emailAddress);
    if (name.IsEmpty() && address.IsEmpty())
        return CString::Formatted(L"Account %d", account.id);
    if (name.IsEmpty())
        return address;
    if (address.IsEmpty() || name.CompareNoCase(address) == 0)
        return name;
    return name + L" <" + address + L">";
}

bool LoadAddressBookRecipients(std::vector<MailContact>& out, CString& error, const CString& filter)
{
    out.clear();
    // Failure of LoadContacts is read from this text alone, so a message left from an earlier call
    // would make a good load look failed.
    error.Empty();
    std::vector<ContactRecord> contacts;
    LoadContacts(contacts, error, filter);
    if (!error.IsEmpty())
        return false;
    for (const ContactRecord& contact : contacts) {
        const CString address = Trimmed(contact.email);
        if (address.Find(L'@') < 0)
            continue;
        MailContact entry;
        entry.displayName = contact.display_name.IsEmpty() ? contact.full_name : contact.display_name;
        entry.name = entry.displayName.IsEmpty() ? address : entry.displayName;
        entry.emailAddress = address;
        out.push_back(entry);
    }
    return true;
}

bool LoadRecipientEntries(int source, const CString& filter, std::vector<MailContact>& out, CString& error)
{
    if (source == kRecipientSourceAddressBook)
        return LoadAddressBookRecipients(out, error, filter);
    // Any other source id is passed on unchanged as the account to list, with 0 standing for all
    // accounts.
    return LoadMailContacts(out, error, filter, source);
}

CString FormatRecipientEntry(CString name, CString address)
{
    name.Trim();
    address.Trim();
    if (name.IsEmpty() || name.CompareNoCase(address) == 0)
        return address;
    return CString::Formatted(L"%s <%s>", MimeQuoteDisplayName(name), address);
}

void AppendRecipient(CString& field, CString entry)
{
    entry.Trim();
    if (entry.IsEmpty())
        return;
    // Trimming first lets the last character decide the separator: "a@b" becomes "a@b; c@d", while
    // "a@b; " is cut to "a@b;" and gets just a blank, so no second semicolon appears.
    field.Trim();
    if (!field.IsEmpty()) {
        const QChar last = field.q().back();
        field += (last == QLatin1Char(';') || last == QLatin1Char(',')) ? L" " : L"; ";
    }
    field += entry;
}
