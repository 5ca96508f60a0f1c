#include "mail/backend/MailContacts.h"

#include "mail/backend/MailAccount.h"
#include "mail/backend/MessageCache.h"
#include "mail/backend/MessageCacheAccounts.h"
#include "platform/Sqlite.h"
#include "platform/mime/MimeAddressList.h"
#include "platform/mime/MimeCodecs.h"

#include <QtCore/QSet>

#include <algorithm>

namespace {

const char* const kAddressBookUpsert =
    "INSERT INTO email_address_book (name, display_name, email_address, updated_at) VALUES (?, ?, ?, "
    "CURRENT_TIMESTAMP) ON CONFLICT(email_address) DO UPDATE SET name = CASE WHEN excluded.name <> '' THEN "
    "excluded.name "
    "ELSE email_address_book.name END, display_name = CASE WHEN excluded.display_name <> '' THEN excluded.display_name "
    "ELSE email_address_book.display_name END, updated_at = CURRENT_TIMESTAMP;";

const CString kQuoteTrim(L"\"' \t\r\n");

void MergeContact(std::vector<MailContact>& list, const MailContact& contact)
{
    for (MailContact& existing : list) {
        if (existing.emailAddress.CompareNoCase(contact.emailAddress) == 0) {
            if (existing.displayName.IsEmpty())
                existing.displayName = contact.displayName;
            if (existing.name.IsEmpty())
                existing.name = contact.name;
            return;
        }
    }
    list.push_back(contact);
}

void MergeText(std::vector<MailContact>& list, const CString& text)
{
    std::vector<MailContact> parsed;
    ParseMailAddressList(text, parsed);
    for (const MailContact& c : parsed)
        MergeContact(list, c);
}

CString RecipientRowText(const CString& displayName, const CString& address)
{
    if (displayName.IsEmpty() || displayName.CompareNoCase(address) == 0)
        return address;
    // The display name is quoted so that a comma in it stays inside.
    CString name = displayName;
    name.Replace(CString(L"\""), CString(L"'"));
    name.Replace(CString(L"\\"), CString(L"\\\\"));
    return CString::Formatted(L"\"%s\" <%s>", name, address);
}

// A row of (display name, address) from email_sent_recipients.
void MergeRecipientRow(std::vector<MailContact>& list, const CSqliteStatement& row)
{
    const CString address = row.ColumnText(1);
    if (!address.IsEmpty() && address.Find(L'@') >= 0)
        MergeText(list, RecipientRowText(row.ColumnText(0), address));
}

void UpsertAddressBook(CSqliteDatabase& db, const std::vector<MailContact>& contacts)
{
    CString ignored;
    CSqliteTransaction transaction(db);
    CSqliteStatement upsert = db.Prepare(kAddressBookUpsert, ignored);
    if (!upsert.IsValid())
        return;
    for (const MailContact& c : contacts) {
        upsert.BindText(1, c.name);
        upsert.BindText(2, c.displayName);
        upsert.BindText(3, c.emailAddress);
        upsert.Run(ignored);
        upsert.Reset();
    }
    transaction.Commit(ignored);
}

void MergeQueryTexts(CSqliteDatabase& db, const char* sql, int accountId, bool bindAccount,
                     std::vector<MailContact>& list)
{
    CString ignored;
    CSqliteStatement select = db.Prepare(sql, ignored);
    if (!select.IsValid())
        return;
    if (bindAccount)
        select.BindInt(1, accountId);
    select.ForEachRow(ignored, [&](const CSqliteStatement& row) {
        for (int column = 0; column < row.ColumnCount(); ++column)
            MergeText(list, row.ColumnText(column));
    });
}

} // namespace

void ParseMailAddressList(const CString& text, std::vector<MailContact>& contacts)
{
    contacts.clear();
    // The addresses already listed (lower case), so a long list is read in
    // linear time.
    QSet<QString> listed;
    for (CString piece : SplitMimeAddressEntries(text)) {
        piece.Trim();
        const int lt = piece.Find(L'<');
        const int gt = piece.Find(L'>');
        const bool bracketed = lt >= 0 && gt > lt;
        CString address = bracketed ? piece.Mid(lt + 1, gt - lt - 1) : piece;
        address.Trim(kQuoteTrim);
        address.MakeLower();

        CString displayName;
        if (bracketed && lt > 0) {
            displayName = MimeUnquoteDisplayName(piece.Left(lt));
        } else if (!bracketed && piece.Find(L'@') < 0) {
            displayName = piece;
        }

        MailContact contact;
        contact.displayName = displayName;
        contact.emailAddress = address;
        contact.name = displayName;
        contact.name.Trim();
        if (contact.name.IsEmpty()) {
            const int at = address.Find(L'@');
            contact.name = at > 0 ? address.Left(at) : address;
        }
        if (address.IsEmpty() || address.Find(L'@') < 0)
            continue;
        if (!listed.contains(address.q())) {
            listed.insert(address.q());
            contacts.push_back(contact);
        }
    }
}

