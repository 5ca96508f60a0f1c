/*
 * Plays the token endpoint and the calendar part of Microsoft Graph for tests, with mailboxes held
 * in memory. A request reaches Serve on the server's thread, which tries the scripted failures,
 * then the token endpoint, then finds the mailbox by its bearer token and passes it to ServeGraph
 * for routing to calendar lists, views or event writes. Requests that differ from what the
 * calendar sync should send are noted as faults, often while still being answered, so a test has
 * to check Faults() itself. One mutex guards the state: public methods that touch it take the
 * lock, and the private helpers rely on Serve or their caller holding it.
 */
#include "support/FakeMicrosoftGraph.h"

#include "calendar/MicrosoftCalendarClient.h"
#include "mail/backend/MailAccount.h"
#include "mail/backend/MailOAuthSettings.h"
#include "support/TestCertificates.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QRegularExpression>
#include <QtCore/QUrlQuery>

#include <algorithm>

namespace {

// Builds the nested error object of Graph, as in {"error":{"code":"BadRequest","message":"..."}}.
// The token endpoint uses a flat form instead, which ServeToken writes out by hand.
QByteArray FakeGraphError(const char* code, const char* message)
{
    return QJsonDocument(
               QJsonObject{{QStringLiteral("error"), QJsonObject{{QStringLiteral("code"), QLatin1String(code)},
                                                                 {QStringLiteral("message"), QLatin1String(message)}}}})
        .toJson(QJsonDocument::Compact);
}

FakeHttpResponse FakeGraphReply(int status, const QByteArray& body)
{
    FakeHttpResponse response;
    response.status = status;
    response.body = body;
    return response;
}

FakeHttpResponse FakeGraphJson(int status, const QJsonObject& object)
{
    return FakeGraphReply(status, QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// The query of a request target, values percent-decoded, in order.
QList<QPair<QString, QString>> FakeGraphQuery(const QByteArray& target)
{
    QList<QPair<QString, QString>> items;
    const qsizetype mark = target.indexOf('?');
    if (mark < 0)
        return items;
    // Splitting comes before decoding, so an encoded "&" or "=" stays inside its value. A piece
    // without "=" is kept with an empty value, and a "+" is left as it is.
    for (const QByteArray& piece : target.mid(mark + 1).split('&')) {
        const qsizetype equals = piece.indexOf('=');
        const QByteArray name = equals < 0 ? piece : piece.left(equals);
        const QByteArray value = equals < 0 ? QByteArray() : piece.mid(equals + 1);
        items.append({QString::fromUtf8(QByteArray::fromPercentEncoding(name)),
                      QString::fromUtf8(QByteArray::fromPercentEncoding(value))});
    }
    return items;
}

QString FakeGraphQueryValue(const QList<QPair<QString, QString>>& query, const char* name)
{
    // The first match wins, and a missing name gives the same empty string as an empty value.
    for (const auto& item : query)
        if (item.first == QLatin1String(name))
            return item.second;
    return {};
}

// The path's segments, percent-decoded.
QStringList FakeGraphSegments(const QByteArray& path)
{
    QStringList segments;
    // Decoding after the split keeps an encoded slash inside its segment. Empty pieces are
    // dropped, so "/v1.0/me/events/X%3D" gives "v1.0", "me", "events" and "X=", which matches
    // event ids that end in "=".
    for (const QByteArray& piece : path.split('/'))
        if (!piece.isEmpty())
            segments.append(QString::fromUtf8(QByteArray::fromPercentEncoding(piece)));
    return segments;
}

// Writes seven fractional digits and no "Z", as in "2024-05-01T09:00:00.0000000"; the zone travels
// in the separate timeZone member that FakeGraphEventJson adds.
QString FakeGraphTimeText(const QDateTime& utc)
{
    return utc.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + QStringLiteral(".0000000");
}

// What Graph does to an HTML body asked for as text, roughly.
QString FakeGraphHtmlToText(QString html)
{
    // These elements go together with their content, and first: the general tag removal below
    // would take only the tags and leave style rules in the text.
    html.remove(
        QRegularExpression(QStringLiteral("<(head|style)[^>]*>.*</\\1>"),
                           QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption));
    // Line ends must be made before the tags are stripped, or paragraphs would run together.
    html.replace(QRegularExpression(QStringLiteral("<br\\s*/?>|</p>"), QRegularExpression::CaseInsensitiveOption),
                 QStringLiteral("\r\n"));
    html.remove(QRegularExpression(QStringLiteral("<[^>]*>")));
    html.replace(QStringLiteral("&nbsp;"), QStringLiteral(" "));
    html.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
    html.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    html.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
    // The ampersand is decoded last so that nothing is decoded twice: "&amp;lt;" ends as "&lt;",
    // whereas decoding it first would turn it into "<".
    html.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    return html.trimmed();
}

// Gives the event as a reply shows it. With textBody set, an HTML body is converted and labelled
// as text; otherwise type and content go out as stored. The preview is cut from the plain text in
// both cases, at 255 characters.
QJsonObject FakeGraphEventJson(const FakeGraphEvent& event, bool textBody)
{
    const QString text =
        event.bodyType == QLatin1String("html") ? FakeGraphHtmlToText(event.bodyContent) : event.bodyContent;
    const QJsonObject body{{QStringLiteral("contentType"), textBody ? QStringLiteral("text") : event.bodyType},
                           {QStringLiteral("content"), textBody ? text : event.bodyContent}};
    auto time = [](const QDateTime& value) {
        return QJsonObject{{QStringLiteral("dateTime"), FakeGraphTimeText(value)},
                           {QStringLiteral("timeZone"), QStringLiteral("UTC")}};
    };
    return QJsonObject{
        {QStringLiteral("@odata.etag"), QStringLiteral("W/\"DwAAABYAAAA\"")},
        {QStringLiteral("id"), event.id},
        {QStringLiteral("subject"), event.subject},
        {QStringLiteral("bodyPreview"), text.left(255)},
        {QStringLiteral("body"), body},
        {QStringLiteral("isAllDay"), event.isAllDay},
        {QStringLiteral("start"), time(event.start)},
        {QStringLiteral("end"), time(event.end)},
        {QStringLiteral("location"), QJsonObject{{QStringLiteral("displayName"), event.location},
                                                 {QStringLiteral("locationType"), QStringLiteral("default")}}},
    };
}

// Looks for the preference anywhere in a Prefer header, so it is found within a longer
// comma-separated list. It decides the form of the bodies sent back, while FakeGraphPrefers serves
// the checks in Serve.
bool FakeGraphWantsTextBodies(const FakeHttpRequest& request)
{
    for (const auto& header : request.headers) {
        if (header.first.compare("Prefer", Qt::CaseInsensitive) == 0
            && header.second.contains(R"(outlook.body-content-type="text")"))
            return true;
    }
    return false;
}

// Goes through every Prefer header, since a client may send several or join preferences with
// commas. Each piece has to equal the preference exactly, apart from surrounding spaces.
bool FakeGraphPrefers(const FakeHttpRequest& request, const QByteArray& preference)
{
    for (const auto& header : request.headers) {
        if (header.first.compare("Prefer", Qt::CaseInsensitive) != 0)
            continue;
        for (const QByteArray& piece : header.second.split(','))
            if (piece.trimmed() == preference)
                return true;
    }
    return false;
}

const QRegularExpression& FakeGraphUtcPattern()
{
    // Accepts "2024-05-01T09:00:00Z" but neither an offset such as "+02:00" nor fractional
    // seconds. The static object is compiled once and shared by later calls.
    static const QRegularExpression pattern(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$"));
    return pattern;
}

} // namespace

FakeMicrosoftGraph::FakeMicrosoftGraph() : m_server([this](const FakeHttpRequest& request) { return Serve(request); })
{}

FakeMicrosoftGraph::~FakeMicrosoftGraph()
{
    // The handler given to m_server captures this, so the server thread has to be joined before
    // any member it uses is destroyed.
    m_server.Stop();
}

bool FakeMicrosoftGraph::Start(const QString& certFile, const QString& keyFile)
{
    return m_server.Start(certFile, keyFile);
}

QString FakeMicrosoftGraph::BaseUrl() const
{
    return m_server.BaseUrl();
}

// Registers the refresh token and the mailbox that its access token opens. The first calendar is
// the default one, which other code takes with calendars.front(), so the list must never be empty.
// For the access token "t1" it is "t1-calendar", and its empty group stands for the default group,
// "t1-group".
void FakeMicrosoftGraph::AddMailbox(const QString& refreshToken, const QString& accessToken)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_refreshTokens[refreshToken] = accessToken;
    Mailbox mailbox;
    mailbox.accessToken = accessToken;
    mailbox.calendars.push_back({accessToken + QStringLiteral("-calendar"), QString()});
    m_mailboxes.push_back(std::move(mailbox));
}

void FakeMicrosoftGraph::FailRefresh(const QString& refreshToken)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // An empty access token marks a refresh token that ServeToken refuses. The mailbox stays, so
    // requests with an access token handed out earlier still work.
    m_refreshTokens[refreshToken] = QString();
}

// An empty groupId puts the calendar in the default group; any other value also makes that group
// appear under calendarGroups. An unknown access token is ignored.
void FakeMicrosoftGraph::AddCalendar(const QString& accessToken, const QString& calendarId, const QString& groupId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (Mailbox* mailbox = FindMailbox(accessToken))
        mailbox->calendars.push_back({calendarId, groupId});
}

// Empties only the plain calendars list. The calendars can still be found through calendarGroups,
// and their views still answer.
void FakeMicrosoftGraph::HideCalendarList(const QString& accessToken)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (Mailbox* mailbox = FindMailbox(accessToken))
        mailbox->hideCalendarList = true;
}

