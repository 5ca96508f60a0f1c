#include "mail/view/MailSearch.h"

#include "mail/backend/ImapMailRecords.h"
#include "mail/backend/MailAccount.h"
#include "mail/backend/MessageCache.h"
#include "mail/view/MailRowBuilding.h"
#include "mail/view/MailSearchDates.h"

#include <algorithm>

namespace {

constexpr qint64 kHalfSecondMs = 500;

bool IsSearchBlank(QChar c)
{
    return c == u' ' || c == u'\t';
}

// A word of the normalised term occurs in the field (normalised, or raw and
// searched ignoring case, which finds the same runs of letters and digits);
// a plural of four or more letters also counts when its singular does.
bool WordOccurs(const QString& field, QStringView word)
{
    if (field.contains(word, Qt::CaseInsensitive))
        return true;
    return word.size() >= 4 && word.endsWith(u's') && field.contains(word.chopped(1), Qt::CaseInsensitive);
}

bool FreeTermMatches(const ImapMailMessage& message, const CString& body, const CString& term)
{
    return MatchesSearchTerm(message.sender, term) || MatchesSearchTerm(message.recipients, term)
           || MatchesSearchTerm(message.subject, term) || MatchesSearchTerm(message.date, term)
           || MatchesSearchTerm(body, term);
}

bool DateTermMatches(const ImapMailMessage& message, const MailSearchTerm& term)
{
    if (!term.day.isValid())
        return false;
    const QDateTime date = ParseMailDate(message.date);
    if (!date.isValid())
        return false;
    const qint64 difference = date.toMSecsSinceEpoch() - term.day.toMSecsSinceEpoch();
    if (term.key == CString("after"))
        return difference >= -kHalfSecondMs;
    return difference < 0;
}

bool TermHolds(const ImapMailMessage& message, const CString& body, const MailSearchTerm& term)
{
    const CString& key = term.key;
    if (key == CString("from"))
        return MatchesSearchTerm(message.sender, term.value);
    if (key == CString("to"))
        return MatchesSearchTerm(message.recipients, term.value);
    if (key == CString("subject"))
        return MatchesSearchTerm(message.subject, term.value);
    if (key == CString("body"))
        return MatchesSearchTerm(body, term.value);
    if (key == CString("is")) {
        if (term.value.CompareNoCase(L"unread") == 0)
            return !message.seen;
        if (term.value.CompareNoCase(L"read") == 0)
            return message.seen != 0;
        if (term.value.CompareNoCase(L"flagged") == 0)
            return message.flagged != 0;
        return false;
    }
    if (key == CString("has") && term.value.CompareNoCase(L"attachment") == 0)
        return message.hasAttachments != 0;
    if (key == CString("after") || key == CString("before"))
        return DateTermMatches(message, term);
    // "has:" with another word, an unknown key and no key: the value is a
    // free term.
    return FreeTermMatches(message, body, term.value);
}

// Whether the header alone answers the term.
bool HeaderAnswers(const MailSearchTerm& term)
{
    static const char* const keys[] = {"from", "to", "subject", "is", "after", "before"};
    for (const char* key : keys)
        if (term.key == CString(key))
            return true;
    return term.key == CString("has") && term.value.CompareNoCase(L"attachment") == 0;
}

// The first sift of a row-by-row read for the positive header terms: a
// field can only match a term of ASCII text if it holds each of the term's
// words (a plural by its singular), so rows whose field is all ASCII and
// lacks one are left in the file. A term beyond ASCII sifts nothing.
std::vector<CachedFieldWords> HeaderSifts(const std::vector<MailSearchTerm>& headerTerms)
{
    std::vector<CachedFieldWords> sifts;
    for (const MailSearchTerm& term : headerTerms) {
        if (term.negated)
            continue;
        CachedFieldWords sift;
        if (term.key == CString("from"))
            sift.field = CachedFieldWords::Field::Sender;
        else if (term.key == CString("to"))
            sift.field = CachedFieldWords::Field::Recipients;
        else if (term.key == CString("subject"))
            sift.field = CachedFieldWords::Field::Subject;
        else
            continue;
        const QString& value = term.value.q();
        if (std::any_of(value.begin(), value.end(), [](QChar c) { return c.unicode() > 0x7e; }))
            continue;
        for (const QString& word : NormalizeSearchText(term.value).q().split(u' ', Qt::SkipEmptyParts))
            sift.words.push_back(word.size() >= 4 && word.endsWith(u's') ? word.chopped(1) : word);
        if (!sift.words.empty())
            sifts.push_back(std::move(sift));
    }
    return sifts;
}

} // namespace

CString NormalizeSearchText(const CString& text)
{
    QString out;
    out.reserve(text.GetLength());
    bool pendingBlank = false;
    for (const QChar c : text.q()) {
        if (c.isLetterOrNumber()) {
            if (pendingBlank && !out.isEmpty())
                out += u' ';
            pendingBlank = false;
            out += c.toLower();
        } else {
            pendingBlank = true;
        }
    }
    return CString(out);
}

bool ContainsNoCase(const CString& text, const CString& term)
{
    return text.q().contains(term.q(), Qt::CaseInsensitive);
}

