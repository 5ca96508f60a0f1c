/*
 * Finds a domain's mail servers by fetching and reading its auto-configuration document.
 * DiscoverMailSettings checks the domain, builds the candidate URLs and passes each one through
 * fetch and parse until a document yields usable servers. The parser is a plain text search and
 * not an XML parser: it looks up names in a lower-cased copy and cuts the values from the
 * original, so host and user names keep their case. Parts that are missing or malformed come back
 * as empty text or 0, and the check at the end of ParseAutoconfigDocument turns them into a
 * refusal.
 */
#include "mail/accounts/MailSettingsDiscovery.h"

#include "mail/accounts/MailProviderPresets.h"
#include "platform/http/HttpClient.h"
#include "platform/http/UrlEncoding.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QStringDecoder>
#include <QtCore/QUrl>

#include <ostream>

namespace {

const wchar_t* const kDiscoveryUserAgent = L"Tavmora Organizer/1.0";

// One "<name ...> ... </name>" block of the document at or after from.
struct XmlBlock
{
    CString tag;
    // Runs from the opening "<" up to, but not including, the closing tag.
    CString block;
    int next = -1; // where the search for the next block starts; -1 when none was found
};

// Positions found in lower are used to cut text, so lower must match text character for character,
// and name must already be lower case. A block without its closing tag counts as not found.
XmlBlock FindBlock(const CString& text, const CString& lower, const CString& name, int from)
{
    XmlBlock found;
    const CString open = L"<" + name;
    const CString close = L"</" + name + L">";
    const int start = lower.Find(open, from);
    if (start < 0)
        return found;
    const int tagEnd = lower.Find(L'>', start);
    if (tagEnd < 0)
        return found;
    const int end = lower.Find(close, tagEnd);
    if (end < 0)
        return found;
    found.tag = text.Mid(start, tagEnd - start + 1);
    found.block = text.Mid(start, end - start);
    // One past the "<" of the closing tag, so the next search cannot find this block again.
    found.next = end + 1;
    return found;
}

// Reads " 993 " and "993/tcp" as 993, and text without leading digits as 0, which the parser
// refuses as a port.
int LeadingNumber(const CString& text)
{
    const QString t = text.q().trimmed();
    int value = 0;
    for (QChar c : t) {
        // isDigit also accepts digits of other scripts, for which subtracting '0' would give
        // nonsense; the second test keeps to ASCII.
        if (!c.isDigit() || c.unicode() > 127)
            break;
        // Stops long before int could overflow: for "1234567" the value is 123456 when the 7
        // arrives, so the result is 0.
        if (value > 100000)
            return 0;
        value = value * 10 + (c.unicode() - '0');
    }
    return value;
}

CString LocalPart(const CString& email)
{
    const CString trimmed = CString(email.q().trimmed());
    const int at = trimmed.Find(L'@');
    return at < 0 ? trimmed : trimmed.Left(at);
}

} // namespace

void PrintTo(const DiscoveredMailSettings& s, std::ostream* os)
{
    *os << "{in " << s.incomingFound << (s.incomingIsPop3 ? " pop3 " : " imap ") << s.incomingHost.ToStdString() << ":"
        << s.incomingPort << " ssl=" << s.incomingUseSsl << " starttls=" << s.incomingUseStartTls
        << " user=" << s.incomingUserName.ToStdString() << "; out " << s.outgoingFound << " "
        << s.outgoingHost.ToStdString() << ":" << s.outgoingPort << " ssl=" << s.outgoingUseSsl
        << " starttls=" << s.outgoingUseStartTls << " user=" << s.outgoingUserName.ToStdString()
        << (s.unverified ? "; unverified}" : "}");
}

// Lower-cases, drops one final dot, converts to ASCII and then checks each label. The length is
// tested again after the conversion because the ASCII form of an international name can be longer.
CString ToAsciiMailDomain(const CString& domain)
{
    QString d = domain.q().trimmed().toLower();
    if (d.endsWith(QLatin1Char('.')))
        d.chop(1);
    if (d.isEmpty() || d.size() > 253)
        return CString();
    const QByteArray ace = QUrl::toAce(d, QUrl::AceProcessingOption::IgnoreIDNWhitelist);
    if (ace.isEmpty() || ace.size() > 253)
        return CString();
    // A label has 1 to 63 characters and neither starts nor ends with a hyphen: one character,
    // then optionally up to 61 more and a last one. Static, so the pattern is compiled once.
    static const QRegularExpression label(QStringLiteral("^[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?$"));
    const QList<QByteArray> labels = ace.toLower().split('.');
    // Refuses single names such as "localhost".
    if (labels.size() < 2)
        return CString();
    for (const QByteArray& l : labels) {
        if (!label.match(QString::fromLatin1(l)).hasMatch())
            return CString();
    }
    return CString(QString::fromLatin1(ace.toLower()));
}