// Fills in a missing id and calendar and returns the id, or an empty string when no mailbox has
// the access token. Ids given by the caller are not checked for duplicates. With the token "t1"
// and the counter at 7, the new id is "AAMkAGt1-7=".
QString FakeMicrosoftGraph::AddEvent(const QString& accessToken, FakeGraphEvent event)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Mailbox* mailbox = FindMailbox(accessToken);
    if (!mailbox)
        return {};
    if (event.id.isEmpty())
        event.id = QStringLiteral("AAMkAG%1-%2=").arg(accessToken).arg(m_nextEventNumber++);
    if (event.calendarId.isEmpty())
        event.calendarId = mailbox->calendars.front().first;
    mailbox->events.push_back(event);
    return event.id;
}

// Returns a copy, so the test can look through it while the server goes on changing the mailbox.
std::vector<FakeGraphEvent> FakeMicrosoftGraph::Events(const QString& accessToken) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const Mailbox* mailbox = FindMailbox(accessToken);
    return mailbox ? mailbox->events : std::vector<FakeGraphEvent>();
}

std::optional<FakeGraphEvent> FakeMicrosoftGraph::FindEvent(const QString& accessToken, const QString& id) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (const Mailbox* mailbox = FindMailbox(accessToken)) {
        for (const FakeGraphEvent& event : mailbox->events)
            if (event.id == id)
                return event;
    }
    return std::nullopt;
}