bool MatchesSearchTerm(const CString& field, const CString& term)
{
    if (ContainsNoCase(field, term))
        return true;
    const QString normalTerm = NormalizeSearchText(term).q();
    if (normalTerm.isEmpty())
        return false;
    // A single word of letters and digits occurs in the normalised field
    // exactly where it occurs in the field itself, so the field is only
    // normalised for a term of several words.
    const bool oneWord = !normalTerm.contains(u' ');
    const QString normalField = oneWord ? field.q() : NormalizeSearchText(field).q();
    if (normalField.trimmed().isEmpty())
        return false;
    if (!oneWord && normalField.contains(normalTerm))
        return true;
    for (QStringView word : QStringView(normalTerm).split(u' ', Qt::SkipEmptyParts))
        if (!WordOccurs(normalField, word))
            return false;
    return true;
}

std::vector<MailSearchTerm> ParseMailSearchQuery(const CString& query)
{
    std::vector<MailSearchTerm> terms;
    const QString& text = query.q();
    qsizetype i = 0;
    while (i < text.size()) {
        while (i < text.size() && IsSearchBlank(text[i]))
            ++i;
        const qsizetype start = i;
        while (i < text.size() && !IsSearchBlank(text[i]))
            ++i;
        if (i == start)
            break;
        QString raw = text.mid(start, i - start);
        MailSearchTerm term;
        // A lone "-" is a word like any other.
        if (raw.size() >= 2 && raw[0] == u'-') {
            term.negated = true;
            raw.remove(0, 1);
        }
        const qsizetype colon = raw.indexOf(u':');
        if (colon > 0) {
            term.key = CString(raw.left(colon).toLower());
            term.value = CString(raw.mid(colon + 1));
        } else {
            term.value = CString(raw);
        }
        if (term.key == CString("after") || term.key == CString("before")) {
            const QDateTime day = ParseSystemDate(term.value, true);
            if (day.isValid())
                term.day = QDateTime(day.date(), QTime(0, 0), Qt::LocalTime);
        }
        terms.push_back(std::move(term));
    }
    return terms;
}

bool MatchesSearchTerms(const ImapMailMessage& message, const CString& body, const std::vector<MailSearchTerm>& terms)
{
    for (const MailSearchTerm& term : terms)
        if (TermHolds(message, body, term) == term.negated)
            return false;
    return true;
}

bool MatchesSearchQuery(const ImapMailMessage& message, const CString& body, const CString& query)
{
    return MatchesSearchTerms(message, body, ParseMailSearchQuery(query));
}

bool IsFullTextSearchQuery(const CString& query)
{
    return query.Find(L':') < 0 && query.Find(L'-') < 0;
}

std::size_t RunMailTextSearch(const CString& query, const MailSearchRowSink& addRow)
{
    const bool fullText = IsFullTextSearchQuery(query);
    std::vector<MailSearchTerm> headerTerms;
    std::vector<MailSearchTerm> bodyTerms;
    for (MailSearchTerm& term : ParseMailSearchQuery(query))
        (HeaderAnswers(term) ? headerTerms : bodyTerms).push_back(std::move(term));
    const std::vector<CachedFieldWords> sifts = HeaderSifts(headerTerms);
    std::vector<MailAccount> accounts;
    CString error;
    if (!LoadMailAccounts(accounts, error))
        return 0;
    std::size_t added = 0;
    for (const MailAccount& account : accounts) {
        std::vector<CString> folders;
        if (!ListCachedMailFolders(account.id, folders, error))
            continue;
        for (const CString& folder : folders) {
            if (fullText) {
                std::vector<ImapMailMessage> found;
                if (SearchCachedMessages(account.id, folder, query, found, error)) {
                    for (const ImapMailMessage& message : found)
                        addRow(message, account.id, folder);
                    added += found.size();
                    continue;
                }
            }
            // A key, a negated word or a folder without a usable index:
            // the rows matched here, in one read. A row the header terms
            // rule out is passed over without its body; the body is read
            // only where a term still needs it.
            std::vector<CachedMessageWithBody> rows;
            const auto use = [&](const ImapMailMessage& message) {
                for (const MailSearchTerm& term : headerTerms)
                    if (TermHolds(message, CString(), term) == term.negated)
                        return CachedRowUse::Skip;
                return bodyTerms.empty() ? CachedRowUse::Header : CachedRowUse::WithBody;
            };
            if (!LoadCachedMessagesWithBodiesWhere(account.id, folder, use, rows, error, sifts))
                continue;
            for (const CachedMessageWithBody& row : rows)
                if (MatchesSearchTerms(row.message, row.body, bodyTerms)) {
                    addRow(row.message, account.id, folder);
                    ++added;
                }
        }
    }
    return added;
}

std::size_t RunMailSenderSearch(const CString& address, const MailSearchRowSink& addRow)
{
    std::vector<MailAccount> accounts;
    CString error;
    if (address.IsEmpty() || !LoadMailAccounts(accounts, error))
        return 0;
    std::size_t added = 0;
    for (const MailAccount& account : accounts) {
        std::vector<CString> folders;
        if (!ListCachedMailFolders(account.id, folders, error))
            continue;
        for (const CString& folder : folders) {
            std::vector<ImapMailMessage> rows;
            if (!LoadCachedMessages(account.id, folder, rows, error))
                continue;
            for (const ImapMailMessage& message : rows)
                if (ExtractSenderAddress(message.sender).CompareNoCase(address) == 0) {
                    addRow(message, account.id, folder);
                    ++added;
                }
        }
    }
    return added;
}
