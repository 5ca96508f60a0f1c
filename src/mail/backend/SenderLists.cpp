#include "mail/backend/SenderLists.h"

#include "mail/backend/MailAccount.h"
#include "platform/Sqlite.h"

namespace {

const CString kPatternTrim(L"\"' ");

// The domain after the first "@" of a normalised address, trimmed.
CString AddressDomain(const CString& address)
{
    const int at = address.Find(L'@');
    CString domain = at < 0 ? CString(L"") : address.Mid(at + 1);
    return domain.Trim();
}

// True when the domain is the entry's domain or one of its subdomains; a
// longer domain that merely ends with the same letters is not.
bool DomainCovered(const CString& domain, const CString& entryDomain)
{
    if (domain.IsEmpty() || entryDomain.IsEmpty())
        return false;
    if (domain.CompareNoCase(entryDomain) == 0)
        return true;
    return domain.GetLength() > entryDomain.GetLength()
           && domain.q().endsWith(QLatin1Char('.') + entryDomain.q(), Qt::CaseInsensitive);
}

bool RunSenderStatement(const char* sql, int accountId, const CString& a, const CString* b, CString& error)
{
    CSqliteDatabase db;
    if (!OpenSettingsDatabase(db, error))
        return false;
    CSqliteStatement s = db.Prepare(sql, error);
    if (!s.IsValid())
        return false;
    s.BindInt(1, accountId);
    s.BindText(2, a);
    if (b)
        s.BindText(3, *b);
    return s.Run(error);
}

bool LoadSenderColumn(const char* sql, int accountId, std::vector<CString>& senders, CString& error)
{
    senders.clear();
    CSqliteDatabase db;
    if (!OpenSettingsDatabase(db, error))
        return false;
    CSqliteStatement select = db.Prepare(sql, error);
    if (!select.IsValid())
        return false;
    select.BindInt(1, accountId);
    return select.ReadRows(senders, error, [](const CSqliteStatement& row) { return row.ColumnText(0); });
}

// Addresses a new domain entry covers are no longer needed.
void RemoveCoveredAddresses(CSqliteDatabase& db, int accountId, const CString& newDomain)
{
    if (newDomain.IsEmpty())
        return;
    CString ignored;
    std::vector<CString> stored;
    CSqliteStatement select = db.Prepare("SELECT sender FROM email_spam_senders WHERE account_id = ?;", ignored);
    if (select.IsValid()) {
        select.BindInt(1, accountId);
        select.ReadRows(stored, ignored, [](const CSqliteStatement& row) { return row.ColumnText(0); });
    }
    select = CSqliteStatement();
    CSqliteStatement remove = db.Prepare("DELETE FROM email_spam_senders WHERE account_id = ? AND (sender = ? COLLATE "
                                         "NOCASE OR sender = ? COLLATE NOCASE);",
                                         ignored);
    if (!remove.IsValid())
        return;
    for (const CString& s : stored) {
        const CString normalized = NormalizeSenderPattern(s);
        if (normalized.IsEmpty() || normalized.q().startsWith(QLatin1Char('@')))
            continue;
        if (!DomainCovered(AddressDomain(normalized), newDomain))
            continue;
        remove.BindInt(1, accountId);
        remove.BindText(2, normalized);
        remove.BindText(3, s);
        remove.Run(ignored);
        remove.Reset();
    }
}

} // namespace

CString NormalizeSenderPattern(const CString& input)
{
    CString text = input;
    const int lt = text.Find(L'<');
    const int gt = text.Find(L'>');
    if (lt >= 0 && gt > lt)
        text = text.Mid(lt + 1, gt - lt - 1);
    text.Trim();
    text.Trim(kPatternTrim);
    text.MakeLower();
    while (text.q().startsWith(QLatin1String("*.")))
        text = text.Mid(2);
    if (text.q().startsWith(QLatin1String("*@")))
        text = text.Mid(1);
    if (text.q().startsWith(QLatin1Char('@'))) {
        CString rest = text.Mid(1);
        rest.Trim();
        rest.Trim(kPatternTrim);
        return rest.IsEmpty() ? CString(L"") : CString(L"@") + rest;
    }
    if (text.Find(L'@') < 0) {
        text.TrimLeft(L'.');
        return text.IsEmpty() ? CString(L"") : CString(L"@") + text;
    }
    return text;
}