void FakeMicrosoftGraph::ChangeEvent(const QString& accessToken, const QString& id,
                                     const std::function<void(FakeGraphEvent&)>& change)
{
    // The callback runs with the lock held, and the mutex is not recursive: calling another
    // locking method of this object from inside it, such as FindEvent, would deadlock.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (Mailbox* mailbox = FindMailbox(accessToken)) {
        for (FakeGraphEvent& event : mailbox->events)
            if (event.id == id)
                change(event);
    }
}

void FakeMicrosoftGraph::RemoveEvent(const QString& accessToken, const QString& id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (Mailbox* mailbox = FindMailbox(accessToken))
        std::erase_if(mailbox->events, [&id](const FakeGraphEvent& event) { return event.id == id; });
}

// The failure stays in force for every later matching request. An empty method matches any method,
// and of several matching entries the one added first decides.
void FakeMicrosoftGraph::FailRequests(const QByteArray& method, const QByteArray& pathPrefix, int status,
                                      const QByteArray& body)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_failures.push_back({method, pathPrefix, status, body});
}

// Replaces the scheme, host and port put into next-page links, so that a test can see what a
// client does with a link that leads elsewhere. An empty base means this server's own address.
void FakeMicrosoftGraph::SetNextLinkBase(const QString& base)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_nextLinkBase = base;
}

// Caps the page size whatever $top says, so that a handful of events is enough to need several
// pages. Zero or less means no cap.
void FakeMicrosoftGraph::SetPageLimit(int events)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pageLimit = events;
}

std::vector<FakeHttpRequest> FakeMicrosoftGraph::Requests() const
{
    return m_server.Requests();
}

// Keeps only requests under "/v1.0/" with exactly this method, which leaves token requests out.
// The server records requests before they are handled, so those answered by a scripted failure are
// included.
std::vector<FakeHttpRequest> FakeMicrosoftGraph::GraphRequests(const QByteArray& method) const
{
    std::vector<FakeHttpRequest> graph;
    for (const FakeHttpRequest& request : m_server.Requests())
        if (request.Path().startsWith("/v1.0/") && request.method == method)
            graph.push_back(request);
    return graph;
}

