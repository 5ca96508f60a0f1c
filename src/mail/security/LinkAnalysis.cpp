/*
 * Scores a message for signs of phishing and lists each reason as a finding line. The analysis
 * checks the authentication results and the body text first, then walks the anchors in the body,
 * cutting out each target and its visible text for the link checks. Those checks compare the
 * target's host with feeds, known shorteners and the domain the reader sees. Feed URLs come from
 * local files through a set shared between threads, which is rebuilt by a lookup once its interval
 * has passed. Weights add up, and the total decides at the end whether the message is suspicious.
 */
#include "mail/security/LinkAnalysis.h"

#include "mail/security/HtmlTagText.h"
#include "platform/Environment.h"

#include <QtCore/QDir>
#include <QtCore/QFile>

#include <array>
#include <chrono>

namespace {

const QString kSchemeSeparator = QStringLiteral("://");

// Public URL-shortening services; a link host must equal one of them.
constexpr std::array<const char*, 9> kShortenerHosts = {
    "bit.ly", "tinyurl.com", "t.co", "goo.gl", "ow.ly", "is.gd", "buff.ly", "rebrand.ly", "cutt.ly",
};

bool IsAsciiDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

bool IsAsciiHexDigit(QChar c)
{
    return IsAsciiDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// Decodes numeric character references ("&#106;", "&#x6A;", with or without
// the closing ";") and the named references browsers accept inside a
// scheme ("&colon;", "&Tab;", "&NewLine;"), then drops tabs and line
// breaks, which browsers ignore inside a URL. "&#106;avascript:" thus shows
// the scheme the browser would run.
QString DecodeUrlCharacterReferences(const QString& text)
{
    // Text without an ampersand, tab or line break has nothing to decode or drop, so it is
    // returned as it is.
    if (!text.contains(u'&') && !text.contains(u'\t') && !text.contains(u'\n') && !text.contains(u'\r'))
        return text;
    QString out;
    out.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        const QChar c = text.at(i);
        if (c != u'&') {
            out += c;
            ++i;
            continue;
        }
        if (i + 2 < text.size() && text.at(i + 1) == u'#') {
            qsizetype j = i + 2;
            const bool hex = j < text.size() && (text.at(j) == u'x' || text.at(j) == u'X');
            if (hex)
                ++j;
            const qsizetype digitsStart = j;
            // Stopping at eight digits keeps the value within 32 bits, even for hexadecimal
            // "FFFFFFFF".
            while (j < text.size() && j - digitsStart < 8
                   && (hex ? IsAsciiHexDigit(text.at(j)) : IsAsciiDigit(text.at(j))))
                ++j;
            if (j > digitsStart) {
                bool ok = false;
                const uint code = text.mid(digitsStart, j - digitsStart).toUInt(&ok, hex ? 16 : 10);
                // Zero, surrogates and values beyond Unicode's last code point are no characters.
                // Such a reference falls through to the code below, which copies its "&" and lets
                // the rest follow as plain text.
                if (ok && code > 0 && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF)) {
                    const char32_t point = code;
                    out += QString::fromUcs4(&point, 1);
                    if (j < text.size() && text.at(j) == u';')
                        ++j;
                    i = j;
                    continue;
                }
            }
        }
        static const std::array<std::pair<QLatin1String, QChar>, 3> named = {{
            {QLatin1String("&colon;"), QChar(u':')},
            {QLatin1String("&Tab;"), QChar(u'\t')},
            {QLatin1String("&NewLine;"), QChar(u'\n')},
        }};
        bool matched = false;
        for (const auto& [name, replacement] : named) {
            if (QStringView(text).mid(i).startsWith(name)) {
                out += replacement;
                i += name.size();
                matched = true;
                break;
            }
        }
        // An ampersand that begins no known reference is ordinary text, as in "?a=1&b=2".
        // Advancing by one here also guarantees that the loop ends.
        if (!matched) {
            out += c;
            ++i;
        }
    }
    // This must follow the decoding, so that tabs and line breaks written as references go too:
    // "java&Tab;script:" becomes "javascript:".
    out.remove(u'\t');
    out.remove(u'\n');
    out.remove(u'\r');
    return out;
}