bool SenderMatchesList(const CString& sender, const std::vector<CString>& patterns)
{
    const CString address = NormalizeSenderPattern(sender);
    if (address.IsEmpty() || address.q().startsWith(QLatin1Char('@')))
        return false;
    const CString domain = AddressDomain(address);
    for (const CString& entry : patterns) {
        const CString pattern = NormalizeSenderPattern(entry);
        if (pattern.q().startsWith(QLatin1Char('@'))) {
            CString entryDomain = pattern.Mid(1);
            if (DomainCovered(domain, entryDomain.Trim()))
                return true;
        }
    }
    for (const CString& entry : patterns) {
        const CString pattern = NormalizeSenderPattern(entry);
        if (!pattern.q().startsWith(QLatin1Char('@')) && !pattern.IsEmpty() && pattern.CompareNoCase(address) == 0)
            return true;
    }
    return false;
}

bool LoadSpamSenders(int accountId, std::vector<CString>& senders, CString& error)
{
    std::vector<CString> stored;
    if (!LoadSenderColumn("SELECT sender FROM email_spam_senders WHERE account_id = ? ORDER BY sender COLLATE NOCASE;",
                          accountId, stored, error))
        return false;
    std::vector<CString> domains;
    std::vector<CString> normalized;
    for (const CString& s : stored) {
        const CString pattern = NormalizeSenderPattern(s);
        if (pattern.IsEmpty())
            continue;
        normalized.push_back(pattern);
        if (pattern.q().startsWith(QLatin1Char('@')))
            domains.push_back(pattern);
    }
    senders.clear();
    for (const CString& pattern : normalized) {
        if (!pattern.q().startsWith(QLatin1Char('@')) && SenderMatchesList(pattern, domains))
            continue;
        senders.push_back(pattern);
    }
    return true;
}

bool AddSpamSender(int accountId, const CString& text, CString& error)
{
    const CString pattern = NormalizeSenderPattern(text);
    if (pattern.IsEmpty()) {
        error = CString(L"Enter a sender e-mail address or domain.");
        return false;
    }
    const bool domainEntry = pattern.q().startsWith(QLatin1Char('@'));
    if (!domainEntry) {
        std::vector<CString> list;
        CString ignored;
        if (LoadSpamSenders(accountId, list, ignored) && SenderMatchesList(pattern, list))
            return true;
    }
    CSqliteDatabase db;
    if (!OpenSettingsDatabase(db, error))
        return false;
    return RunInSqliteTransaction(db, error, [&] {
        CSqliteStatement insert =
            db.Prepare("INSERT OR IGNORE INTO email_spam_senders (account_id, sender) VALUES (?, ?);", error);
        if (!insert.IsValid())
            return false;
        insert.BindInt(1, accountId);
        insert.BindText(2, pattern);
        if (!insert.Run(error))
            return false;
        if (domainEntry)
            RemoveCoveredAddresses(db, accountId, pattern.Mid(1));
        return true;
    });
}

bool RemoveSpamSender(int accountId, const CString& text, CString& error)
{
    const CString normalized = NormalizeSenderPattern(text);
    CString trimmed = text;
    trimmed.Trim();
    return RunSenderStatement("DELETE FROM email_spam_senders WHERE account_id = ? AND (sender = ? COLLATE NOCASE OR "
                              "sender = ? COLLATE NOCASE);",
                              accountId, normalized, &trimmed, error);
}

bool LoadTrustedSenders(int accountId, std::vector<CString>& senders, CString& error)
{
    return LoadSenderColumn("SELECT sender FROM email_trusted_senders WHERE account_id = ? ORDER BY updated_at DESC, "
                            "sender COLLATE NOCASE;",
                            accountId, senders, error);
}

bool AddTrustedSender(int accountId, const CString& pattern, CString& error)
{
    return RunSenderStatement("INSERT INTO email_trusted_senders (account_id, sender) VALUES (?, ?) ON "
                              "CONFLICT(account_id, sender) DO UPDATE SET updated_at = CURRENT_TIMESTAMP;",
                              accountId, pattern, nullptr, error);
}

bool RemoveTrustedSender(int accountId, const CString& pattern, CString& error)
{
    return RunSenderStatement("DELETE FROM email_trusted_senders WHERE account_id = ? AND sender = ?;", accountId,
                              pattern, nullptr, error);
}