// Gives the bounds of the latest calendar view just as the client sent them, decoded but not
// checked. A view cut off by a scripted failure does not change them.
std::pair<QString, QString> FakeMicrosoftGraph::LastWindow() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastWindow;
}

std::vector<std::string> FakeMicrosoftGraph::Faults() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_faults;
}

// Needs m_mutex held by the caller, as does the use of the pointer it returns.
FakeMicrosoftGraph::Mailbox* FakeMicrosoftGraph::FindMailbox(const QString& accessToken)
{
    for (Mailbox& mailbox : m_mailboxes)
        if (mailbox.accessToken == accessToken)
            return &mailbox;
    return nullptr;
}

const FakeMicrosoftGraph::Mailbox* FakeMicrosoftGraph::FindMailbox(const QString& accessToken) const
{
    // Casting const away lets both overloads share one search; the search itself changes nothing.
    return const_cast<FakeMicrosoftGraph*>(this)->FindMailbox(accessToken);
}

// Takes no lock, because the callers on the request path already hold m_mutex through Serve and
// locking again would deadlock.
void FakeMicrosoftGraph::Fault(const std::string& text)
{
    m_faults.push_back(text);
}

FakeHttpResponse FakeMicrosoftGraph::Serve(const FakeHttpRequest& request)
{
    // Held for the whole request, so a test thread sees the state either before or after an event
    // write, never in between.
    std::lock_guard<std::mutex> lock(m_mutex);
    const QByteArray path = request.Path();
    // Failures come before everything else, so they can also hit the token endpoint and requests
    // without valid authorization. The prefix is compared with the path as sent, still
    // percent-encoded and without the query.
    for (const Failure& failure : m_failures) {
        if ((failure.method.isEmpty() || failure.method == request.method) && path.startsWith(failure.pathPrefix))
            return FakeGraphReply(failure.status, failure.body);
    }
    // Only the end of the path counts, so any tenant segment in front of it is accepted. Token
    // requests leave here because the header checks below are meant for Graph calls.
    if (path.endsWith("/oauth2/v2.0/token"))
        return ServeToken(request);
    const std::string what = (request.method + ' ' + path).toStdString();
    if (!FakeGraphPrefers(request, R"(outlook.timezone="UTC")"))
        Fault(what + ": no Prefer outlook.timezone=\"UTC\"");
    if (!FakeGraphPrefers(request, R"(outlook.body-content-type="text")"))
        Fault(what + ": no Prefer outlook.body-content-type=\"text\"");
    const QByteArray authorization = request.Header("Authorization");
    // The 7 is the length of "Bearer " with its space. A missing header, another scheme and an
    // unknown token all end in the same 401.
    Mailbox* mailbox =
        authorization.startsWith("Bearer ") ? FindMailbox(QString::fromUtf8(authorization.mid(7))) : nullptr;
    if (!mailbox)
        return FakeGraphReply(401, FakeGraphError("InvalidAuthenticationToken", "Access token validation failure."));
    return ServeGraph(request, *mailbox);
}

// Checks the grant and scope of the form but only notes a fault when they are wrong; the refresh
// token alone decides the answer. A known token gets its fixed access token, the same one each
// time, while an unknown or failed one gets invalid_grant with status 400.
FakeHttpResponse FakeMicrosoftGraph::ServeToken(const FakeHttpRequest& request)
{
    const QUrlQuery form(QString::fromUtf8(request.body));
    if (form.queryItemValue(QStringLiteral("grant_type")) != QLatin1String("refresh_token"))
        Fault("token request without the refresh-token grant");
    if (!form.queryItemValue(QStringLiteral("scope"), QUrl::FullyDecoded)
             .contains(QLatin1String("Calendars.ReadWrite")))
        Fault("token request without the Calendars.ReadWrite scope");
    const auto known = m_refreshTokens.find(form.queryItemValue(QStringLiteral("refresh_token"), QUrl::FullyDecoded));
    if (known == m_refreshTokens.end() || known->second.isEmpty()) {
        return FakeGraphReply(400, R"({"error":"invalid_grant","error_description":"AADSTS70000: The provided )"
                                   R"(grant has expired due to it being revoked."})");
    }
    return FakeGraphJson(200, QJsonObject{{QStringLiteral("token_type"), QStringLiteral("Bearer")},
                                          {QStringLiteral("expires_in"), 3600},
                                          {QStringLiteral("access_token"), known->second}});
}

