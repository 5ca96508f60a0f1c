#include "platform/mail/Pop3Client.h"

#include "platform/mail/CurlMailSession.h"

#include <curl/curl.h>

namespace {

// The lines of a listing without their CR LF; empty lines dropped.
QList<QByteArray> ListingLines(const QByteArray& listing)
{
    QList<QByteArray> lines;
    for (QByteArray line : listing.split('\n')) {
        line = line.trimmed();
        if (!line.isEmpty())
            lines.append(line);
    }
    return lines;
}

// A listing (UIDL, LIST) is a few dozen bytes a message: these bound a
// mailbox of a million messages. Listing lines are short by the protocol.
constexpr long long kMaxPop3ListingBytes = 32LL << 20;
constexpr long long kMaxPop3ListingLineBytes = 1000;
constexpr std::size_t kMaxPop3ListingEntries = 1000000;

MailTransferLimits ListingLimits()
{
    MailTransferLimits limits;
    limits.maxBytes = kMaxPop3ListingBytes;
    limits.maxLineBytes = kMaxPop3ListingLineBytes;
    limits.bytesSentence = CString::Formatted(L"The POP3 server's listing is longer than %d MB; the download was "
                                              L"stopped.",
                                              static_cast<int>(kMaxPop3ListingBytes >> 20));
    limits.lineSentence = CString::Formatted(L"The POP3 server sent a listing line longer than %d bytes; the "
                                             L"download was stopped.",
                                             static_cast<int>(kMaxPop3ListingLineBytes));
    return limits;
}

MailTransferLimits MessageLimits()
{
    MailTransferLimits limits;
    limits.maxBytes = kMaxMailMessageBytes;
    limits.bytesSentence = CString::Formatted(L"The POP3 server sent a message larger than %d MB, the largest this "
                                              L"program stores; the download was stopped.",
                                              static_cast<int>(kMaxMailMessageBytes >> 20));
    return limits;
}

CString TooManyMessagesSentence()
{
    return CString::Formatted(L"The POP3 server listed more than %d messages; the download was stopped.",
                              static_cast<int>(kMaxPop3ListingEntries));
}

bool ParseNumber(const QByteArray& text, int& number)
{
    bool ok = false;
    number = text.toInt(&ok);
    return ok && number > 0;
}

} // namespace

bool ParsePop3UidList(const QByteArray& listing, std::vector<Pop3MessageUid>& out)
{
    out.clear();
    for (const QByteArray& line : ListingLines(listing)) {
        if (out.size() >= kMaxPop3ListingEntries)
            return false;
        const QList<QByteArray> words = line.simplified().split(' ');
        Pop3MessageUid entry;
        // A unique-id is 1 to 70 printable characters (RFC 1939).
        if (words.size() != 2 || !ParseNumber(words[0], entry.number) || words[1].size() > 70)
            return false;
        entry.uid = CString(QString::fromLatin1(words[1]));
        out.push_back(entry);
    }
    return true;
}

CPop3Client::CPop3Client(const MailServerConnection& server, MailTranscriptCallback transcript)
    : m_session(std::make_unique<CCurlMailSession>(server, "pop3", "pop3s", std::move(transcript)))
{}

CPop3Client::~CPop3Client() = default;

bool CPop3Client::Command(const QByteArray& path, const char* customRequest, bool multiLine, QByteArray& body,
                          CString& error, const MailTransferLimits& limits)
{
    error.Empty();
    body.clear();
    if (!m_session->IsReady(error))
        return false;
    CURL* c = m_session->Handle();
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, customRequest);
    // Without it curl waits for the end of a multi-line answer that a
    // single-line command never sends.
    curl_easy_setopt(c, CURLOPT_NOBODY, multiLine ? 0L : 1L);
    return m_session->Perform(m_session->BaseUrl() + '/' + path, &body, error, limits);
}

bool CPop3Client::VerifyLogin(CString& error)
{
    QByteArray ignored;
    return Command(QByteArray(), "NOOP", false, ignored, error);
}

bool CPop3Client::ListUids(std::vector<Pop3MessageUid>& out, CString& error)
{
    out.clear();
    QByteArray listing;
    if (!Command(QByteArray(), "UIDL", true, listing, error, ListingLimits()))
        return false;
    if (static_cast<std::size_t>(listing.count('\n')) > kMaxPop3ListingEntries) {
        error = TooManyMessagesSentence();
        return false;
    }
    if (!ParsePop3UidList(listing, out)) {
        out.clear();
        error = L"The server's UIDL listing could not be read.";
        return false;
    }
    return true;
}

bool CPop3Client::ListSizes(std::vector<Pop3MessageSize>& out, CString& error)
{
    out.clear();
    QByteArray listing;
    if (!Command(QByteArray(), nullptr, true, listing, error, ListingLimits()))
        return false;
    if (static_cast<std::size_t>(listing.count('\n')) > kMaxPop3ListingEntries) {
        error = TooManyMessagesSentence();
        return false;
    }
    for (const QByteArray& line : ListingLines(listing)) {
        const QList<QByteArray> words = line.simplified().split(' ');
        Pop3MessageSize entry;
        bool ok = false;
        if (words.size() >= 2 && ParseNumber(words[0], entry.number))
            entry.size = words[1].toULongLong(&ok);
        if (!ok) {
            out.clear();
            error = L"The server's LIST listing could not be read.";
            return false;
        }
        out.push_back(entry);
    }
    return true;
}

bool CPop3Client::Retrieve(int number, QByteArray& message, CString& error)
{
    // A path with a message number makes curl send RETR.
    return Command(QByteArray::number(number), nullptr, true, message, error, MessageLimits());
}

bool CPop3Client::Top(int number, int bodyLines, QByteArray& message, CString& error)
{
    const QByteArray command = "TOP " + QByteArray::number(number) + ' ' + QByteArray::number(bodyLines);
    return Command(QByteArray(), command.constData(), true, message, error, MessageLimits());
}
