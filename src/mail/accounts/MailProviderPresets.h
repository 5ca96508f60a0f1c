#pragma once

#include "mail/backend/MailAccountNormalization.h"
#include "platform/CString.h"

#include <vector>

struct MailAccount;
struct MailDiscoveryOptions;

// What kind of account the editor shows: 0 regular (password login, every
// server field editable), 1 Google (Gmail over OAuth), 2 Microsoft
// (Outlook, Hotmail, Microsoft 365 or Exchange Online over OAuth). Derived
// from the account when the editor opens; never stored.
using MailProviderKind = int;
constexpr MailProviderKind kMailProviderRegular = 0;
constexpr MailProviderKind kMailProviderGoogle = 1;
constexpr MailProviderKind kMailProviderMicrosoft = 2;

// One row of the fixed table of provider domains. Domains are compared with
// the whole mail domain (case-insensitive), never as a suffix.
struct MailProviderPreset
{
    const wchar_t* name;
    std::vector<const wchar_t*> domains;
    MailProviderKind kind;
    const wchar_t* incomingServer; // null: "imap." + domain
    const wchar_t* outgoingServer; // null: "smtp." + domain
    bool outgoingUseSsl;
    bool outgoingUseStartTls;
};

// The table in the order Detect walks it; the last row matches any domain.
const std::vector<MailProviderPreset>& GetMailProviderPresets();

// The text after the last "@", trimmed and lower-cased; empty when there is
// no "@" or nothing follows it.
CString GetEmailDomain(const CString& email);
// IsGoogleMailDomain and the providers' hosts come from the account store's
// fix-ups, so presets and stored accounts always agree.
bool IsMicrosoftMailDomain(const CString& domain);

// 1 for a Google address or a Google client id, else 2 for any other OAuth
// account, else 0.
MailProviderKind GetInitialProviderKind(const MailAccount& account);

// Turns the account into an account of that kind: OAuth client values and
// credentials follow the kind; with applyServers the provider's servers too.
void ApplyProviderPreset(MailAccount& account, MailProviderKind kind, bool applyServers);

// What Detect found for an address.
struct DetectedMailSettings
{
    MailProviderKind kind = kMailProviderRegular;
    int incomingProtocol = 0; // 0 IMAP, 1 POP3
    CString incomingServer;
    int incomingPort = 993;
    bool incomingUseSsl = true;
    bool incomingUseStartTls = false;
    CString outgoingServer;
    int outgoingPort = 587;
    bool outgoingUseSsl = false;
    bool outgoingUseStartTls = true;
    CString userName;
    // The settings came from the provider's own document over plain HTTP
    // (every HTTPS attempt failed): nobody vouches for them, so the user
    // must accept them before they are used.
    bool unverified = false;
    // They came from an auto-configuration document rather than the table.
    bool discovered = false;
    // Neither a document nor the table knows the domain: the host names are
    // only the usual "imap." and "smtp." guesses, which the user must see
    // and accept before they are used.
    bool guessed = false;

    bool operator==(const DetectedMailSettings&) const = default;
};

// Detects the settings of an address: the provider's auto-configuration
// document for domains outside Google and Microsoft, else the fixed table.
// False (nothing detected) when the address has no domain. The current
// user name is kept when it is not empty.
bool DetectMailSettings(const CString& email, const CString& currentUserName, DetectedMailSettings& out,
                        const MailDiscoveryOptions& options);
bool DetectMailSettings(const CString& email, const CString& currentUserName, DetectedMailSettings& out);
