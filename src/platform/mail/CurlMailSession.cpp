/*
 * Runs mail transfers for one server over a single curl handle. The constructor turns the
 * connection settings into curl options once, and Perform then sets a URL and runs it, with fresh
 * limits and reply state each time. During a transfer curl calls back into the session: Write
 * collects the data and enforces the limits, while OnDebug cuts the conversation into lines for
 * the transcript and remembers the server's last reply for error messages. Texts that may quote
 * the conversation pass through Scrub before they leave.
 */
#include "platform/mail/CurlMailSession.h"

#include "platform/http/HttpClient.h"

#include <QtCore/QUrl>

#include <curl/curl.h>

#include <algorithm>
#include <mutex>

namespace {

// curl's global set-up has to happen once, before handles are made; call_once also makes other
// threads wait until it is finished.
void InitializeCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, []() { curl_global_init(CURL_GLOBAL_ALL); });
}

const wchar_t* const kHidden = L"<hidden>";

// A sign-in challenge: SMTP's 334, or POP3's "+ " (but not "+OK").
bool IsChallengeReply(const QByteArray& line)
{
    return line.startsWith("334") || line == "+" || line.startsWith("+ ");
}

// The command with its secret arguments replaced.
QByteArray RedactCommand(const QByteArray& line)
{
    // Matched in upper case but shown as sent. "AUTH PLAIN abc" becomes "AUTH PLAIN <hidden>",
    // while "AUTH PLAIN" alone stays whole because it carries no secret.
    const QByteArray upper = line.toUpper();
    const QList<QByteArray> words = line.split(' ');
    if (upper.startsWith("AUTH ")) {
        QByteArray shown = words.value(0) + ' ' + words.value(1);
        return words.size() > 2 ? shown + " <hidden>" : shown;
    }
    if (upper.startsWith("PASS "))
        return words.value(0) + " <hidden>";
    if (upper.startsWith("APOP "))
        return words.value(0) + ' ' + words.value(1) + " <hidden>";
    return line;
}

} // namespace

struct CCurlMailSession::Callbacks
{
    static int Debug(CURL*, curl_infotype type, char* data, size_t size, void* user)
    {
        static_cast<CCurlMailSession*>(user)->OnDebug(type, data, size);
        return 0;
    }

    // Limits are checked before anything is stored, so the block that breaks one is not appended.
    // A negative limit means none. Returning fewer bytes than were given makes curl fail the
    // transfer, and m_limitError keeps the real reason for Perform.
    static size_t Write(char* data, size_t size, size_t count, void* user)
    {
        auto* session = static_cast<CCurlMailSession*>(user);
        const size_t bytes = size * count;
        const MailTransferLimits& limits = session->m_limits;
        session->m_received += static_cast<long long>(bytes);
        if (limits.maxBytes >= 0 && session->m_received > limits.maxBytes) {
            session->m_limitError = limits.bytesSentence;
            return 0; // curl ends the transfer
        }
        if (limits.maxLineBytes >= 0) {
            for (size_t i = 0; i < bytes; ++i) {
                // The count goes on from one block to the next, since a line may be split between
                // them. The line feed is not counted, but a carriage return before it is.
                session->m_lineLength = data[i] == '\n' ? 0 : session->m_lineLength + 1;
                if (session->m_lineLength > limits.maxLineBytes) {
                    session->m_limitError = limits.lineSentence;
                    return 0;
                }
            }
        }
        if (session->m_body)
            session->m_body->append(data, static_cast<qsizetype>(bytes));
        return bytes;
    }
};

