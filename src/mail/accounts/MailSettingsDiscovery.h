#pragma once

#include "platform/CString.h"

#include <QtCore/QByteArray>
#include <QtCore/QList>

#include <atomic>
#include <iosfwd>

// Settings discovery from a mail domain's auto-configuration document
// ("config-v1.1.xml", served by the domain itself or its "autoconfig."
// host). Synchronous; callers run it off the user-interface thread.

// The result of a discovery; every field starts at 0 or empty.
struct DiscoveredMailSettings
{
    int incomingFound = 0;
    int incomingIsPop3 = 0;
    CString incomingHost;
    int incomingPort = 0;
    int incomingUseSsl = 0;
    int incomingUseStartTls = 0;
    CString incomingUserName;
    int outgoingFound = 0;
    CString outgoingHost;
    int outgoingPort = 0;
    int outgoingUseSsl = 0;
    int outgoingUseStartTls = 0;
    CString outgoingUserName;
    // Only plain HTTP answered: the document may have been changed on its way.
    bool unverified = false;

    bool operator==(const DiscoveredMailSettings&) const = default;
};
void PrintTo(const DiscoveredMailSettings& settings, std::ostream* os);

// How discovery reaches the network; the program uses the defaults.
struct MailDiscoveryOptions
{
    // Entries for HttpRequest::connectTo (tests reach a loopback server
    // under the domain's real name).
    QList<QByteArray> connectTo;
    // Raised by the user's Cancel; the running request stops.
    const std::atomic<bool>* cancel = nullptr;
    // The authority an HTTPS answer must be vouched for by (tests: their
    // own); empty: the configured one (GetHttpCaFile).
    CString caFile;
};

// The largest document accepted; a longer reply is cut off and refused.
constexpr int kMaxAutoconfigDocumentBytes = 256 * 1024;

// The mail domain in its ASCII (IDNA) form, checked to be a host name:
// labels of letters, digits and hyphens, at least two of them. Empty when
// the domain cannot be a host name; no request is ever made for it.
CString ToAsciiMailDomain(const CString& domain);

// The four candidate URLs in the order they are tried (HTTPS first).
QList<CString> GetAutoconfigCandidateUrls(const CString& email, const CString& asciiDomain);

// Fetches one document: a 2xx reply with a non-empty UTF-8 body.
bool FetchAutoconfigDocument(const CString& url, CString& text, const MailDiscoveryOptions& options = {});

// Reads the IMAP (preferred) or POP3 incoming server and the SMTP outgoing
// server of a document; true when both have a host and a port.
bool ParseAutoconfigDocument(const CString& text, const CString& email, DiscoveredMailSettings& out);

// Tries the candidates in order; the first document that parses wins. The
// HTTP candidates are tried only when no HTTPS candidate gave settings, and
// a result from them is marked unverified.
bool DiscoverMailSettings(const CString& email, DiscoveredMailSettings& out, const MailDiscoveryOptions& options = {});

// Helpers of the parser.
CString ReadXmlElement(const CString& block, const CString& name);
CString ReadXmlAttribute(const CString& tag, const CString& name);
CString DecodeXmlEntities(const CString& text);
CString ExpandAutoconfigPlaceholders(const CString& text, const CString& email, const CString& domain);
// SSL and STARTTLS from a "socketType" value and the port.
void MapSocketType(const CString& socketType, int port, int& useSsl, int& useStartTls);