// A steady clock keeps the rebuild interval unaffected when the system time is changed.
std::int64_t SteadyMilliseconds()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void ReadFeedFile(const QString& path, std::set<QString>& urls)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        const QString lower = line.toLower();
        qsizetype start = lower.indexOf(QLatin1String("https://"));
        if (start < 0)
            start = lower.indexOf(QLatin1String("http://"));
        if (start < 0)
            continue;
        qsizetype end = start;
        while (end < lower.size()) {
            const QChar c = lower.at(end);
            // A quote, comma or blank ends the URL, because it may stand inside a CSV field.
            if (c == u'"' || c == u',' || c == u' ' || c == u'\t')
                break;
            ++end;
        }
        urls.insert(lower.mid(start, end - start));
    }
}

} // namespace

// The line break goes before every finding but the first, so the text never ends in an empty line.
void LinkAnalysisResult::AddFinding(int weight, const CString& text)
{
    riskScore += weight;
    if (!findings.IsEmpty())
        findings += L"\n";
    findings += CString(L"- ") + text;
}

CPhishingFeedSet::CPhishingFeedSet() : CPhishingFeedSet(Services{}) {}

// Each service left empty gets its default on its own, so a caller can replace the clock and still
// read the real feed folder, or the reverse.
CPhishingFeedSet::CPhishingFeedSet(Services services) : m_services(std::move(services))
{
    if (!m_services.tick)
        m_services.tick = &SteadyMilliseconds;
    if (!m_services.load)
        m_services.load = []() { return ReadPhishingFeedFiles(GetPhishingFeedFolder().q()); };
}

CPhishingFeedSet& CPhishingFeedSet::Process()
{
    // Built on the first call; the language makes this initialization happen once even when
    // several threads arrive together.
    static CPhishingFeedSet set;
    return set;
}

// The caller must hold m_mutex, which guards m_lastRebuild. A set that was never built is due at
// once.
bool CPhishingFeedSet::DueLocked(std::int64_t now) const
{
    return !m_lastRebuild || now - *m_lastRebuild >= kRebuildIntervalMs;
}

// Two locks share the work. m_mutex guards the set pointer, the time and the counter and is held
// only briefly; m_rebuildMutex is held while the files are read, so one thread at a time rebuilds.
// m_mutex is released before m_rebuildMutex is requested; keeping it would block every lookup
// during a rebuild.
void CPhishingFeedSet::RebuildWhenDue()
{
    bool haveSet = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!DueLocked(m_services.tick()))
            return;
        haveSet = m_urls != nullptr;
    }
    // While another thread reads the files, lookups answer from the set
    // that is there; only the very first lookups wait for a set to exist.
    std::unique_lock<std::mutex> rebuilding(m_rebuildMutex, std::defer_lock);
    if (haveSet) {
        if (!rebuilding.try_lock())
            return;
    } else {
        rebuilding.lock();
    }
    // The clock is read again because lock() may have waited for a whole rebuild. The interval
    // then counts from before the files are read.
    const std::int64_t now = m_services.tick();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!DueLocked(now))
            return; // another thread rebuilt it meanwhile
    }
    std::set<QString> urls;
    try {
        urls = m_services.load();
    } catch (...) {
        // An unreadable feed leaves the set without its content until the
        // next rebuild is due, as a missing file does.
        urls.clear();
    }
    // The new set is complete before the pointer is exchanged under the lock. A lookup still using
    // the old set holds its own shared pointer, so that set lives until the lookup is done.
    auto fresh = std::make_shared<const std::set<QString>>(std::move(urls));
    std::lock_guard<std::mutex> lock(m_mutex);
    m_urls = std::move(fresh);
    m_lastRebuild = now;
    ++m_rebuilds;
}

bool CPhishingFeedSet::Contains(const CString& url)
{
    RebuildWhenDue();
    std::shared_ptr<const std::set<QString>> urls;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        urls = m_urls;
    }
    return urls && urls->count(url.q().toLower()) > 0;
}

int CPhishingFeedSet::RebuildCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_rebuilds;
}

CString GetPhishingFeedFolder()
{
    return CString(GetLocalAppDataBase().q() + QStringLiteral("/TavmoraOrganizer/SpamAssassin/feeds"));
}

std::set<QString> ReadPhishingFeedFiles(const QString& folder)
{
    std::set<QString> urls;
    // An empty path would make QDir mean the current directory, and feed files would be looked for
    // there.
    if (folder.isEmpty())
        return urls;
    const QDir dir(folder);
    for (const char* name : {"openphish-feed.txt", "phishstats-feed.csv", "urlhaus-feed.txt"})
        ReadFeedFile(dir.filePath(QLatin1String(name)), urls);
    return urls;
}

bool IsPhishingFeedUrl(const CString& url)
{
    return CPhishingFeedSet::Process().Contains(url);
}