// Does not throw on bad settings: it stores a sentence in m_setupError and returns before a handle
// exists, which IsReady and Perform then report.
CCurlMailSession::CCurlMailSession(const MailServerConnection& server, const char* plainScheme, const char* tlsScheme,
                                   MailTranscriptCallback transcript)
    : m_server(server), m_transcript(std::move(transcript))
{
    InitializeCurlOnce();

    // The host goes through a strict URL parser so that no outside text can
    // add a path, a user or a second host to what curl connects to.
    QUrl url;
    url.setScheme(QString::fromLatin1(m_server.tls == MailTlsMode::Implicit ? tlsScheme : plainScheme));
    url.setHost(m_server.host.q().trimmed(), QUrl::StrictMode);
    // Port 0 leaves the choice to curl, which takes the scheme's default.
    if (m_server.port != 0)
        url.setPort(m_server.port);
    if (m_server.host.q().trimmed().isEmpty() || !url.isValid() || url.host().isEmpty()) {
        m_setupError = CString::Formatted(L"The mail server name \"%s\" is not valid.", m_server.host);
        return;
    }
    m_baseUrl = url.toEncoded(QUrl::RemovePath);

    m_curl = curl_easy_init();
    if (!m_curl) {
        m_setupError = L"The mail connection could not be prepared.";
        return;
    }
    CURL* c = m_curl;
    // Keeps curl from using signals for its time-outs, which would be unsafe in a program with
    // several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // Limits the handle to the two schemes given. curl copies string options, so this local array
    // may go afterwards.
    const QByteArray protocols = QByteArray(plainScheme) + ',' + tlsScheme;
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols.constData());
    // Mail never goes through a proxy named in the environment.
    curl_easy_setopt(c, CURLOPT_PROXY, "");

    // TLS asked for is TLS required: no silent fall-back to plain text.
    curl_easy_setopt(c, CURLOPT_USE_SSL,
                     static_cast<long>(m_server.tls == MailTlsMode::None ? CURLUSESSL_NONE : CURLUSESSL_ALL));
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    m_caFile = (m_server.caFile.IsEmpty() ? GetHttpCaFile() : m_server.caFile).ToUtf8();
    if (!m_caFile.isEmpty())
        curl_easy_setopt(c, CURLOPT_CAINFO, m_caFile.constData());

    const long connectSeconds = std::max(5, m_server.connectTimeoutSeconds);
    const long readSeconds = std::max(5, m_server.readTimeoutSeconds);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, connectSeconds);
    curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, readSeconds);
    if (m_server.commandTimeoutSeconds > 0) {
        // A transfer that moves less than the least progress within the
        // command time-out is given up, a trickle as well as a stall.
        const long seconds = std::clamp(m_server.commandTimeoutSeconds, 5, 600);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(kMailMinProgressBytes / seconds));
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, seconds);
    } else {
        // A transfer that moves nothing for the read time-out is given up.
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, readSeconds);
    }

    m_userName = m_server.userName.ToUtf8();
    m_secret = m_server.secret.ToUtf8();
    // Without a user name no credentials are set at all, whatever the secret or method.
    if (!m_userName.isEmpty()) {
        curl_easy_setopt(c, CURLOPT_USERNAME, m_userName.constData());
        switch (m_server.authMethod) {
        case MailAuthMethod::XOAuth2:
            curl_easy_setopt(c, CURLOPT_XOAUTH2_BEARER, m_secret.constData());
            m_loginOptions = "AUTH=XOAUTH2";
            break;
        case MailAuthMethod::Plain:
            curl_easy_setopt(c, CURLOPT_PASSWORD, m_secret.constData());
            m_loginOptions = "AUTH=PLAIN";
            break;
        case MailAuthMethod::Login:
            curl_easy_setopt(c, CURLOPT_PASSWORD, m_secret.constData());
            m_loginOptions = "AUTH=LOGIN";
            break;
        // No login option is set here, so curl chooses among the methods the server offers.
        case MailAuthMethod::Automatic:
            curl_easy_setopt(c, CURLOPT_PASSWORD, m_secret.constData());
            break;
        }
        if (!m_loginOptions.isEmpty())
            curl_easy_setopt(c, CURLOPT_LOGIN_OPTIONS, m_loginOptions.constData());
    }

    // curl keeps this pointer, and the session's own in the options below, without copying what
    // they point to. The session must therefore stay at its address while the handle lives.
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, m_errorBuffer);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Callbacks::Write);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, this);
    // The debug function sees the conversation only while verbose is on; it
    // replaces curl's own printing to stderr.
    curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, &Callbacks::Debug);
    curl_easy_setopt(c, CURLOPT_DEBUGDATA, this);
    curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);
}

CCurlMailSession::~CCurlMailSession()
{
    // Comes before the secret is overwritten: the QUIT it sends still passes through OnDebug and
    // Scrub, which need m_secret to recognise the secret.
    if (m_curl)
        curl_easy_cleanup(m_curl); // says QUIT on an open connection
    std::fill(m_secret.begin(), m_secret.end(), '\0');
}

bool CCurlMailSession::IsReady(CString& error) const
{
    if (m_curl)
        return true;
    error = m_setupError;
    return false;
}

