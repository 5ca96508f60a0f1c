/*
 * Runs the interactive OAuth sign-ins for Google and Microsoft mail accounts. For Google it
 * listens on a loopback port, opens the browser, waits for the redirect carrying the expected
 * state and exchanges it for tokens. For Microsoft it drives the device code flow through hooks,
 * first for mail and then, if needed, for the calendar. Both block until finished, so they belong
 * on a worker thread; the browser is opened through the user-interface thread. Waits are cut into
 * short slices, so the shared cancel flag is noticed quickly.
 */
#include "mail/accounts/MailSignIn.h"

#include "mail/backend/MailOAuthSettings.h"
#include "platform/Prompter.h"
#include "platform/http/UrlEncoding.h"

#include <QtCore/QUrl>
#include <QtCore/QUrlQuery>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// A steady clock with an arbitrary start: values serve for deadlines and differences, not as time
// of day, and changing the system time does not disturb a wait.
std::uint64_t NowMs()
{
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// The desktop is reached from the user-interface thread only; the sign-in
// itself runs on a worker. Only web links are ever handed over.
bool OpenInBrowser(const DesktopServices& desktop, const CString& url)
{
    bool opened = false;
    const QUrl parsed(url.q(), QUrl::StrictMode);
    // opened is captured by reference, which relies on this call returning only after the lambda
    // has run.
    RunOnUiThreadAndWait([&]() { opened = OpenExternalUrl(parsed, desktop); });
    return opened;
}

// A null flag means the sign-in cannot be canceled.
bool Canceled(const std::atomic<bool>* cancel)
{
    return cancel && cancel->load();
}

const char kPageDone[] = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Tavmora Organizer</title></head>"
                         "<body><p>Sign-in finished. You can close this window and return to Tavmora Organizer.</p>"
                         "</body></html>";
const char kPageRefused[] = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Tavmora Organizer</title>"
                            "</head><body><p>This sign-in response was not expected.</p></body></html>";

// Sends the complete reply, since one send may take only part of it. Errors are dropped: the page
// is information for the user, and the sign-in does not depend on its arrival.
void SendPage(int fd, int status, const char* page)
{
    const QByteArray body(page);
    const QByteArray reply = "HTTP/1.1 " + QByteArray::number(status) + (status == 200 ? " OK" : " Bad Request")
                             + "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: "
                             + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    qsizetype sent = 0;
    while (sent < reply.size()) {
        // MSG_NOSIGNAL turns a connection the browser already closed into an error return;
        // otherwise SIGPIPE could end the program.
        const ssize_t n = ::send(fd, reply.constData() + sent, static_cast<size_t>(reply.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += n;
    }
}

// Reads the request line of one connection ("GET /?code=... HTTP/1.1"); the
// headers are not needed. Empty when nothing sensible arrived in time.
QByteArray ReadRequestLine(int fd, std::uint64_t deadline, const std::atomic<bool>* cancel)
{
    QByteArray data;
    // Reads on to the blank line although only the first line is used: closing a socket with
    // unread data can reset the connection and lose the reply page. The size limit ends a request
    // that never finishes its headers.
    while (!data.contains("\r\n\r\n") && data.size() < 16 * 1024) {
        if (Canceled(cancel))
            return {};
        const std::uint64_t now = NowMs();
        if (now >= deadline)
            return {};
        pollfd p{fd, POLLIN, 0};
        // Waits at most 200 ms at a time so that a cancel is seen soon.
        const int ready = ::poll(&p, 1, static_cast<int>(std::min<std::uint64_t>(deadline - now, 200)));
        if (ready < 0 && errno != EINTR)
            return {};
        if (ready <= 0)
            continue;
        char buffer[2048];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        // If the peer closes early, a request line that has already arrived is still used.
        if (n <= 0)
            break;
        data.append(buffer, n);
    }
    const qsizetype end = data.indexOf("\r\n");
    return end < 0 ? QByteArray() : data.left(end);
}

} // namespace

CLoopbackRedirectListener::~CLoopbackRedirectListener()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

// Call once per object, since m_fd is overwritten. After a failure the destructor still closes a
// socket that was opened.
bool CLoopbackRedirectListener::Start(CString& error)
{
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port, which getsockname then reads back for the redirect
    // address.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(m_fd, 8) != 0
        || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        error = L"Unable to prepare the sign-in: no local port is available for the browser to return to.";
        return false;
    }
    m_port = ntohs(address.sin_port);
    return true;
}

CString CLoopbackRedirectListener::RedirectUri() const
{
    return CString(QStringLiteral("http://127.0.0.1:%1/").arg(m_port));
}

// Serves one connection after another until one brings the expected state, or until cancel or the
// deadline. Other requests get the refusal page and do not end the wait.
bool CLoopbackRedirectListener::WaitForRedirect(const CString& expectedState, const std::atomic<bool>* cancel,
                                                int timeoutMs, CString& target, CString& error)
{
    target.Empty();
    const std::uint64_t deadline = NowMs() + static_cast<std::uint64_t>(timeoutMs);
    while (true) {
        if (Canceled(cancel)) {
            error = L"The sign-in was canceled.";
            return false;
        }
        const std::uint64_t now = NowMs();
        if (now >= deadline) {
            error = L"The sign-in did not finish in time. Start the sign-in again.";
            return false;
        }
        pollfd p{m_fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(std::min<std::uint64_t>(deadline - now, 200)));
        if (ready <= 0)
            continue;
        const int client = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        // Connections are handled one at a time, so a silent one may hold up the others for 10
        // seconds at most, or less when the whole wait ends sooner.
        const QByteArray line = ReadRequestLine(client, std::min(deadline, NowMs() + 10000), cancel);
        const QList<QByteArray> parts = line.split(' ');
        bool taken = false;
        if (parts.size() == 3 && parts[0] == "GET" && parts[1].startsWith("/")) {
            // The request line holds just path and query; a host is put in front so that QUrl can
            // take them apart.
            const QUrl url(QStringLiteral("http://127.0.0.1") + QString::fromLatin1(parts[1]));
            const QUrlQuery query(url);
            const QString state = query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
            // The state ties the redirect to this sign-in, so a request from another page cannot
            // slip in its own code. An empty expected state matches nothing, not even a request
            // without one.
            if (url.path() == QLatin1String("/") && !expectedState.IsEmpty() && state == expectedState.q()) {
                taken = true;
                SendPage(client, 200, kPageDone);
                ::close(client);
                if (query.hasQueryItem(QStringLiteral("error"))) {
                    const QString reason = query.queryItemValue(QStringLiteral("error"), QUrl::FullyDecoded);
                    // The reason comes from the request, so its length is limited before it is
                    // shown.
                    error = CString::Formatted(L"The sign-in was not completed: %s.", CString(reason.left(200)));
                    return false;
                }
                // Handed on as received, path and query still percent-encoded, for the code
                // exchange to read.
                target = CString(QString::fromLatin1(parts[1]));
                return true;
            }
        }
        if (!taken) {
            SendPage(client, 400, kPageRefused);
            ::close(client);
        }
    }
}

bool RunGoogleBrowserSignIn(const CString& clientId, const CString& clientSecret, const CString& loginHint,
                            const MailSignInHooks& hooks, CString& accessToken, CString& refreshToken, CString& error)
{
    accessToken.Empty();
    refreshToken.Empty();
    CLoopbackRedirectListener listener;
    if (!listener.Start(error))
        return false;
    OAuthAuthorizationSession session = CreateOAuthAuthorizationSession();
    // The listener has to be running by now, because its port is part of the redirect address. The
    // same session then serves the authorize URL, the state check and the exchange, so it must not
    // be created anew in between.
    session.redirectUri = listener.RedirectUri();
    const CString url = BuildGoogleAuthorizeUrl(clientId, loginHint, session);
    if (!OpenInBrowser(hooks.desktop, url)) {
        error = L"Unable to open Google sign-in in your browser.";
        return false;
    }
    if (hooks.showStatus)
        hooks.showStatus(CString(L"Google sign-in opened. Complete the sign-in in your browser, then return to "
                                 L"Tavmora Organizer."));
    CString target;
    if (!listener.WaitForRedirect(session.state, hooks.cancel, hooks.browserTimeoutMs, target, error))
        return false;
    if (hooks.showStatus)
        hooks.showStatus(CString(L"Finishing the Google sign-in..."));
    return ExchangeGoogleAuthorizationCode(clientId, clientSecret, target, session, accessToken, refreshToken, error);
}

// Desktop and status callback are copied, so the result may outlive hooks. The cancel flag is kept
// as a pointer and must live as long as the result is used.
MicrosoftDeviceCodeHooks MakeCancelableDeviceCodeHooks(const MailSignInHooks& hooks)
{
    MicrosoftDeviceCodeHooks device;
    const DesktopServices desktop = hooks.desktop;
    device.openBrowser = [desktop](const CString& url) { return OpenInBrowser(desktop, url); };
    const auto show = hooks.showStatus;
    device.showPrompt = [show](const CString& text) {
        if (show)
            show(text);
    };
    const std::atomic<bool>* cancel = hooks.cancel;
    // Once canceled the clock jumps past any expiry, so the flow ends at its
    // next check instead of polling on.
    device.nowMs = [cancel]() { return Canceled(cancel) ? NowMs() + 24ULL * 3600 * 1000 : NowMs(); };
    // Sleeps in steps of at most 100 ms and returns early on cancel, after which nowMs reports a
    // time 24 hours ahead.
    device.sleepMs = [cancel](std::uint32_t ms) {
        const std::uint64_t end = NowMs() + ms;
        while (!Canceled(cancel) && NowMs() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min<std::uint64_t>(end - NowMs(), 100)));
    };
    return device;
}