// Routes by method, collection name and exact number of segments: "/v1.0/me/calendarView" has
// three, "/v1.0/me/calendars/ID/calendarView" has five. What matches no route is noted as a fault
// and answered with 400.
FakeHttpResponse FakeMicrosoftGraph::ServeGraph(const FakeHttpRequest& request, Mailbox& mailbox)
{
    const QStringList segments = FakeGraphSegments(request.Path());
    const auto query = FakeGraphQuery(request.target);
    const std::string what = (request.method + ' ' + request.Path()).toStdString();
    if (segments.size() < 3 || segments[0] != QLatin1String("v1.0") || segments[1] != QLatin1String("me"))
        return FakeGraphReply(404, FakeGraphError("ResourceNotFound", "Resource not found for the segment."));
    const QString& collection = segments[2];
    const QString defaultGroup = mailbox.accessToken + QStringLiteral("-group");

    auto calendarList = [&](const QString& groupId) {
        if (FakeGraphQueryValue(query, "$select") != QLatin1String("id,name")
            || FakeGraphQueryValue(query, "$top") != QLatin1String("100"))
            Fault(what + ": calendar list without $select=id,name&$top=100");
        QJsonArray value;
        // Calendars stored with an empty group are compared as members of the default group, so
        // asking for "t1-group" finds them. An unknown group gives an empty list, not an error.
        for (const auto& [id, group] : mailbox.calendars)
            if ((group.isEmpty() ? defaultGroup : group) == groupId)
                value.append(
                    QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("name"), QStringLiteral("Calendar")}});
        return FakeGraphJson(200, QJsonObject{{QStringLiteral("value"), value}});
    };

    if (request.method == "GET" && collection == QLatin1String("calendars") && segments.size() == 3) {
        if (mailbox.hideCalendarList)
            return FakeGraphJson(200, QJsonObject{{QStringLiteral("value"), QJsonArray()}});
        return calendarList(defaultGroup);
    }
    if (request.method == "GET" && collection == QLatin1String("calendarGroups") && segments.size() == 3) {
        QJsonArray value{QJsonObject{{QStringLiteral("id"), defaultGroup},
                                     {QStringLiteral("name"), QStringLiteral("My Calendars")}}};
        // Groups are not stored on their own but gathered from the calendars, each once and in
        // order of first appearance, after the default group.
        QStringList groups;
        for (const auto& calendar : mailbox.calendars)
            if (!calendar.second.isEmpty() && !groups.contains(calendar.second))
                groups.append(calendar.second);
        for (const QString& group : groups)
            value.append(QJsonObject{{QStringLiteral("id"), group}, {QStringLiteral("name"), group}});
        return FakeGraphJson(200, QJsonObject{{QStringLiteral("value"), value}});
    }
    if (request.method == "GET" && collection == QLatin1String("calendarGroups") && segments.size() == 5
        && segments[4] == QLatin1String("calendars"))
        return calendarList(segments[3]);
    // Without a calendar id in the path, the view is that of the default calendar.
    if (request.method == "GET" && collection == QLatin1String("calendarView") && segments.size() == 3)
        return ServeCalendarView(request, mailbox, mailbox.calendars.front().first);
    if (request.method == "GET" && collection == QLatin1String("calendars") && segments.size() == 5
        && segments[4] == QLatin1String("calendarView"))
        return ServeCalendarView(request, mailbox, segments[3]);
    // An empty id tells ServeEventWrite to create an event. The routes below pass the id from the
    // path, which cannot be empty because FakeGraphSegments drops empty pieces.
    if (collection == QLatin1String("events") && segments.size() == 3 && request.method == "POST")
        return ServeEventWrite(request, mailbox, QString());
    if (collection == QLatin1String("events") && segments.size() == 4
        && (request.method == "PATCH" || request.method == "DELETE"))
        return ServeEventWrite(request, mailbox, segments[3]);
    Fault(what + ": not a request of the calendar sync");
    return FakeGraphReply(400, FakeGraphError("BadRequest", "Unsupported request."));
}

