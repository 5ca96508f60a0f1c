/*
 * Answers calendar and token requests from state held in memory, which tests can change and read
 * directly between requests. Each request enters through Handle, which sorts out the token
 * endpoint, checks path and access token, and passes the rest on by method. Events live in a
 * vector in order of creation, with a hash from id to position beside it, and both have to change
 * together. One non-recursive mutex guards the state: methods ending in Locked expect the caller
 * to hold it and must not lock it again. A counter serves as the clock, so times do not depend on
 * when a test runs.
 */
#include "support/FakeGoogleCalendarServer.h"

#include "calendar/GoogleCalendarSettings.h"
#include "mail/backend/MailOAuthSettings.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDateTime>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QTimeZone>
#include <QtCore/QUrl>
#include <QtCore/QUrlQuery>

namespace {

const QByteArray kEventsPrefix = "/calendar/v3/calendars/";

FakeHttpResponse JsonReply(int status, const QJsonObject& object)
{
    FakeHttpResponse response;
    response.status = status;
    response.contentType = "application/json; charset=UTF-8";
    response.body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    return response;
}

// Google's error object for the Calendar API.
FakeHttpResponse ApiError(int status, const QString& reason, const QString& message)
{
    const QJsonObject item{{QStringLiteral("domain"), QStringLiteral("global")},
                           {QStringLiteral("reason"), reason},
                           {QStringLiteral("message"), message}};
    return JsonReply(status,
                     QJsonObject{{QStringLiteral("error"), QJsonObject{{QStringLiteral("errors"), QJsonArray{item}},
                                                                       {QStringLiteral("code"), status},
                                                                       {QStringLiteral("message"), message}}}});
}

// The token endpoint's error form.
FakeHttpResponse OAuthError(int status, const QString& error, const QString& description)
{
    return JsonReply(status,
                     QJsonObject{{QStringLiteral("error"), error}, {QStringLiteral("error_description"), description}});
}

// Formats a UTC offset as sign, hours and minutes: -18000 seconds are 300 minutes and give
// "-05:00", 19800 give "+05:30". The sign is taken from the seconds, because -1800 has zero hours
// and would otherwise lose it.
QString OffsetText(int seconds)
{
    const int minutes = std::abs(seconds) / 60;
    return QStringLiteral("%1%2:%3")
        .arg(seconds < 0 ? QLatin1Char('-') : QLatin1Char('+'))
        .arg(minutes / 60, 2, 10, QLatin1Char('0'))
        .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

// Form encoding writes a space as '+', which QUrlQuery leaves alone, so it is replaced before
// parsing. A real plus arrives as %2B and survives, since it is decoded only when the value is
// read.
QUrlQuery FormOf(const QByteArray& body)
{
    QByteArray text = body;
    text.replace('+', ' ');
    return QUrlQuery(QString::fromUtf8(text));
}

// A name the form does not hold gives an empty string, so callers can't tell a missing field from
// an empty one.
QString FormValue(const QUrlQuery& form, const char* name)
{
    return form.queryItemValue(QLatin1String(name), QUrl::FullyDecoded);
}

// Wraps a position in the event list into an opaque-looking token: the number is Base64 encoded,
// put behind a fixed prefix, and the whole is encoded again. OffsetOfPageToken undoes these steps
// in reverse, so the two must change together.
QByteArray PageToken(int offset)
{
    return ("CiAKGjBpNGd2M" + QByteArray::number(offset).toBase64(QByteArray::Base64UrlEncoding))
        .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// Returns -1 for a token without the prefix or without a number inside. HandleList answers a
// negative offset with 400.
int OffsetOfPageToken(const QString& token)
{
    const QByteArray inner = QByteArray::fromBase64(token.toLatin1(), QByteArray::Base64UrlEncoding);
    if (!inner.startsWith("CiAKGjBpNGd2M"))
        return -1;
    bool ok = false;
    // 13 is the length of the prefix checked above.
    const int offset = QByteArray::fromBase64(inner.mid(13), QByteArray::Base64UrlEncoding).toInt(&ok);
    return ok ? offset : -1;
}

// The S256 challenge of a PKCE verifier; empty for no verifier.
QString ChallengeOf(const QString& verifier)
{
    // Without a verifier the result is empty rather than the hash of nothing, so it equals the
    // empty challenge of a code that was set up without PKCE.
    if (verifier.isEmpty())
        return QString();
    return QString::fromLatin1(QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256)
                                   .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

} // namespace

// The handler captures this, which is why the server is started in the body: by then every member
// that Handle reads has been initialised.
FakeGoogleCalendarServer::FakeGoogleCalendarServer()
    : m_http([this](const FakeHttpRequest& request) { return Handle(request); })
{
    m_started = m_http.Start();
}

// Serving stops while the state the handler uses still exists.
FakeGoogleCalendarServer::~FakeGoogleCalendarServer()
{
    m_http.Stop();
}

void FakeGoogleCalendarServer::PointProgramHere() const
{
    SetGoogleCalendarApiBaseUrl(CString(BaseUrl()));
    SetMailOAuthSetting(CString(L"GoogleTokenEndpoint"), CString(BaseUrl() + QStringLiteral("/token")));
    SetMailOAuthSetting(CString(L"GoogleAuthorizationEndpoint"),
                        CString(BaseUrl() + QStringLiteral("/o/oauth2/v2/auth")));
}

// Registers the same client and refresh token on both sides, as a mismatch would make the token
// endpoint refuse the program. No access token is issued here, so a client first has to get one
// through a refresh grant. The result only tells whether the settings were saved.
bool FakeGoogleCalendarServer::SignProgramIn(const QString& clientId, const QString& clientSecret,
                                             const QString& refreshToken)
{
    PointProgramHere();
    SetClient(clientId, clientSecret);
    AddRefreshToken(refreshToken);
    GoogleCalendarSettings settings;
    settings.refreshToken = CString(refreshToken);
    settings.clientId = CString(clientId);
    settings.clientSecret = CString(clientSecret);
    CString error;
    return SaveGoogleCalendarSettings(settings, error);
}

void FakeGoogleCalendarServer::SetClient(const QString& clientId, const QString& clientSecret)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_clientId = clientId;
    m_clientSecret = clientSecret;
}

void FakeGoogleCalendarServer::AddRefreshToken(const QString& refreshToken)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_refreshTokens.insert(refreshToken);
}

// There is room for one pending code, and a second call replaces the first. The refresh token is
// not accepted yet; HandleToken registers it when the code is redeemed.
void FakeGoogleCalendarServer::SetAuthorizationCode(const QString& code, const QString& codeChallenge,
                                                    const QString& refreshToken)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_code = code;
    m_codeChallenge = codeChallenge;
    m_codeRefreshToken = refreshToken;
}