bool RecordSentRecipients(int accountId, const CString& recipients, CString& error)
{
    std::vector<MailContact> contacts;
    ParseMailAddressList(recipients, contacts);
    if (contacts.empty()) {
        error.Empty();
        return true;
    }
    CSqliteDatabase db;
    if (!OpenSettingsDatabase(db, error))
        return false;
    const bool recorded = RunInSqliteTransaction(db, error, [&] {
        CSqliteStatement upsert = db.Prepare("INSERT INTO email_sent_recipients (account_id, email_address, "
                                             "display_name, use_count, last_used_at) VALUES "
                                             "(?, ?, ?, 1, CURRENT_TIMESTAMP) ON CONFLICT(account_id, email_address) "
                                             "DO UPDATE SET use_count = use_count "
                                             "+ 1, last_used_at = CURRENT_TIMESTAMP;",
                                             error);
        if (!upsert.IsValid())
            return false;
        for (const MailContact& c : contacts) {
            upsert.BindInt(1, accountId);
            upsert.BindText(2, c.emailAddress);
            upsert.BindText(3, c.displayName.IsEmpty() ? c.emailAddress : c.displayName);
            if (!upsert.Run(error))
                return false;
            upsert.Reset();
        }
        return true;
    });
    if (!recorded)
        return false;
    UpsertAddressBook(db, contacts);
    error.Empty();
    return true;
}

bool LoadRecentRecipients(std::vector<CString>& addresses, CString& error, int accountId)
{
    addresses.clear();
    CSqliteDatabase db;
    if (!OpenSettingsDatabase(db, error))
        return false;
    CSqliteStatement select = db.Prepare(
        accountId > 0 ? "SELECT email_address FROM email_sent_recipients WHERE account_id = ? ORDER BY use_count DESC, "
                        "last_used_at DESC, email_address COLLATE NOCASE LIMIT 200;"
                      : "SELECT email_address FROM email_sent_recipients GROUP BY email_address ORDER BY "
                        "MAX(use_count) DESC, MAX(last_used_at) DESC, email_address COLLATE NOCASE LIMIT 200;",
        error);
    if (!select.IsValid())
        return false;
    if (accountId > 0)
        select.BindInt(1, accountId);
    const bool read = select.ForEachRow(error, [&](const CSqliteStatement& row) {
        CString address = row.ColumnText(0);
        address.Trim();
        if (!address.IsEmpty())
            addresses.push_back(address);
    });
    if (!read)
        return false;
    error.Empty();
    return true;
}

bool LoadMailContacts(std::vector<MailContact>& contacts, CString& error, const CString& filter, int accountId)
{
    contacts.clear();
    CSqliteDatabase db;
    if (!OpenSettingsDatabase(db, error))
        return false;

    // Keep the address book current from everything the user has written to.
    {
        std::vector<MailContact> book;
        CString ignored;
        CSqliteStatement select =
            db.Prepare("SELECT IFNULL(display_name, ''), email_address FROM email_sent_recipients;", ignored);
        if (select.IsValid())
            select.ForEachRow(ignored, [&](const CSqliteStatement& row) { MergeRecipientRow(book, row); });
        select = CSqliteStatement();
        MergeQueryTexts(db, "SELECT recipient, IFNULL(cc, ''), IFNULL(bcc, '') FROM email_outbox;", 0, false, book);
        UpsertAddressBook(db, book);
    }

    CSqliteStatement sent = db.Prepare(
        accountId > 0
            ? "SELECT IFNULL(display_name, ''), email_address FROM email_sent_recipients WHERE account_id = ? "
              "ORDER BY last_used_at DESC, use_count DESC, email_address COLLATE NOCASE;"
            : "SELECT IFNULL(display_name, ''), email_address FROM email_sent_recipients ORDER BY "
              "last_used_at DESC, use_count DESC, email_address COLLATE NOCASE;",
        error);
    if (!sent.IsValid())
        return false;
    if (accountId > 0)
        sent.BindInt(1, accountId);
    CString ignored;
    sent.ForEachRow(ignored, [&](const CSqliteStatement& row) { MergeRecipientRow(contacts, row); });
    sent = CSqliteStatement();

    std::vector<int> accounts;
    if (accountId > 0)
        accounts.push_back(accountId);
    else
        LoadCacheAccountIds(accounts, ignored);
    for (const int id : accounts) {
        std::vector<CString> folders;
        if (!ListCachedMailFolders(id, folders, ignored))
            continue;
        for (const CString& folder : folders) {
            CString lower = folder;
            lower.Trim();
            lower.MakeLower();
            if (lower.Find(CString(L"sent")) < 0)
                continue;
            std::vector<ImapMailMessage> messages;
            if (!LoadCachedMessages(id, folder, messages, ignored))
                continue;
            for (const ImapMailMessage& m : messages)
                MergeText(contacts, m.recipients);
        }
    }

    if (accountId > 0)
        MergeQueryTexts(db, "SELECT recipient, IFNULL(cc, ''), IFNULL(bcc, '') FROM email_outbox WHERE account_id = ?;",
                        accountId, true, contacts);
    else
        MergeQueryTexts(db, "SELECT recipient, IFNULL(cc, ''), IFNULL(bcc, '') FROM email_outbox;", 0, false, contacts);

    CString needle = filter;
    needle.Trim();
    if (!needle.IsEmpty()) {
        needle.MakeLower();
        std::vector<MailContact> kept;
        for (const MailContact& c : contacts) {
            if (c.name.q().toLower().contains(needle.q()) || c.displayName.q().toLower().contains(needle.q())
                || c.emailAddress.q().toLower().contains(needle.q()))
                kept.push_back(c);
        }
        contacts.swap(kept);
    }
    std::stable_sort(contacts.begin(), contacts.end(), [](const MailContact& a, const MailContact& b) {
        const int byName = a.name.CompareNoCase(b.name);
        if (byName != 0)
            return byName < 0;
        return a.emailAddress.CompareNoCase(b.emailAddress) < 0;
    });
    if (contacts.size() > 500)
        contacts.resize(500);
    error.Empty();
    return true;
}
