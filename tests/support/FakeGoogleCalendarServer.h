#pragma once

#include "support/FakeHttpServer.h"

#include <QtCore/QHash>
#include <QtCore/QJsonObject>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <mutex>
#include <vector>

// A stateful fake of Google Calendar API v3 and Google's OAuth token
// endpoint on one loopback port, speaking the real wire format:
//   POST   /token                                       refresh and code grants
//   GET    /calendar/v3/calendars/{cal}/events          paged list (maxResults up
//          to 2500, pageToken, singleEvents, showDeleted)
//   POST   /calendar/v3/calendars/{cal}/events          create (200, or 201)
//   PATCH  /calendar/v3/calendars/{cal}/events/{id}     update (404 unknown, 410 deleted)
//   DELETE /calendar/v3/calendars/{cal}/events/{id}     204, 410 deleted, 404 unknown
// Events are kept as Google keeps them: each gets an id, etag, htmlLink,
// created and updated times, creator and organizer; every dateTime a client
// sends is given back in the calendar's time zone (America/New_York unless
// set), so a client that drops offsets is caught. Events the test adds or
// changes keep their texts as given. A deleted event stays listed as
// cancelled when showDeleted is asked for. Access tokens are issued by the
// token endpoint; a request with an unknown or expired token gets 401, and
// with a read-only token a write gets 403 "insufficientPermissions".
class FakeGoogleCalendarServer
{
public:
    FakeGoogleCalendarServer();
    ~FakeGoogleCalendarServer();
    FakeGoogleCalendarServer(const FakeGoogleCalendarServer&) = delete;
    FakeGoogleCalendarServer& operator=(const FakeGoogleCalendarServer&) = delete;

    bool Started() const { return m_started; }
    QString BaseUrl() const { return m_http.BaseUrl(); }
    // Points the program's Calendar API base and Google token endpoint here.
    void PointProgramHere() const;
    // Points the program here and signs it in: the token endpoint accepts
    // this client and refresh token, and the program's settings hold them.
    bool SignProgramIn(const QString& clientId, const QString& clientSecret, const QString& refreshToken);

    // ---- OAuth ----
    // The client whose requests the token endpoint accepts.
    void SetClient(const QString& clientId, const QString& clientSecret);
    void AddRefreshToken(const QString& refreshToken);
    // A code the code grant accepts once, with the PKCE challenge the consent
    // page carried (the verifier sent must match it; empty: no verifier) and
    // the refresh token it returns (empty: none).
    void SetAuthorizationCode(const QString& code, const QString& codeChallenge, const QString& refreshToken);
    // A new valid access token, as the token endpoint would issue it.
    QString IssueAccessToken(bool readOnly = false);
    // Every token issued so far answers 401 from now on.
    void ExpireAccessTokens();
    // Tokens the token endpoint issues from now on can only read.
    void SetIssueReadOnlyTokens(bool readOnly);
    int TokenGrantCount() const;

    // ---- Events ----
    // Adds an event to calendar "primary" the way Google stores one; returns
    // its id. Members given in event (an "id" among them) are kept.
    QString AddEvent(QJsonObject event);
    // Deletes as a user at Google does: the event stays, cancelled.
    void CancelEvent(const QString& id);
    // Removes every trace of the event: 404 from now on.
    void PurgeEvent(const QString& id);
    // Changes members of an event as a user at Google does.
    void ChangeEvent(const QString& id, const QJsonObject& members);
    QJsonObject Event(const QString& id) const;
    // Every event, cancelled ones included, in order of creation.
    std::vector<QJsonObject> Events() const;
    // Confirmed events only.
    std::vector<QJsonObject> LiveEvents() const;

    void SetCalendarTimeZone(const QString& zone);
    void SetCreateStatus(int status);
    // Every list page names this one page token as the next (a broken server).
    void SetRepeatedPageToken(bool repeated);

    // ---- What was asked ----
    std::vector<FakeHttpRequest> Requests() const { return m_http.Requests(); }
    // Requests with this method whose path starts with prefix.
    int CountRequests(const QByteArray& method, const QByteArray& pathPrefix = "/calendar/") const;

    // An event object of the kind Google returns (start and end in the
    // calendar's zone), from a summary and two dateTime texts.
    static QJsonObject TimedEvent(const QString& summary, const QString& start, const QString& end);
    static QJsonObject AllDayEvent(const QString& summary, const QString& startDate, const QString& endDate);

private:
    FakeHttpResponse Handle(const FakeHttpRequest& request);
    FakeHttpResponse HandleToken(const FakeHttpRequest& request);
    FakeHttpResponse HandleList(const FakeHttpRequest& request);
    FakeHttpResponse HandleCreate(const FakeHttpRequest& request);
    FakeHttpResponse HandlePatch(const QString& id, const FakeHttpRequest& request);
    FakeHttpResponse HandleDelete(const QString& id);
    // The event of an id; null with Google's 404 (unknown) or 410 (deleted)
    // reply in missing.
    QJsonObject* FindLiveEventLocked(const QString& id, FakeHttpResponse& missing);
    QString StoreEventLocked(QJsonObject event, bool normalize);
    void NormalizeTimesLocked(QJsonObject& event) const;
    QString NextTimestampLocked();

    mutable std::mutex m_mutex; // guards everything below
    QString m_clientId;
    QString m_clientSecret;
    QSet<QString> m_refreshTokens;
    QString m_code;
    QString m_codeChallenge;
    QString m_codeRefreshToken;
    QSet<QString> m_validTokens;
    QSet<QString> m_readOnlyTokens;
    bool m_issueReadOnly = false;
    int m_tokenCounter = 0;
    int m_tokenGrants = 0;
    std::vector<QJsonObject> m_events;
    QHash<QString, std::size_t> m_eventIndex;
    int m_eventCounter = 0;
    qint64 m_clock = 0;
    QString m_timeZone = QStringLiteral("America/New_York");
    int m_createStatus = 200;
    bool m_repeatedPageToken = false;

    FakeHttpServer m_http;
    bool m_started = false;
};