// Answers one page of the events that overlap the window, sorted by start. Deviations in the
// window format, page size or order are noted as faults, but the page is still built.
FakeHttpResponse FakeMicrosoftGraph::ServeCalendarView(const FakeHttpRequest& request, const Mailbox& mailbox,
                                                       const QString& calendarId)
{
    const auto query = FakeGraphQuery(request.target);
    const std::string what = (request.method + ' ' + request.Path()).toStdString();
    const QString from = FakeGraphQueryValue(query, "startDateTime");
    const QString to = FakeGraphQueryValue(query, "endDateTime");
    if (!FakeGraphUtcPattern().match(from).hasMatch() || !FakeGraphUtcPattern().match(to).hasMatch())
        Fault(what + ": window bounds are not UTC times: " + from.toStdString() + " .. " + to.toStdString());
    if (FakeGraphQueryValue(query, "$top") != QLatin1String("250"))
        Fault(what + ": $top is not 250");
    if (FakeGraphQueryValue(query, "$orderby") != QLatin1String("start/dateTime"))
        Fault(what + ": not ordered by start/dateTime");
    m_lastWindow = {from, to};
    const QDateTime windowStart = QDateTime::fromString(from, Qt::ISODate);
    const QDateTime windowEnd = QDateTime::fromString(to, Qt::ISODate);

    std::vector<const FakeGraphEvent*> found;
    for (const FakeGraphEvent& event : mailbox.events)
        if (event.calendarId == calendarId && event.start < windowEnd && event.end > windowStart)
            found.push_back(&event);
    // A stable sort keeps events with equal starts in stored order, so they do not change places
    // between page requests.
    std::stable_sort(found.begin(), found.end(),
                     [](const FakeGraphEvent* a, const FakeGraphEvent* b) { return a->start < b->start; });

    // A first page has no $skip, which converts to 0. A missing or invalid $top becomes 10 before
    // the page limit is applied.
    const int skip = FakeGraphQueryValue(query, "$skip").toInt();
    int top = FakeGraphQueryValue(query, "$top").toInt();
    if (top <= 0)
        top = 10;
    if (m_pageLimit > 0)
        top = std::min(top, m_pageLimit);
    const bool text = FakeGraphWantsTextBodies(request);
    QJsonArray value;
    for (int i = skip; i < static_cast<int>(found.size()) && i < skip + top; ++i)
        value.append(FakeGraphEventJson(*found[static_cast<std::size_t>(i)], text));
    QJsonObject reply{{QStringLiteral("@odata.context"),
                       QStringLiteral("https://graph.microsoft.com/v1.0/$metadata#users('me')/calendarView")},
                      {QStringLiteral("value"), value}};
    // With five events and a page limit of 2, the pages start at 0, 2 and 4, and the last one has
    // no link because 4 + 2 is not below 5. The old $skip is cut off first so that the link
    // carries just the new one; it stands last in links made here, so nothing else is lost with
    // it.
    if (skip + top < static_cast<int>(found.size())) {
        QByteArray target = request.target;
        const qsizetype skipAt = target.indexOf("&$skip=");
        if (skipAt >= 0)
            target.truncate(skipAt);
        const QString base = m_nextLinkBase.isEmpty() ? BaseUrl() : m_nextLinkBase;
        reply.insert(QStringLiteral("@odata.nextLink"),
                     base + QString::fromUtf8(target) + QStringLiteral("&$skip=%1").arg(skip + top));
    }
    return FakeGraphJson(200, reply);
}