// Received data is appended to body, which may be null when the caller does not want it. A broken
// limit clears body, but after other failures it keeps what had arrived. The handle is reused, so
// the state of the previous transfer is reset first.
bool CCurlMailSession::Perform(const QByteArray& url, QByteArray* body, CString& error,
                               const MailTransferLimits& limits)
{
    if (!IsReady(error))
        return false;
    // curl may fail without writing to this buffer, and an older message would then be shown as
    // the reason.
    m_errorBuffer[0] = '\0';
    m_lastReply.Empty();
    m_body = body;
    m_limits = limits;
    m_received = 0;
    m_lineLength = 0;
    m_limitError.Empty();
    m_quitSent = false;
    curl_easy_setopt(m_curl, CURLOPT_URL, url.constData());
    const CURLcode code = curl_easy_perform(m_curl);
    // The caller's buffer is known to be valid just for this call, so the pointer is not kept.
    m_body = nullptr;
    if (code == CURLE_OK)
        return true;
    // Tested before curl's code, which would merely say that writing the received data failed.
    if (!m_limitError.IsEmpty()) {
        if (body)
            body->clear();
        error = m_limitError;
        return false;
    }
    if (code == CURLE_OPERATION_TIMEDOUT && m_server.commandTimeoutSeconds > 0) {
        // The same clamp as in the constructor, so that the message names the seconds actually in
        // force.
        error = CString::Formatted(L"The mail server sent too little within %d seconds; the connection was closed.",
                                   std::clamp(m_server.commandTimeoutSeconds, 5, 600));
        if (!m_lastReply.IsEmpty())
            error += L" The server's last reply: " + m_lastReply;
        error = Scrub(error);
        return false;
    }

    CString reason = CString(curl_easy_strerror(code));
    const CString detail = CString(m_errorBuffer).Trim();
    // The detail is added only when it says more than curl's general text. The full stop is
    // trimmed and set again so that the sentence ends in exactly one.
    if (!detail.IsEmpty() && detail.CompareNoCase(reason) != 0)
        reason += L" (" + detail + L")";
    reason.TrimRight(L'.');
    reason += L".";
    if (!m_lastReply.IsEmpty())
        reason += L" The server's last reply: " + m_lastReply;
    error = Scrub(reason);
    return false;
}

// Replaces the secret as it stands and as base64, the form in which a sign-in dialogue may send it
// alone. Base64 of a longer text that merely contains the secret looks different and is not found
// here; OnDebug hides such answers by their place in the conversation.
CString CCurlMailSession::Scrub(const CString& text) const
{
    CString result = text;
    if (m_server.secret.IsEmpty())
        return result;
    result.Replace(m_server.secret, kHidden);
    result.Replace(CString(QString::fromLatin1(m_secret.toBase64())), kHidden);
    return result;
}

// curl hands over blocks, not lines, and without a closing NUL. Each direction has its own buffer,
// where an unfinished line waits for the rest, so that replies and commands do not mix.
void CCurlMailSession::OnDebug(int type, const char* data, size_t size)
{
    QByteArray* pending = nullptr;
    if (type == CURLINFO_HEADER_IN)
        pending = &m_pendingIn;
    else if (type == CURLINFO_HEADER_OUT)
        pending = &m_pendingOut;
    else
        return; // curl's own notes, TLS records and message data stay out
    pending->append(data, static_cast<qsizetype>(size));
    qsizetype end;
    while ((end = pending->indexOf('\n')) >= 0) {
        QByteArray line = pending->left(end);
        pending->remove(0, end + 1);
        if (line.endsWith('\r'))
            line.chop(1);
        if (type == CURLINFO_HEADER_IN) {
            // Each server line sets this anew: after a 334 the client's next lines are shown as
            // <hidden>, until a reply such as 235 ends the challenge. The answer to a challenge
            // has no command word by which RedactCommand could know it.
            m_inChallenge = IsChallengeReply(line);
            // The goodbye to a QUIT that follows a refusal is not the reason
            // the transfer failed.
            if (!m_quitSent)
                m_lastReply = CString::FromUtf8(line);
            Record(L"S: " + CString::FromUtf8(line));
        } else {
            if (line.toUpper() == "QUIT")
                m_quitSent = true;
            const QByteArray shown = m_inChallenge ? QByteArray("<hidden>") : RedactCommand(line);
            Record(L"C: " + CString::FromUtf8(shown));
        }
    }
}

// The one way into the transcript, so that a secret echoed by the server is replaced as well as
// one sent by the client.
void CCurlMailSession::Record(const CString& line)
{
    if (m_transcript)
        m_transcript(Scrub(line));
}