MicrosoftSignInResult RunMicrosoftAccountSignIn(const CString& clientId, const CString& loginHint,
                                                const MailSignInHooks& hooks)
{
    MicrosoftSignInResult result;
    const MicrosoftDeviceCodeHooks device = MakeCancelableDeviceCodeHooks(hooks);
    CString access, refresh;
    if (!RunMicrosoftDeviceCodeSignIn(clientId, CString(), loginHint, GetMicrosoftMailScopes(), device, access, refresh,
                                      result.error)) {
        // A cancel reaches the flow as an expired code, so its own error text would mislead and is
        // replaced.
        if (Canceled(hooks.cancel))
            result.error = L"The sign-in was canceled.";
        return result;
    }
    // From here on the mail sign-in counts as successful; what follows changes only the message
    // and perhaps the refresh token.
    result.ok = true;
    result.refreshToken = refresh;
    result.userName = ReadTokenUserName(access);
    const CString done =
        L"Microsoft sign-in succeeded. This account can now use Microsoft mail and Microsoft Calendar.";
    CString graphAccess, error;
    // Tries the new refresh token for the calendar scopes without asking the user. Only success
    // matters; the access token it yields is not kept.
    if (RefreshMicrosoftAccessToken(clientId, CString(), refresh, GetMicrosoftGraphScopes(), graphAccess, error)) {
        result.message = done;
        return result;
    }
    CString graphRefresh;
    // The silent attempt failed, so the user is asked a second time, now for the calendar scopes.
    if (RunMicrosoftDeviceCodeSignIn(clientId, CString(), loginHint, GetMicrosoftGraphScopes(), device, graphAccess,
                                     graphRefresh, error)) {
        // The newer refresh token replaces the first one; if none came back, the mail sign-in's
        // token stays in use.
        if (!graphRefresh.IsEmpty())
            result.refreshToken = graphRefresh;
        result.message = done;
        return result;
    }
    // ok stays true, so the account can be saved for mail; the text carries the error of the
    // second attempt.
    result.message = CString::Formatted(
        L"Microsoft mail sign-in succeeded, but calendar consent is not complete yet.\r\n\r\n%s\r\n\r\nYou can save "
        L"the account now and run Microsoft Sign-in again after adding/granting Microsoft Graph Calendars.ReadWrite "
        L"in Entra.",
        error);
    return result;
}