// Draws on the same counter as HandleToken, so token texts never collide between the two. Tokens
// made here do not count as grants.
QString FakeGoogleCalendarServer::IssueAccessToken(bool readOnly)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const QString token = QStringLiteral("ya29.a0AfB_fake%1").arg(++m_tokenCounter);
    m_validTokens.insert(token);
    if (readOnly)
        m_readOnlyTokens.insert(token);
    return token;
}

// The read-only set may keep old tokens, because Handle looks at it only after a token was found
// valid. The counter is not reset either, so an expired text is not issued again.
void FakeGoogleCalendarServer::ExpireAccessTokens()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_validTokens.clear();
}

// Applies to tokens from HandleToken only; IssueAccessToken goes by its own argument.
void FakeGoogleCalendarServer::SetIssueReadOnlyTokens(bool readOnly)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_issueReadOnly = readOnly;
}

// Counts successful refresh and code grants together; refused requests do not raise it.
int FakeGoogleCalendarServer::TokenGrantCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_tokenGrants;
}

// The texts are stored unchecked and the zone name is fixed, so a caller that sets another
// calendar zone has to adapt the object itself.
QJsonObject FakeGoogleCalendarServer::TimedEvent(const QString& summary, const QString& start, const QString& end)
{
    return QJsonObject{
        {QStringLiteral("summary"), summary},
        {QStringLiteral("start"), QJsonObject{{QStringLiteral("dateTime"), start},
                                              {QStringLiteral("timeZone"), QStringLiteral("America/New_York")}}},
        {QStringLiteral("end"), QJsonObject{{QStringLiteral("dateTime"), end},
                                            {QStringLiteral("timeZone"), QStringLiteral("America/New_York")}}}};
}

