#pragma once

#include "platform/CString.h"

#include <vector>

// The blocked and trusted sender lists of an account. A pattern is a
// lower-case address, or "@" and a lower-case domain standing for the domain
// and all its subdomains.

CString NormalizeSenderPattern(const CString& text);
bool SenderMatchesList(const CString& sender, const std::vector<CString>& patterns);

bool LoadSpamSenders(int accountId, std::vector<CString>& senders, CString& error);
bool AddSpamSender(int accountId, const CString& text, CString& error);
bool RemoveSpamSender(int accountId, const CString& text, CString& error);

bool LoadTrustedSenders(int accountId, std::vector<CString>& senders, CString& error);
bool AddTrustedSender(int accountId, const CString& pattern, CString& error);
bool RemoveTrustedSender(int accountId, const CString& pattern, CString& error);