// Other references stay as written; numeric ones in a link target are left to
// DecodeUrlCharacterReferences.
CString DecodeBasicHtmlEntities(const CString& text)
{
    QString s = text.q();
    s.replace(QLatin1String("&amp;"), QLatin1String("&"));
    s.replace(QLatin1String("&#38;"), QLatin1String("&"));
    s.replace(QLatin1String("&quot;"), QLatin1String("\""));
    s.replace(QLatin1String("&#39;"), QLatin1String("'"));
    s.replace(QLatin1String("&lt;"), QLatin1String("<"));
    s.replace(QLatin1String("&gt;"), QLatin1String(">"));
    return CString(s);
}

// Tries each place the name occurs until one is a real attribute. For "href", the tag <a
// data-href="x" href="y"> gives "y", since the first hit follows a name character. An attribute
// that is absent and one that is empty both return an empty string.
CString GetHtmlAttributeValue(const CString& tagText, const CString& attributeName)
{
    const QString& tag = tagText.q();
    const QString& name = attributeName.q();
    if (name.isEmpty())
        return CString();
    qsizetype from = 0;
    for (;;) {
        const qsizetype hit = tag.indexOf(name, from, Qt::CaseInsensitive);
        if (hit < 0)
            return CString();
        // Moved on before the checks, so that each "continue" below searches further and cannot
        // find the same hit again.
        from = hit + 1;
        if (hit > 0 && IsNameCharacter(tag.at(hit - 1)))
            continue;
        qsizetype i = hit + name.size();
        while (i < tag.size() && tag.at(i).isSpace())
            ++i;
        if (i >= tag.size() || tag.at(i) != u'=')
            continue;
        ++i;
        while (i < tag.size() && tag.at(i).isSpace())
            ++i;
        QString value;
        if (i < tag.size() && (tag.at(i) == u'"' || tag.at(i) == u'\'')) {
            const QChar quote = tag.at(i);
            // Without a closing quote the rest of the tag is the value.
            const qsizetype close = tag.indexOf(quote, i + 1);
            value = close < 0 ? tag.mid(i + 1) : tag.mid(i + 1, close - i - 1);
        } else {
            qsizetype end = i;
            while (end < tag.size() && !tag.at(end).isSpace() && tag.at(end) != u'>')
                ++end;
            value = tag.mid(i, end - i);
        }
        return DecodeBasicHtmlEntities(CString(value));
    }
}

CString ExtractUrlHost(const CString& url)
{
    const QString s = DecodeBasicHtmlEntities(url).q().trimmed();
    const qsizetype separator = s.indexOf(kSchemeSeparator);
    const qsizetype start = separator < 0 ? 0 : separator + kSchemeSeparator.size();
    qsizetype end = start;
    while (end < s.size() && s.at(end) != u'/' && s.at(end) != u'?' && s.at(end) != u'#')
        ++end;
    QString host = s.mid(start, end - start);
    // The host begins after the last "@"; what stands before it is user information, even when it
    // looks like a domain.
    const qsizetype at = host.lastIndexOf(u'@');
    if (at >= 0)
        host = host.mid(at + 1);
    // The colons of a bracketed IPv6 address belong to it, so the cut is made after "]" and the
    // brackets stay for IsIpAddressHost to recognize.
    if (host.startsWith(u'[')) {
        const qsizetype close = host.indexOf(u']');
        if (close >= 0)
            host.truncate(close + 1);
    } else {
        const qsizetype colon = host.indexOf(u':');
        if (colon >= 0)
            host.truncate(colon);
    }
    while (host.endsWith(u'.'))
        host.chop(1);
    return CString(host.toLower());
}

bool IsIpAddressHost(const CString& host)
{
    const QString& h = host.q();
    if (h.startsWith(u'['))
        return true;
    if (h.isEmpty())
        return false;
    int dots = 0;
    for (const QChar c : h) {
        if (c == u'.')
            ++dots;
        else if (c < u'0' || c > u'9')
            return false;
    }
    return dots == 3;
}