// Google treats the end date as exclusive: an event that lasts one day ends on the following date.
// Having "date" instead of "dateTime", these events pass through NormalizeTimesLocked unchanged.
QJsonObject FakeGoogleCalendarServer::AllDayEvent(const QString& summary, const QString& startDate,
                                                  const QString& endDate)
{
    return QJsonObject{{QStringLiteral("summary"), summary},
                       {QStringLiteral("start"), QJsonObject{{QStringLiteral("date"), startDate}}},
                       {QStringLiteral("end"), QJsonObject{{QStringLiteral("date"), endDate}}}};
}

QString FakeGoogleCalendarServer::NextTimestampLocked()
{
    // A clock of its own that moves one second per change, so "updated"
    // differs between versions of an event.
    return QDateTime::fromSecsSinceEpoch(1709294400 + ++m_clock, Qt::UTC)
        .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

// Rewrites start and end as the same instant in the calendar's zone. With America/New_York,
// 15:00:00Z in July becomes 11:00:00-04:00. Ends without a dateTime, or with one that does not
// parse, are left as they are.
void FakeGoogleCalendarServer::NormalizeTimesLocked(QJsonObject& event) const
{
    const QTimeZone zone(m_timeZone.toLatin1());
    for (const char* member : {"start", "end"}) {
        QJsonObject time = event.value(QLatin1String(member)).toObject();
        const QString text = time.value(QLatin1String("dateTime")).toString();
        if (text.isEmpty())
            continue;
        QDateTime instant = QDateTime::fromString(text, Qt::ISODateWithMs);
        if (!instant.isValid())
            continue;
        // Qt marks a parsed text without offset or Z as local time, which here would mean the zone
        // of the test machine. The date and clock time are therefore kept and placed in the named
        // zone, or in the calendar's zone if that name is missing or unknown. 09:00:00 in
        // Europe/Berlin in July is 07:00Z and is shown as 03:00:00-04:00.
        if (instant.timeSpec() == Qt::LocalTime) {
            // A dateTime without offset is read in the zone it names.
            const QTimeZone named(time.value(QLatin1String("timeZone")).toString().toLatin1());
            instant = QDateTime(instant.date(), instant.time(), named.isValid() ? named : zone);
        }
        const QDateTime shown = instant.toTimeZone(zone);
        // The offset is taken from this very instant, so New York gives -05:00 in winter and
        // -04:00 in summer. Fractions of a second are dropped.
        time.insert(QStringLiteral("dateTime"),
                    shown.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + OffsetText(shown.offsetFromUtc()));
        // toObject() returned a copy, so the changed time has to be put back into the event.
        event.insert(QLatin1String(member), time);
    }
}

// Fills in the members Google adds, lays the given ones over them and appends the result. AddEvent
// passes normalize as false to keep a test's texts, HandleCreate passes true. Returns the id under
// which the event is indexed.
QString FakeGoogleCalendarServer::StoreEventLocked(QJsonObject event, bool normalize)
{
    QString id = event.value(QLatin1String("id")).toString();
    // The first event without an id becomes "g0001evt0", the second "g0002evt919", as 7919 % 1000
    // is 919. Events that bring their own id also advance the counter, so numbers can be skipped.
    if (id.isEmpty())
        id = QStringLiteral("g%1evt%2")
                 .arg(m_eventCounter + 1, 4, 10, QLatin1Char('0'))
                 .arg(m_eventCounter * 7919 % 1000);
    ++m_eventCounter;
    // This has to come before the object is built, because it advances m_clock, from which the
    // etag is made.
    const QString now = NextTimestampLocked();
    QJsonObject stored{
        {QStringLiteral("kind"), QStringLiteral("calendar#event")},
        {QStringLiteral("etag"), QStringLiteral("\"33%1\"").arg(m_clock)},
        {QStringLiteral("id"), id},
        {QStringLiteral("status"), QStringLiteral("confirmed")},
        {QStringLiteral("htmlLink"),
         QStringLiteral("https://www.google.com/calendar/event?eid=") + QString::fromLatin1(id.toUtf8().toBase64())},
        {QStringLiteral("created"), now},
        {QStringLiteral("updated"), now},
        {QStringLiteral("creator"),
         QJsonObject{{QStringLiteral("email"), QStringLiteral("owner@example.com")}, {QStringLiteral("self"), true}}},
        {QStringLiteral("organizer"),
         QJsonObject{{QStringLiteral("email"), QStringLiteral("owner@example.com")}, {QStringLiteral("self"), true}}},
        {QStringLiteral("iCalUID"), id + QStringLiteral("@google.com")},
        {QStringLiteral("sequence"), 0},
        {QStringLiteral("reminders"), QJsonObject{{QStringLiteral("useDefault"), true}}},
        {QStringLiteral("eventType"), QStringLiteral("default")},
    };
    // Given members come last and win over the defaults, so a test can set its own status, creator
    // or times.
    for (auto it = event.begin(); it != event.end(); ++it)
        stored.insert(it.key(), it.value());
    // Start and end are present only after the merge, so the times can't be converted earlier.
    if (normalize)
        NormalizeTimesLocked(stored);
    // The size before the append is the position of the new event. If an id is used twice, the
    // index points to the newer event.
    m_eventIndex.insert(id, m_events.size());
    m_events.push_back(stored);
    return id;
}

QString FakeGoogleCalendarServer::AddEvent(QJsonObject event)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return StoreEventLocked(std::move(event), false);
}