// asciiDomain goes into the host part unescaped, so it must come from ToAsciiMailDomain. The
// address is sent only to the "autoconfig." hosts; the ".well-known" URLs leave it out.
QList<CString> GetAutoconfigCandidateUrls(const CString& email, const CString& asciiDomain)
{
    const CString encoded = PercentEncodeUtf8(CString(email.q().trimmed()));
    return {
        L"https://autoconfig." + asciiDomain + L"/mail/config-v1.1.xml?emailaddress=" + encoded,
        L"https://" + asciiDomain + L"/.well-known/autoconfig/mail/config-v1.1.xml",
        L"http://autoconfig." + asciiDomain + L"/mail/config-v1.1.xml?emailaddress=" + encoded,
        L"http://" + asciiDomain + L"/.well-known/autoconfig/mail/config-v1.1.xml",
    };
}

bool FetchAutoconfigDocument(const CString& url, CString& text, const MailDiscoveryOptions& options)
{
    // Emptied first and filled only at the end, so text holds a document exactly when the result
    // is true.
    text.Empty();
    HttpRequest request;
    request.url = url;
    request.userAgent = kDiscoveryUserAgent;
    request.connectTimeoutMs = 5000;
    request.sendTimeoutMs = 5000;
    request.receiveTimeoutMs = 10000;
    // The limit counts per request, so four silent candidates can add up to about 80 seconds.
    request.totalTimeoutMs = 20000;
    request.maxResponseBytes = kMaxAutoconfigDocumentBytes;
    request.connectTo = options.connectTo;
    request.cancel = options.cancel;
    request.caFile = options.caFile;
    HttpResponse response;
    // A reply that was cut off is refused, because its first part could still parse and give
    // incomplete settings.
    if (!SendHttpRequest(request, response) || response.tooLarge)
        return false;
    if (response.status < 200 || response.status > 299)
        return false;
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString decoded = decoder.decode(response.body);
    if (decoder.hasError() || decoded.trimmed().isEmpty())
        return false;
    text = CString(decoded);
    return true;
}

CString DecodeXmlEntities(const CString& text)
{
    CString out = text;
    out.Replace(CString(L"&quot;"), CString(L"\""));
    out.Replace(CString(L"&apos;"), CString(L"'"));
    out.Replace(CString(L"&lt;"), CString(L"<"));
    out.Replace(CString(L"&gt;"), CString(L">"));
    // The ampersand must come last: "&amp;lt;" then ends as the literal "&lt;". Replaced first, it
    // would be decoded a second time into "<".
    out.Replace(CString(L"&amp;"), CString(L"&"));
    return out;
}

CString ReadXmlElement(const CString& block, const CString& name)
{
    const CString lower = CString(block.q().toLower());
    const CString lowerName = CString(name.q().toLower());
    const int start = lower.Find(L"<" + lowerName);
    if (start < 0)
        return CString();
    const int tagEnd = lower.Find(L'>', start);
    if (tagEnd < 0)
        return CString();
    const int end = lower.Find(L"</" + lowerName + L">", tagEnd);
    if (end < 0)
        return CString();
    return DecodeXmlEntities(CString(block.Mid(tagEnd + 1, end - tagEnd - 1).q().trimmed()));
}

CString ReadXmlAttribute(const CString& tag, const CString& name)
{
    const CString lower = CString(tag.q().toLower());
    // The equals sign must follow the name directly; blanks are accepted only after it.
    int at = lower.Find(CString(name.q().toLower()) + L"=");
    if (at < 0)
        return CString();
    at += name.GetLength() + 1;
    while (at < tag.GetLength() && tag.q().at(at).isSpace())
        ++at;
    if (at >= tag.GetLength())
        return CString();
    const QChar quote = tag.q().at(at);
    if (quote != QLatin1Char('"') && quote != QLatin1Char('\''))
        return CString();
    const int end = tag.Find(quote, at + 1);
    // Without a closing quote the rest of the tag is the value, including its ">", so a broken
    // type attribute matches no known type.
    const CString value = end < 0 ? tag.Mid(at + 1) : tag.Mid(at + 1, end - at - 1);
    return DecodeXmlEntities(value);
}

CString ExpandAutoconfigPlaceholders(const CString& text, const CString& email, const CString& domain)
{
    CString out = text;
    out.Replace(CString(L"%EMAILADDRESS%"), CString(email.q().trimmed()));
    out.Replace(CString(L"%EMAILLOCALPART%"), LocalPart(email));
    out.Replace(CString(L"%EMAILDOMAIN%"), CString(domain.q().toLower()));
    return out;
}

