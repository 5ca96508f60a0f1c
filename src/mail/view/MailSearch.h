#pragma once

#include "platform/CString.h"

#include <QtCore/QDateTime>

#include <cstddef>
#include <functional>
#include <vector>

struct ImapMailMessage;

// Searching the cached mail of every account and folder. Plain words go to
// the cache's full-text index; a query with a key ("from:", "is:unread",
// "after:2024-01-05") or a negated word ("-draft") is matched row by row
// over the header fields and the cached body.

// The lower-cased text with every run of characters that are neither
// letters nor digits turned into one blank, trimmed.
CString NormalizeSearchText(const CString& text);

// Whether the text holds the term, ignoring case.
bool ContainsNoCase(const CString& text, const CString& term);

// A term matches a field when the field holds it ignoring case, when the
// normalised field holds the normalised term, or when every word of the
// normalised term occurs in the normalised field (a word of four or more
// letters ending in "s" also counts when its singular occurs).
bool MatchesSearchTerm(const CString& field, const CString& term);

// One term of a query, as split from the text.
struct MailSearchTerm
{
    bool negated = false;
    CString key; // lower case; empty for a free term
    CString value;
    QDateTime day; // after:/before: local midnight of the day; invalid when the value is no date

    friend bool operator==(const MailSearchTerm&, const MailSearchTerm&) = default;
};
std::vector<MailSearchTerm> ParseMailSearchQuery(const CString& query);

// Every term must hold (a negated one must not). An empty query matches.
bool MatchesSearchQuery(const ImapMailMessage& message, const CString& body, const CString& query);
bool MatchesSearchTerms(const ImapMailMessage& message, const CString& body, const std::vector<MailSearchTerm>& terms);

// A query without ":" and "-" is answered by the full-text index.
bool IsFullTextSearchQuery(const CString& query);

// The walk over every account's cached folders. Each match is handed to
// addRow with its account and folder; the number handed over is returned.
// Accounts, folders and reads that fail are skipped.
using MailSearchRowSink = std::function<void(const ImapMailMessage& message, int accountId, const CString& folderPath)>;
std::size_t RunMailTextSearch(const CString& query, const MailSearchRowSink& addRow);
// Rows whose sender address equals the address, ignoring case.
std::size_t RunMailSenderSearch(const CString& address, const MailSearchRowSink& addRow);