bool IsUrlShortenerHost(const CString& host)
{
    for (const char* shortener : kShortenerHosts)
        if (host.q().compare(QLatin1String(shortener), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

bool DomainsMatch(const CString& a, const CString& b)
{
    auto withoutWww = [](const QString& s) {
        return s.startsWith(QLatin1String("www."), Qt::CaseInsensitive) ? s.mid(4) : s;
    };
    const QString x = withoutWww(a.q());
    const QString y = withoutWww(b.q());
    if (x.compare(y, Qt::CaseInsensitive) == 0)
        return true;
    // The added dot makes the suffix begin at a label, so "myshop.example" does not match
    // "shop.example".
    if (x.size() > y.size())
        return x.endsWith(QLatin1Char('.') + y, Qt::CaseInsensitive);
    if (y.size() > x.size())
        return y.endsWith(QLatin1Char('.') + x, Qt::CaseInsensitive);
    return false;
}

CString StripHtmlTags(const CString& html)
{
    const QString& s = html.q();
    QString out;
    out.reserve(s.size());
    bool inTag = false;
    for (const QChar c : s) {
        if (inTag) {
            if (c == u'>') {
                inTag = false;
                // A blank in place of the tag keeps the words on both sides apart: "one<br>two"
                // becomes "one two".
                out += u' ';
            }
        } else if (c == u'<') {
            inTag = true;
        } else {
            out += c;
        }
    }
    // Entities are decoded after the tags are gone, so a "<" written as "&lt;" stays text and does
    // not open a tag.
    return CString(DecodeBasicHtmlEntities(CString(out)).q().trimmed());
}

void CheckMessageLink(const CString& linkTarget, const CString& anchorText, LinkAnalysisResult& result,
                      std::set<CString>& reportedKeys, CPhishingFeedSet& feeds)
{
    // The key set lives for the whole message, so repeated links to one host raise the score once
    // for each kind of finding.
    auto addKeyed = [&](const QString& key, int weight, const CString& text) {
        if (reportedKeys.insert(CString(key)).second)
            result.AddFinding(weight, text);
    };

    // Control characters and spaces before the scheme are ignored by
    // browsers, and so are character references inside it.
    QString decoded = DecodeUrlCharacterReferences(linkTarget.q());
    qsizetype lead = 0;
    while (lead < decoded.size() && decoded.at(lead).unicode() <= 0x20)
        ++lead;
    const CString target(decoded.mid(lead).trimmed());
    const QString lower = target.q().toLower();
    if (lower.startsWith(QLatin1String("javascript:")) || lower.startsWith(QLatin1String("data:"))
        || lower.startsWith(QLatin1String("file:"))) {
        // Added without a key, so every such link counts; the host checks below do not apply to
        // these schemes.
        result.AddFinding(5, CString(L"A link uses an unsafe URL scheme."));
        return;
    }
    // Other targets, such as "mailto:" or a relative path, end here without a finding.
    if (!lower.startsWith(QLatin1String("http://")) && !lower.startsWith(QLatin1String("https://")))
        return;
    const CString host = ExtractUrlHost(target);
    if (host.IsEmpty())
        return;
    const QString& h = host.q();

    // The feed is asked for the whole URL, while the key holds only the host: two listed pages on
    // one host add 10 once.
    if (feeds.Contains(target))
        addKeyed(QStringLiteral("feed:") + h, 10,
                 CString(L"A link matches a current phishing or malware URL feed: ") + host);
    if (IsIpAddressHost(host))
        addKeyed(QStringLiteral("ip:") + h, 3, CString(L"A link points directly to an IP address: ") + host);
    if (h.contains(QLatin1String("xn--")))
        addKeyed(QStringLiteral("idn:") + h, 3, CString(L"A link uses a punycode look-alike domain: ") + host);

    const qsizetype authorityStart = lower.indexOf(kSchemeSeparator) + kSchemeSeparator.size();
    qsizetype authorityEnd = authorityStart;
    while (authorityEnd < lower.size() && lower.at(authorityEnd) != u'/' && lower.at(authorityEnd) != u'?'
           && lower.at(authorityEnd) != u'#')
        ++authorityEnd;
    if (lower.mid(authorityStart, authorityEnd - authorityStart).contains(u'@'))
        result.AddFinding(3, CString(L"A link hides its destination after a user-name component: ") + host);

    if (IsUrlShortenerHost(host))
        addKeyed(QStringLiteral("short:") + h, 2, CString(L"A link uses a URL-shortening service: ") + host);

    const QString shown = StripHtmlTags(anchorText).q();
    // Positions found in this copy are used to cut the original text, so lower-casing must not
    // change its length.
    const QString shownLower = AsciiLower(shown);
    qsizetype start = shownLower.indexOf(QLatin1String("https://"));
    if (start < 0)
        start = shownLower.indexOf(QLatin1String("http://"));
    if (start < 0)
        start = shownLower.indexOf(QLatin1String("www."));
    if (start < 0)
        return;
    qsizetype end = start;
    while (end < shown.size() && !shown.at(end).isSpace() && shown.at(end) != u'<' && shown.at(end) != u'>')
        ++end;
    const CString displayedHost = ExtractUrlHost(CString(shown.mid(start, end - start)));
    if (!displayedHost.IsEmpty() && !DomainsMatch(displayedHost, host))
        addKeyed(QStringLiteral("mismatch:") + displayedHost.q() + u':' + h, 6,
                 CString(L"Displayed link domain ") + displayedHost + CString(L" opens a different domain: ") + host);
}

void AnalyzeMessageLinks(const ImapMailMessage& message, const CString& bodyText, LinkAnalysisResult& result)
{
    AnalyzeMessageLinks(message, bodyText, result, CPhishingFeedSet::Process());
}

void AnalyzeMessageLinks(const ImapMailMessage& message, const CString& bodyText, LinkAnalysisResult& result,
                         CPhishingFeedSet& feeds)
{
    // Whatever the caller's result held is discarded, so scores do not carry over from one message
    // to the next.
    result = LinkAnalysisResult();
    try {
        std::set<CString> reportedKeys;

        // Each of the three methods counts once however often it failed; failures of all three add
        // 5 + 3 + 3 = 11.
        const QString authentication = message.authenticationResults.q().toLower();
        if (authentication.contains(QLatin1String("dmarc=fail")))
            result.AddFinding(5, CString(L"DMARC authentication failed for the sender."));
        if (authentication.contains(QLatin1String("dkim=fail"))
            || authentication.contains(QLatin1String("dkim=temperror")))
            result.AddFinding(3, CString(L"DKIM signature validation failed or returned an error."));
        if (authentication.contains(QLatin1String("spf=fail"))
            || authentication.contains(QLatin1String("spf=softfail")))
            result.AddFinding(3, CString(L"SPF authentication failed or soft-failed."));

        const QString& body = bodyText.q();
        // These are the zero-width space, non-joiner, joiner and no-break space, which can split a
        // word without the reader seeing it.
        if (body.contains(QChar(0x200B)) || body.contains(QChar(0x200C)) || body.contains(QChar(0x200D))
            || body.contains(QChar(0xFEFF)))
            result.AddFinding(3, CString(L"The message contains invisible Unicode characters."));

        // Searches use the lowered copy, but tags and texts are cut from the body at the same
        // positions, which keeps the case of the URLs.
        const QString lower = AsciiLower(body);
        if (lower.contains(QLatin1String("<form")))
            result.AddFinding(4, CString(L"The message contains an embedded HTML form."));
        if (lower.contains(QLatin1String("type=\"password\"")) || lower.contains(QLatin1String("type='password'"))
            || lower.contains(QLatin1String("type=password")))
            result.AddFinding(6, CString(L"The message asks for a password inside the e-mail body."));

        qsizetype from = 0;
        for (;;) {
            const qsizetype p = lower.indexOf(QLatin1String("<a"), from);
            if (p < 0)
                break;
            // Only a blank or ">" after "<a" makes it an anchor; this skips tags such as "<abbr>"
            // and "<article>".
            if (p + 2 < lower.size() && !lower.at(p + 2).isSpace() && lower.at(p + 2) != u'>') {
                from = p + 2;
                continue;
            }
            const qsizetype close = lower.indexOf(u'>', p + 2);
            if (close < 0)
                break;
            const CString tag(body.mid(p, close - p + 1));
            const CString target = GetHtmlAttributeValue(tag, CString(L"href"));
            // Without a closing tag the visible text is taken as empty: the target is still
            // checked, but no displayed domain is compared.
            const qsizetype endAnchor = lower.indexOf(QLatin1String("</a"), close + 1);
            const CString anchorText(endAnchor < 0 ? QString() : body.mid(close + 1, endAnchor - close - 1));
            if (!target.IsEmpty())
                CheckMessageLink(target, anchorText, result, reportedKeys, feeds);
            // Goes on right after the opening tag and not after "</a", so an anchor opened inside
            // another one is examined too.
            from = close + 1;
        }
    } catch (...) {
        // The analysis never fails; what was found before stands.
    }
    // Set after the catch as well, so it fits the findings made before an exception. One finding
    // of weight 3 is not enough, but an SPF failure with a shortened link, 3 + 2 = 5, is.
    result.suspicious = result.riskScore >= 4 ? 1 : 0;
}