// Only an explicit "PLAIN" turns both kinds of encryption off; a missing or unknown value still
// ends with one of them on.
void MapSocketType(const CString& socketType, int port, int& useSsl, int& useStartTls)
{
    const QString type = socketType.q().trimmed().toUpper();
    if (type == QLatin1String("SSL") || type == QLatin1String("TLS")) {
        useSsl = 1;
        useStartTls = 0;
    } else if (type == QLatin1String("STARTTLS")) {
        useSsl = 0;
        useStartTls = 1;
    } else if (type == QLatin1String("PLAIN")) {
        useSsl = 0;
        useStartTls = 0;
    } else {
        // These are the ports where TLS starts with the connection. An empty type with port 993
        // gives SSL, with port 587 STARTTLS.
        const bool implicitTls = port == 993 || port == 995 || port == 465;
        useSsl = implicitTls ? 1 : 0;
        useStartTls = implicitTls ? 0 : 1;
    }
}

bool ParseAutoconfigDocument(const CString& text, const CString& email, DiscoveredMailSettings& out)
{
    out = DiscoveredMailSettings();
    const CString lower = CString(text.q().toLower());
    const CString domain = GetEmailDomain(email);

    for (int from = 0;;) {
        const XmlBlock server = FindBlock(text, lower, CString(L"incomingserver"), from);
        if (server.next < 0)
            break;
        from = server.next;
        const QString type = ReadXmlAttribute(server.tag, CString(L"type")).q().toLower();
        const bool known = type == QLatin1String("imap") || type == QLatin1String("pop3");
        // Once a server is held, only an IMAP entry may replace it, so POP3 followed by IMAP ends
        // as IMAP, and a POP3 entry after IMAP is skipped. Other types are ignored.
        if (!known || (out.incomingFound && type != QLatin1String("imap")))
            continue;
        out.incomingFound = 1;
        out.incomingIsPop3 = type == QLatin1String("pop3") ? 1 : 0;
        out.incomingHost = ReadXmlElement(server.block, CString(L"hostname"));
        out.incomingPort = LeadingNumber(ReadXmlElement(server.block, CString(L"port")));
        out.incomingUserName =
            ExpandAutoconfigPlaceholders(ReadXmlElement(server.block, CString(L"username")), email, domain);
        MapSocketType(ReadXmlElement(server.block, CString(L"socketType")), out.incomingPort, out.incomingUseSsl,
                      out.incomingUseStartTls);
    }

    for (int from = 0;;) {
        const XmlBlock server = FindBlock(text, lower, CString(L"outgoingserver"), from);
        if (server.next < 0)
            break;
        from = server.next;
        if (ReadXmlAttribute(server.tag, CString(L"type")).q().toLower() != QLatin1String("smtp"))
            continue;
        out.outgoingFound = 1;
        out.outgoingHost = ReadXmlElement(server.block, CString(L"hostname"));
        out.outgoingPort = LeadingNumber(ReadXmlElement(server.block, CString(L"port")));
        out.outgoingUserName =
            ExpandAutoconfigPlaceholders(ReadXmlElement(server.block, CString(L"username")), email, domain);
        MapSocketType(ReadXmlElement(server.block, CString(L"socketType")), out.outgoingPort, out.outgoingUseSsl,
                      out.outgoingUseStartTls);
        // Unlike the incoming loop, this one stops at the first SMTP entry.
        break;
    }

    // On false, out may be partly filled, so callers must not use it then. A port that could not
    // be read is 0 and fails here.
    return out.incomingFound && out.outgoingFound && !out.incomingHost.IsEmpty() && !out.outgoingHost.IsEmpty()
           && out.incomingPort >= 1 && out.outgoingPort >= 1;
}

bool DiscoverMailSettings(const CString& email, DiscoveredMailSettings& out, const MailDiscoveryOptions& options)
{
    out = DiscoveredMailSettings();
    const CString domain = GetEmailDomain(email);
    if (domain.IsEmpty())
        return false;
    // Mail domains reach the network only as checked ASCII host names; a
    // domain that cannot be one is never asked.
    const CString ascii = ToAsciiMailDomain(domain);
    if (ascii.IsEmpty())
        return false;
    const QList<CString> candidates = GetAutoconfigCandidateUrls(email, ascii);
    for (qsizetype i = 0; i < candidates.size(); ++i) {
        if (options.cancel && options.cancel->load())
            return false;
        CString text;
        // Parsed into a fresh record, so a rejected candidate leaves nothing behind in out.
        DiscoveredMailSettings parsed;
        if (FetchAutoconfigDocument(candidates[i], text, options) && ParseAutoconfigDocument(text, email, parsed)) {
            // The colon matters: "https:" does not start with "http:", so only the last two
            // candidates are marked.
            parsed.unverified = candidates[i].q().startsWith(QLatin1String("http:"));
            out = parsed;
            return true;
        }
    }
    return false;
}
