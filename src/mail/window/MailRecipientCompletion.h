#pragma once

#include "platform/CString.h"

#include <cstddef>
#include <vector>

struct MailAccount;
struct MailContact;

// Address suggestions and completion of the compose window's To, Cc and Bcc
// fields. Everything here runs without a window: the suggestions are read on
// a worker, the completion is a pure text operation the header bar applies.

// The most entries the cached senders may bring the list to.
constexpr std::size_t kMaxRecipientSuggestions = 500;

// The key two entries are the same recipient by: the text between "<" and
// ">" when both are there in that order, else the whole text, trimmed of
// blanks, tabs, line breaks and quotes, lower-cased.
CString NormalizeRecipientAddress(const CString& entry);

// The suggestion list while it is built: entries in order, one per address.
class CRecipientSuggestionList
{
public:
    // Adds the trimmed entry unless it is empty or its address is listed.
    bool AddUniqueRecipient(const CString& entry);
    const std::vector<CString>& Entries() const { return m_entries; }
    std::size_t Size() const { return m_entries.size(); }

private:
    std::vector<CString> m_entries;
    std::vector<CString> m_keys;
};

// "Name <address>", or the address alone when the name is empty or is the
// address; empty when the contact has no address.
CString FormatContactEntry(const MailContact& contact);

// The From text of an account: "Name <address>", the address alone without a
// name, the name alone when both are the same, the user name when all is
// empty.
CString FormatAccountSender(const MailAccount& account);

// The suggestions for the From account: its contacts first, then the people
// recently written to, then the senders of its cached mail (newest first)
// until the list holds kMaxRecipientSuggestions entries. Senders of spam and
// junk folders are never offered. Sources that fail leave their part out.
// Reads the databases: call it off the user-interface thread.
std::vector<CString> BuildRecipientSuggestions(int accountId);

// What typing into a recipient field completes to.
struct RecipientCompletion
{
    bool matched = false;
    CString text;           // the whole new field text
    int selectionStart = 0; // the completed rest, selected so typing on replaces it
    int selectionLength = 0;

    friend bool operator==(const RecipientCompletion&, const RecipientCompletion&) = default;
};

// The token being typed runs from after the last ";" or "," before the caret
// to the caret, blanks at its start set aside. With at least two characters
// the first suggestion starting with it (any case) is taken whole, else the
// first whose address part starts with it is taken as the bare address.
// Nothing completes while text is selected.
RecipientCompletion CompleteRecipient(const CString& text, int caret, bool hasSelection,
                                      const std::vector<CString>& suggestions);