// An unknown id is ignored. The event keeps its place and its other members, which Event and
// Events go on returning.
void FakeGoogleCalendarServer::CancelEvent(const QString& id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_eventIndex.constFind(id);
    if (found == m_eventIndex.constEnd())
        return;
    QJsonObject& event = m_events[*found];
    event.insert(QStringLiteral("status"), QStringLiteral("cancelled"));
    event.insert(QStringLiteral("updated"), NextTimestampLocked());
}

void FakeGoogleCalendarServer::PurgeEvent(const QString& id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_eventIndex.constFind(id);
    if (found == m_eventIndex.constEnd())
        return;
    // Every later event moves down by one, so the positions in the index are wrong until it is
    // rebuilt: with three events, purging position 1 moves the event at 2 to 1. Page tokens hold
    // positions too, so a purge between two pages shifts what the next page starts with.
    m_events.erase(m_events.begin() + static_cast<std::ptrdiff_t>(*found));
    m_eventIndex.clear();
    for (std::size_t i = 0; i < m_events.size(); ++i)
        m_eventIndex.insert(m_events[i].value(QLatin1String("id")).toString(), i);
}

// Unlike a PATCH, this neither converts times nor raises the sequence. The index is not updated,
// so members must not contain a new "id". An unknown id is ignored.
void FakeGoogleCalendarServer::ChangeEvent(const QString& id, const QJsonObject& members)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_eventIndex.constFind(id);
    if (found == m_eventIndex.constEnd())
        return;
    QJsonObject& event = m_events[*found];
    for (auto it = members.begin(); it != members.end(); ++it)
        event.insert(it.key(), it.value());
    event.insert(QStringLiteral("updated"), NextTimestampLocked());
}

// Returns a copy, or an empty object for an unknown id.
QJsonObject FakeGoogleCalendarServer::Event(const QString& id) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_eventIndex.constFind(id);
    return found == m_eventIndex.constEnd() ? QJsonObject() : m_events[*found];
}

std::vector<QJsonObject> FakeGoogleCalendarServer::Events() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
}

// Takes no lock itself, since Events() locks and hands back a copy. Whatever is not cancelled is
// kept, so an event with the status "tentative" is included.
std::vector<QJsonObject> FakeGoogleCalendarServer::LiveEvents() const
{
    std::vector<QJsonObject> live;
    for (const QJsonObject& event : Events()) {
        if (event.value(QLatin1String("status")).toString() != QLatin1String("cancelled"))
            live.push_back(event);
    }
    return live;
}

// Events already stored keep their texts; the new zone applies when one is created over HTTP or
// patched. List replies name it at once.
void FakeGoogleCalendarServer::SetCalendarTimeZone(const QString& zone)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_timeZone = zone;
}

// Changes only the status of the reply to a create: the event is stored whatever the number.
void FakeGoogleCalendarServer::SetCreateStatus(int status)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_createStatus = status;
}

void FakeGoogleCalendarServer::SetRepeatedPageToken(bool repeated)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_repeatedPageToken = repeated;
}

int FakeGoogleCalendarServer::CountRequests(const QByteArray& method, const QByteArray& pathPrefix) const
{
    int count = 0;
    for (const FakeHttpRequest& request : m_http.Requests()) {
        if (request.method == method && request.Path().startsWith(pathPrefix))
            ++count;
    }
    return count;
}

