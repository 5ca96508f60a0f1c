/*
 * Builds a list of address suggestions and completes the recipient being typed from it.
 * BuildRecipientSuggestions gathers contacts, recent recipients and cached senders into one
 * CRecipientSuggestionList, which refuses repeats by the key NormalizeRecipientAddress gives.
 * Source order matters twice: the first spelling of an address is the one kept, and
 * CompleteRecipient takes the earliest entry that matches. Completion reads no stored data, so the
 * list must be built beforehand.
 */
#include "mail/window/MailRecipientCompletion.h"

#include "mail/backend/IncomingMailRouting.h"
#include "mail/backend/MailAccount.h"
#include "mail/backend/MailContacts.h"
#include "mail/backend/MessageCache.h"

#include <algorithm>

namespace {

// Empty when the bracket pair is missing or holds only blanks, and callers then fall back to the
// whole entry or skip the address test.
CString AddressPart(const CString& entry)
{
    const int open = entry.Find(L'<');
    const int close = open >= 0 ? entry.Find(L'>', open + 1) : -1;
    if (open < 0 || close < 0)
        return CString();
    CString address = entry.Mid(open + 1, close - open - 1);
    return address.Trim();
}

} // namespace

CString NormalizeRecipientAddress(const CString& entry)
{
    CString key = AddressPart(entry);
    if (key.IsEmpty())
        key = entry;
    key.Trim(CString(L" \t\r\n\"'"));
    return key.MakeLower();
}

bool CRecipientSuggestionList::AddUniqueRecipient(const CString& entry)
{
    CString text = entry;
    text.Trim();
    if (text.IsEmpty())
        return false;
    // The key only decides equality; the entry keeps its name and case. Text made up of quotes
    // alone has an empty key and is refused too.
    const CString key = NormalizeRecipientAddress(text);
    if (key.IsEmpty() || std::find(m_keys.begin(), m_keys.end(), key) != m_keys.end())
        return false;
    m_entries.push_back(text);
    m_keys.push_back(key);
    return true;
}

CString FormatContactEntry(const MailContact& contact)
{
    CString address = contact.emailAddress;
    address.Trim();
    if (address.IsEmpty())
        return CString();
    CString name = contact.displayName;
    name.Trim();
    if (name.IsEmpty()) {
        name = contact.name;
        name.Trim();
    }
    if (name.IsEmpty() || name.CompareNoCase(address) == 0)
        return address;
    return name + L" <" + address + L">";
}

CString FormatAccountSender(const MailAccount& account)
{
    CString name = account.displayName;
    name.Trim();
    CString address = account.emailAddress;
    address.Trim();
    if (name.IsEmpty() && address.IsEmpty()) {
        CString user = account.userName;
        return user.Trim();
    }
    if (name.IsEmpty())
        return address;
    // The name alone is returned both when it equals the address and when the address is empty.
    if (!address.IsEmpty() && name.CompareNoCase(address) != 0)
        return name + L" <" + address + L">";
    return name;
}

std::vector<CString> BuildRecipientSuggestions(int accountId)
{
    CRecipientSuggestionList list;
    CString error;
    std::vector<MailContact> contacts;
    if (LoadMailContacts(contacts, error, CString(), accountId))
        for (const MailContact& contact : contacts)
            list.AddUniqueRecipient(FormatContactEntry(contact));
    std::vector<CString> recent;
    if (LoadRecentRecipients(recent, error, accountId))
        for (const CString& address : recent)
            list.AddUniqueRecipient(address);
    if (accountId <= 0)
        return list.Entries();
    std::vector<CString> folders;
    if (!ListCachedMailFolders(accountId, folders, error))
        return list.Entries();
    for (const CString& folder : folders) {
        // The limit is tested only for cached senders, here and again before each message.
        // Contacts and recent recipients are added without it and may already exceed it.
        if (list.Size() >= kMaxRecipientSuggestions)
            break;
        // Whoever wrote mail that ended up as spam is not someone to write to.
        if (PathMentionsSpam(folder))
            continue;
        std::vector<ImapMailMessage> messages;
        if (!LoadCachedMessages(accountId, folder, messages, error))
            continue;
        // Uids are compared as numbers, since as text "9" would rank above "10". A uid that is not
        // a number counts as 0 and sorts last. The order holds within one folder; folders keep the
        // order they were listed in.
        std::stable_sort(messages.begin(), messages.end(), [](const ImapMailMessage& a, const ImapMailMessage& b) {
            return a.uid.q().toULongLong() > b.uid.q().toULongLong();
        });
        for (const ImapMailMessage& message : messages) {
            if (list.Size() >= kMaxRecipientSuggestions)
                break;
            list.AddUniqueRecipient(message.sender);
        }
    }
    return list.Entries();
}

RecipientCompletion CompleteRecipient(const CString& text, int caret, bool hasSelection,
                                      const std::vector<CString>& suggestions)
{
    RecipientCompletion result;
    if (hasSelection || caret < 0 || caret > text.GetLength())
        return result;
    int tokenStart = 0;
    for (int i = caret - 1; i >= 0; --i) {
        if (text[i] == QLatin1Char(';') || text[i] == QLatin1Char(',')) {
            tokenStart = i + 1;
            break;
        }
    }
    int typedStart = tokenStart;
    while (typedStart < caret && (text[typedStart] == QLatin1Char(' ') || text[typedStart] == QLatin1Char('\t')))
        ++typedStart;
    const QString token = text.q().mid(typedStart, caret - typedStart);
    if (token.size() < 2)
        return result;
    CString match;
    // Both tests run on one suggestion before the next is looked at, so an earlier entry that
    // matches by address wins over a later one that matches by name.
    for (const CString& item : suggestions) {
        if (item.q().startsWith(token, Qt::CaseInsensitive)) {
            match = item;
            break;
        }
        const CString address = AddressPart(item);
        if (!address.IsEmpty() && address.q().startsWith(token, Qt::CaseInsensitive)) {
            match = address;
            break;
        }
    }
    if (match.IsEmpty())
        return result;
    result.matched = true;
    // Text after the caret is kept, and the typed letters take the case of the match. With "ann;
    // bo", caret 7 and a match "Bob (bob)" of 9 characters, typedStart is 5, the text becomes
    // "ann; Bob (bob)" and the selection starts at 7 with length 7.
    result.text = text.Left(typedStart) + match + text.Mid(caret);
    result.selectionStart = typedStart + token.size();
    result.selectionLength = match.GetLength() - static_cast<int>(token.size());
    return result;
}