// Creates, changes or deletes an event; an empty id means create. Changes are partial: members
// absent from the body keep their stored values. The reply carries the whole event, with 201 for a
// new one and 200 for a changed one.
FakeHttpResponse FakeMicrosoftGraph::ServeEventWrite(const FakeHttpRequest& request, Mailbox& mailbox,
                                                     const QString& id)
{
    const std::string what = (request.method + ' ' + request.Path()).toStdString();
    auto stored = std::find_if(mailbox.events.begin(), mailbox.events.end(),
                               [&id](const FakeGraphEvent& event) { return event.id == id; });
    // Past this check, a non-empty id means that stored points at a real event, which the delete
    // and the update below depend on.
    if (!id.isEmpty() && stored == mailbox.events.end())
        return FakeGraphReply(404,
                              FakeGraphError("ErrorItemNotFound", "The specified object was not found in the store."));
    if (request.method == "DELETE") {
        mailbox.events.erase(stored);
        FakeHttpResponse response = FakeGraphReply(204, QByteArray());
        // Clearing the type makes the server leave out the Content-Type header, as a 204 reply has
        // no content.
        response.contentType.clear();
        return response;
    }
    if (request.Header("Content-Type") != "application/json")
        Fault(what + ": body is not sent as application/json");
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(request.body, &parseError);
    if (!document.isObject()) {
        Fault(what + ": body is not a JSON object: " + request.body.toStdString());
        return FakeGraphReply(400, FakeGraphError("BadRequest", "Empty Payload. JSON content expected."));
    }
    FakeGraphEvent event;
    if (id.isEmpty()) {
        // Shares its counter with AddEvent, so ids generated in either place do not collide.
        event.id = QStringLiteral("AAMkAG%1-%2=").arg(mailbox.accessToken).arg(m_nextEventNumber++);
        event.calendarId = mailbox.calendars.front().first;
    } else {
        // Works on a copy that is written back at the end; members the client did not send
        // therefore survive the update.
        event = *stored;
    }
    const QJsonObject body = document.object();
    if (body.contains(QLatin1String("subject")))
        event.subject = body.value(QLatin1String("subject")).toString();
    if (body.contains(QLatin1String("location")))
        event.location =
            body.value(QLatin1String("location")).toObject().value(QLatin1String("displayName")).toString();
    if (body.contains(QLatin1String("body"))) {
        const QJsonObject content = body.value(QLatin1String("body")).toObject();
        // Lower case matters here because FakeGraphEventJson compares the type with "html"
        // exactly, and a client may send "HTML".
        event.bodyType = content.value(QLatin1String("contentType")).toString().toLower();
        event.bodyContent = content.value(QLatin1String("content")).toString();
    }
    if (body.contains(QLatin1String("isAllDay")))
        event.isAllDay = body.value(QLatin1String("isAllDay")).toBool();
    for (const char* member : {"start", "end"}) {
        if (!body.contains(QLatin1String(member)))
            continue;
        const QJsonObject time = body.value(QLatin1String(member)).toObject();
        const QString text = time.value(QLatin1String("dateTime")).toString();
        // Both parts are required: the zone has to be named "UTC" and the time itself has to end
        // in "Z". Otherwise a fault is noted, and the value is still parsed and stored.
        if (time.value(QLatin1String("timeZone")).toString() != QLatin1String("UTC")
            || !FakeGraphUtcPattern().match(text).hasMatch())
            Fault(what + ": " + member + " is not a UTC time: " + request.body.toStdString());
        (std::string(member) == "start" ? event.start : event.end) = QDateTime::fromString(text, Qt::ISODate);
    }
    if (id.isEmpty())
        mailbox.events.push_back(event);
    else
        *stored = event;
    return FakeGraphJson(id.isEmpty() ? 201 : 200, FakeGraphEventJson(event, FakeGraphWantsTextBodies(request)));
}

bool SaveMicrosoftGraphTestAccount(const QString& address, const QString& refreshToken, bool isDefault, CString& error)
{
    MailAccount account;
    account.displayName = CString(address.section(QLatin1Char('@'), 0, 0));
    account.emailAddress = CString(address);
    account.incomingServer = CString(L"outlook.office365.com");
    account.outgoingServer = CString(L"smtp.office365.com");
    account.userName = CString(address);
    account.password = CString(refreshToken);
    account.useOAuth = true;
    account.isDefault = isDefault;
    return SaveMailAccount(account, error);
}

bool StartFakeMicrosoftGraphService(FakeMicrosoftGraph& graph, const QString& folder, const QDateTime& now,
                                    TestCertificates& certs, MicrosoftCalendarServices& services)
{
    // The certificates must exist before the server starts, since it loads them then. If either
    // step fails, neither the settings nor the services have been touched.
    if (!TestCertificates::Create(folder, certs) || !graph.Start(certs.certFile, certs.keyFile))
        return false;
    // Both hosts point at the same server, which tells token and Graph requests apart by path.
    // This has to follow Start, because the port and the https scheme are not known earlier.
    SetMailOAuthSetting(L"MicrosoftGraphHost", CString(graph.BaseUrl()));
    SetMailOAuthSetting(L"MicrosoftIdentityHost", CString(graph.BaseUrl()));
    services.trustedCaFile = CString(certs.caFile);
    // The clock is a copy of the given time that never moves on, so windows worked out from it
    // come out the same in each run.
    services.now = [now] { return now; };
    return true;
}
