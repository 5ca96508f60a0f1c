#pragma once

#include "platform/CString.h"
#include "support/FakeHttpServer.h"

#include <QtCore/QDateTime>
#include <QtCore/QString>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct MicrosoftCalendarServices;
struct TestCertificates;

// One event as the fake keeps it. Times are UTC; an all-day event runs from
// midnight to midnight.
struct FakeGraphEvent
{
    QString id;         // given by the fake when empty
    QString calendarId; // the mailbox's default calendar when empty
    QString subject;
    QString location;
    QString bodyType = QStringLiteral("text"); // "html" or "text", as stored
    QString bodyContent;
    bool isAllDay = false;
    QDateTime start;
    QDateTime end;

    friend bool operator==(const FakeGraphEvent&, const FakeGraphEvent&) = default;
};

// A stateful Microsoft Graph calendar service and Microsoft identity
// platform on one loopback server, speaking the real wire format: one
// mailbox per access token, each with its calendars (the default one first,
// optionally in calendar groups) and events; calendarView with the window,
// $top and @odata.nextLink paging; event creation, update and deletion; the
// refresh-token grant that hands out a mailbox's access token.
//
// It checks what a client must send (the bearer token, the Prefer headers
// for UTC times and text bodies, $top=250, UTC window bounds) and lists
// every deviation in Faults(), so a test only has to expect it empty.
class FakeMicrosoftGraph
{
public:
    FakeMicrosoftGraph();
    ~FakeMicrosoftGraph();
    FakeMicrosoftGraph(const FakeMicrosoftGraph&) = delete;
    FakeMicrosoftGraph& operator=(const FakeMicrosoftGraph&) = delete;

    // Plain HTTP, or HTTPS with the certificate files.
    bool Start(const QString& certFile = {}, const QString& keyFile = {});
    QString BaseUrl() const;

    // A mailbox reached with accessToken; the identity endpoint exchanges
    // refreshToken for it. Its default calendar is "<accessToken>-calendar".
    void AddMailbox(const QString& refreshToken, const QString& accessToken);
    // The refresh grant of this refresh token fails with invalid_grant.
    void FailRefresh(const QString& refreshToken);
    // A further calendar; with a group id it is listed only under that
    // calendar group, else in /me/calendars (and the default group).
    void AddCalendar(const QString& accessToken, const QString& calendarId, const QString& groupId = {});
    // /me/calendars answers with an empty list.
    void HideCalendarList(const QString& accessToken);

    // Stores the event; returns its id.
    QString AddEvent(const QString& accessToken, FakeGraphEvent event);
    std::vector<FakeGraphEvent> Events(const QString& accessToken) const;
    std::optional<FakeGraphEvent> FindEvent(const QString& accessToken, const QString& id) const;
    void ChangeEvent(const QString& accessToken, const QString& id, const std::function<void(FakeGraphEvent&)>& change);
    void RemoveEvent(const QString& accessToken, const QString& id);

    // Requests whose method matches (empty: any) and whose path starts with
    // pathPrefix are answered with this status and body instead.
    void FailRequests(const QByteArray& method, const QByteArray& pathPrefix, int status, const QByteArray& body);
    // The next-page links point at this base URL instead of the fake's.
    void SetNextLinkBase(const QString& base);
    // Pages at most this long, whatever $top asks for (0: as asked).
    void SetPageLimit(int events);

    std::vector<FakeHttpRequest> Requests() const;
    // The requests to Graph (not the identity endpoint) with this method.
    std::vector<FakeHttpRequest> GraphRequests(const QByteArray& method) const;
    // The startDateTime and endDateTime of the last calendarView request.
    std::pair<QString, QString> LastWindow() const;
    std::vector<std::string> Faults() const;

private:
    struct Mailbox
    {
        QString accessToken;
        std::vector<std::pair<QString, QString>> calendars; // id, group id
        bool hideCalendarList = false;
        std::vector<FakeGraphEvent> events;
    };
    struct Failure
    {
        QByteArray method;
        QByteArray pathPrefix;
        int status;
        QByteArray body;
    };

    FakeHttpResponse Serve(const FakeHttpRequest& request);
    FakeHttpResponse ServeToken(const FakeHttpRequest& request);
    FakeHttpResponse ServeGraph(const FakeHttpRequest& request, Mailbox& mailbox);
    FakeHttpResponse ServeCalendarView(const FakeHttpRequest& request, const Mailbox& mailbox,
                                       const QString& calendarId);
    FakeHttpResponse ServeEventWrite(const FakeHttpRequest& request, Mailbox& mailbox, const QString& id);
    Mailbox* FindMailbox(const QString& accessToken);
    const Mailbox* FindMailbox(const QString& accessToken) const;
    void Fault(const std::string& text);

    mutable std::mutex m_mutex;                 // guards every member below
    std::map<QString, QString> m_refreshTokens; // refresh token -> access token ("" fails)
    std::vector<Mailbox> m_mailboxes;
    std::vector<Failure> m_failures;
    QString m_nextLinkBase;
    int m_pageLimit = 0;
    int m_nextEventNumber = 1;
    std::pair<QString, QString> m_lastWindow;
    std::vector<std::string> m_faults;

    FakeHttpServer m_server;
};

// Saves an OAuth mail account of a Microsoft mailbox into settings.db whose
// stored refresh token is refreshToken.
bool SaveMicrosoftGraphTestAccount(const QString& address, const QString& refreshToken, bool isDefault, CString& error);

// Starts graph over HTTPS with a test authority made in folder, points the
// program's Microsoft Graph and identity hosts at it, and gives services
// that authority and a clock standing at now (local time).
bool StartFakeMicrosoftGraphService(FakeMicrosoftGraph& graph, const QString& folder, const QDateTime& now,
                                    TestCertificates& certs, MicrosoftCalendarServices& services);
