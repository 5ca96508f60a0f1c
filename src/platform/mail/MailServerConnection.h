#pragma once

#include "platform/CString.h"

#include <cstdint>
#include <functional>

// Where and how the SMTP and POP3 clients of src/platform/mail connect and
// sign in. The clients run on libcurl: synchronous, any thread, no event loop.
//
// TLS, when asked for, is required: STARTTLS that the server does not offer
// fails the connection instead of going on in plain text. Certificates and
// host names are always verified, against the connection's CA file when it
// names one, else the CA file of the HTTP client (GetHttpCaFile) when one is
// configured, else the system's authorities.

enum class MailTlsMode {
    None,     // plain text, as the account asks
    StartTls, // plain connect, then STARTTLS / STLS, required
    Implicit, // TLS from the first byte (SMTPS, POP3S)
};

enum class MailAuthMethod {
    Automatic, // the best password mechanism the server offers
    Plain,
    Login,
    XOAuth2, // the secret is an OAuth 2.0 access token
};

// The largest message the program downloads and stores, and how much of a
// transfer must move within each command time-out (see
// MailServerConnection::commandTimeoutSeconds).
inline constexpr long long kMaxMailMessageBytes = 256LL << 20;
inline constexpr long long kMailMinProgressBytes = 64LL << 10;

struct MailServerConnection
{
    CString host;
    std::uint16_t port = 0; // 0: the protocol's default
    MailTlsMode tls = MailTlsMode::None;
    // An empty user name signs nothing in (SMTP sends without AUTH).
    CString userName;
    CString secret; // password or access token; never logged
    MailAuthMethod authMethod = MailAuthMethod::Automatic;
    // Each at least 5 seconds. curl has no time-outs of its own by default.
    int connectTimeoutSeconds = 30;
    int readTimeoutSeconds = 45;
    // When set (5..600), a command ends with an error once a whole such
    // period passes in which less than kMailMinProgressBytes moved: a
    // server that stalls or trickles cannot hold the connection for long.
    int commandTimeoutSeconds = 0;
    // The CA file trusted instead of the system's authorities; empty means
    // the configured one (GetHttpCaFile).
    CString caFile;
};

// One line of the conversation with the server, as "C: ..." (sent) or
// "S: ..." (received). Secrets never reach it: the arguments of AUTH, PASS
// and APOP and every answer to a sign-in challenge read "<hidden>", and the
// secret itself is blanked wherever else it might appear. Message contents
// are not part of the transcript.
using MailTranscriptCallback = std::function<void(const CString& line)>;