FakeHttpResponse FakeGoogleCalendarServer::Handle(const FakeHttpRequest& request)
{
    // The token endpoint is served before the access token check, since a client comes here to get
    // its first one.
    if (request.method == "POST" && request.Path() == "/token")
        return HandleToken(request);
    const QByteArray path = request.Path();
    if (!path.startsWith(kEventsPrefix))
        return ApiError(404, QStringLiteral("notFound"), QStringLiteral("Not Found"));
    // /calendar/v3/calendars/{cal}/events[/{id}]
    const QList<QByteArray> parts = path.mid(kEventsPrefix.size()).split('/');
    // The path is split before its parts are percent-decoded, so an encoded slash stays inside its
    // part. "primary/events" gives two parts, "primary/events/g0001evt0" three.
    const QString calendar = QUrl::fromPercentEncoding(parts.value(0));
    if (parts.size() < 2 || parts[1] != "events" || parts.size() > 3)
        return ApiError(404, QStringLiteral("notFound"), QStringLiteral("Not Found"));
    if (calendar != QLatin1String("primary"))
        return ApiError(404, QStringLiteral("notFound"), QStringLiteral("Not Found"));

    const QByteArray authorization = request.Header("Authorization");
    const QString token = authorization.startsWith("Bearer ") ? QString::fromUtf8(authorization.mid(7)) : QString();
    bool readOnly = false;
    {
        // The lock ends with this block. The handlers called below lock the same mutex, and
        // holding it any longer would deadlock.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_validTokens.contains(token))
            return ApiError(401, QStringLiteral("authError"), QStringLiteral("Invalid Credentials"));
        readOnly = m_readOnlyTokens.contains(token);
    }
    // Comes after the 401 check: a token has to be valid before its rights matter.
    if (readOnly && request.method != "GET")
        return ApiError(403, QStringLiteral("insufficientPermissions"),
                        QStringLiteral("Insufficient Permission: Request had insufficient authentication scopes."));

    // A trailing slash leaves an empty third part and so counts as the collection, not as an
    // event.
    const QString id = parts.size() == 3 ? QUrl::fromPercentEncoding(parts[2]) : QString();
    if (id.isEmpty() && request.method == "GET")
        return HandleList(request);
    if (id.isEmpty() && request.method == "POST")
        return HandleCreate(request);
    if (!id.isEmpty() && request.method == "PATCH")
        return HandlePatch(id, request);
    if (!id.isEmpty() && request.method == "DELETE")
        return HandleDelete(id);
    return ApiError(405, QStringLiteral("methodNotAllowed"), QStringLiteral("Method Not Allowed"));
}

FakeHttpResponse FakeGoogleCalendarServer::HandleToken(const FakeHttpRequest& request)
{
    if (!request.Header("Content-Type").startsWith("application/x-www-form-urlencoded"))
        return OAuthError(400, QStringLiteral("invalid_request"), QStringLiteral("Invalid content type."));
    const QUrlQuery form = FormOf(request.body);
    // Held to the end, so that checking a code, using it up and issuing the token are one step.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (FormValue(form, "client_id") != m_clientId || FormValue(form, "client_secret") != m_clientSecret)
        return OAuthError(401, QStringLiteral("invalid_client"), QStringLiteral("The OAuth client was not found."));
    const QString grant = FormValue(form, "grant_type");
    QJsonObject reply{{QStringLiteral("expires_in"), 3599},
                      {QStringLiteral("scope"), QStringLiteral("https://www.googleapis.com/auth/calendar.events")},
                      {QStringLiteral("token_type"), QStringLiteral("Bearer")}};
    if (grant == QLatin1String("refresh_token")) {
        if (!m_refreshTokens.contains(FormValue(form, "refresh_token")))
            return OAuthError(400, QStringLiteral("invalid_grant"),
                              QStringLiteral("Token has been expired or revoked."));
    } else if (grant == QLatin1String("authorization_code")) {
        // A used code leaves m_code empty. Without the first test, a later request that sends no
        // code would match it.
        if (m_code.isEmpty() || FormValue(form, "code") != m_code
            || ChallengeOf(FormValue(form, "code_verifier")) != m_codeChallenge
            || FormValue(form, "redirect_uri") != QLatin1String("http://localhost"))
            return OAuthError(400, QStringLiteral("invalid_grant"), QStringLiteral("Bad Request"));
        // Only a successful exchange uses up the code; after a refused one it can still be
        // redeemed.
        m_code.clear();
        if (!m_codeRefreshToken.isEmpty()) {
            reply.insert(QStringLiteral("refresh_token"), m_codeRefreshToken);
            m_refreshTokens.insert(m_codeRefreshToken);
        }
    } else {
        return OAuthError(400, QStringLiteral("unsupported_grant_type"), QStringLiteral("Invalid grant_type."));
    }
    const QString token = QStringLiteral("ya29.a0AfB_fake%1").arg(++m_tokenCounter);
    m_validTokens.insert(token);
    if (m_issueReadOnly)
        m_readOnlyTokens.insert(token);
    ++m_tokenGrants;
    reply.insert(QStringLiteral("access_token"), token);
    return JsonReply(200, reply);
}

// Returns one page of events, starting at the position held in the page token or at 0. The lock is
// taken per request, so changes between two pages show up in the later one.
FakeHttpResponse FakeGoogleCalendarServer::HandleList(const FakeHttpRequest& request)
{
    const int question = static_cast<int>(request.target.indexOf('?'));
    const QUrlQuery query(question < 0 ? QString() : QString::fromUtf8(request.target.mid(question + 1)));
    if (query.queryItemValue(QStringLiteral("singleEvents")) != QLatin1String("true"))
        return ApiError(400, QStringLiteral("badRequest"), QStringLiteral("This fake lists single events only."));
    int pageSize = query.hasQueryItem(QStringLiteral("maxResults"))
                       ? query.queryItemValue(QStringLiteral("maxResults")).toInt()
                       : 250;
    // Values out of range, and texts that toInt() turns into 0, get the largest page: both 0 and
    // 5000 become 2500.
    if (pageSize < 1 || pageSize > 2500)
        pageSize = 2500;
    const bool showDeleted = query.queryItemValue(QStringLiteral("showDeleted")) == QLatin1String("true");
    int offset = 0;
    if (query.hasQueryItem(QStringLiteral("pageToken"))) {
        offset = OffsetOfPageToken(query.queryItemValue(QStringLiteral("pageToken"), QUrl::FullyDecoded));
        if (offset < 0)
            return ApiError(400, QStringLiteral("invalid"), QStringLiteral("Invalid page token value."));
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    QJsonArray items;
    // The index counts positions in m_events, not events returned, because hidden cancelled ones
    // are stepped over. With five events, position 1 cancelled and maxResults=2, the first page
    // holds 0 and 2 and stops at 3; the second holds 3 and 4 and names no further page.
    int index = offset;
    for (; index < static_cast<int>(m_events.size()) && items.size() < pageSize; ++index) {
        const QJsonObject& event = m_events[static_cast<std::size_t>(index)];
        const bool cancelled = event.value(QLatin1String("status")).toString() == QLatin1String("cancelled");
        if (cancelled && !showDeleted)
            continue;
        // A cancelled event is reduced to four members, so a client has to recognise it by id and
        // can't count on a summary or times.
        items.append(cancelled ? QJsonObject{{QStringLiteral("kind"), QStringLiteral("calendar#event")},
                                             {QStringLiteral("etag"), event.value(QLatin1String("etag"))},
                                             {QStringLiteral("id"), event.value(QLatin1String("id"))},
                                             {QStringLiteral("status"), QStringLiteral("cancelled")}}
                               : event);
    }
    QJsonObject reply{
        {QStringLiteral("kind"), QStringLiteral("calendar#events")},
        {QStringLiteral("etag"), QStringLiteral("\"p33fake\"")},
        {QStringLiteral("summary"), QStringLiteral("owner@example.com")},
        {QStringLiteral("updated"), NextTimestampLocked()},
        {QStringLiteral("timeZone"), m_timeZone},
        {QStringLiteral("accessRole"), QStringLiteral("owner")},
        {QStringLiteral("defaultReminders"),
         QJsonArray{QJsonObject{{QStringLiteral("method"), QStringLiteral("popup")}, {QStringLiteral("minutes"), 30}}}},
        {QStringLiteral("items"), items}};
    // Each page then points back to position 0, so a client that follows tokens without noticing
    // the repetition would not finish. Otherwise a token is given while positions remain, even if
    // they hold only hidden cancelled events and the next page comes out empty.
    if (m_repeatedPageToken)
        reply.insert(QStringLiteral("nextPageToken"), QString::fromLatin1(PageToken(0)));
    else if (index < static_cast<int>(m_events.size()))
        reply.insert(QStringLiteral("nextPageToken"), QString::fromLatin1(PageToken(index)));
    return JsonReply(200, reply);
}

FakeHttpResponse FakeGoogleCalendarServer::HandleCreate(const FakeHttpRequest& request)
{
    QJsonParseError parseError{};
    const QJsonDocument body = QJsonDocument::fromJson(request.body, &parseError);
    if (!body.isObject())
        return ApiError(400, QStringLiteral("parseError"), QStringLiteral("Parse Error"));
    QJsonObject event = body.object();
    // An id sent by the client is dropped, so StoreEventLocked makes one.
    event.remove(QStringLiteral("id"));
    // Both ends are required; if either is missing or not an object, the reply is this same 400.
    if (!event.value(QLatin1String("start")).isObject() || !event.value(QLatin1String("end")).isObject())
        return ApiError(400, QStringLiteral("required"), QStringLiteral("Missing end time."));
    std::lock_guard<std::mutex> lock(m_mutex);
    const QString id = StoreEventLocked(event, true);
    // The body is the stored event, so the client sees the added members and the converted times.
    return JsonReply(m_createStatus, m_events[m_eventIndex.value(id)]);
}

// The pointer leads into m_events, so it is good only while the caller holds the lock and adds or
// removes no event.
QJsonObject* FakeGoogleCalendarServer::FindLiveEventLocked(const QString& id, FakeHttpResponse& missing)
{
    const auto found = m_eventIndex.constFind(id);
    if (found == m_eventIndex.constEnd()) {
        missing = ApiError(404, QStringLiteral("notFound"), QStringLiteral("Not Found"));
        return nullptr;
    }
    QJsonObject& event = m_events[*found];
    if (event.value(QLatin1String("status")).toString() == QLatin1String("cancelled")) {
        missing = ApiError(410, QStringLiteral("deleted"), QStringLiteral("Resource has been deleted"));
        return nullptr;
    }
    return &event;
}

FakeHttpResponse FakeGoogleCalendarServer::HandlePatch(const QString& id, const FakeHttpRequest& request)
{
    const QJsonDocument body = QJsonDocument::fromJson(request.body);
    if (!body.isObject())
        return ApiError(400, QStringLiteral("parseError"), QStringLiteral("Parse Error"));
    std::lock_guard<std::mutex> lock(m_mutex);
    FakeHttpResponse missing;
    QJsonObject* found = FindLiveEventLocked(id, missing);
    if (!found)
        return missing;
    QJsonObject& event = *found;
    const QJsonObject members = body.object();
    for (auto it = members.begin(); it != members.end(); ++it) {
        // The id stays fixed, because the index finds the event by it. Other members are replaced
        // whole: a "start" in the patch takes the place of the old object and is not merged with
        // it.
        if (it.key() != QLatin1String("id"))
            event.insert(it.key(), it.value());
    }
    event.insert(QStringLiteral("updated"), NextTimestampLocked());
    // Read after the merge, so a sequence sent by the client is raised too: 4 is stored as 5. A
    // missing one counts as 0 and becomes 1.
    event.insert(QStringLiteral("sequence"), event.value(QLatin1String("sequence")).toInt() + 1);
    NormalizeTimesLocked(event);
    return JsonReply(200, event);
}

FakeHttpResponse FakeGoogleCalendarServer::HandleDelete(const QString& id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    FakeHttpResponse missing;
    QJsonObject* found = FindLiveEventLocked(id, missing);
    if (!found)
        return missing;
    QJsonObject& event = *found;
    // The event stays in the list as cancelled, so a second delete or a later patch gets 410
    // instead of 404.
    event.insert(QStringLiteral("status"), QStringLiteral("cancelled"));
    event.insert(QStringLiteral("updated"), NextTimestampLocked());
    FakeHttpResponse response;
    // A 204 reply has no body, so no content type is left set.
    response.status = 204;
    response.contentType.clear();
    return response;
}
