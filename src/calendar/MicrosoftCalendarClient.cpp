/*
 * Reads, creates, changes and deletes Microsoft calendar events through Graph. Every call passes
 * through GraphCalendarRequest, which checks the URL, sets the headers, compares the status with
 * the accepted ones and words the error. A fetch first discovers the calendar ids, then reads a
 * time window of each calendar page by page, with ReadGraphListPages following the links for both
 * steps. Writes address an event by its id, and an update whose event has vanished turns into a
 * creation. Nothing is remembered between calls: the token and the services come in as arguments.
 */
#include "calendar/MicrosoftCalendarClient.h"

#include "mail/backend/GraphMail.h"
#include "mail/backend/MailOAuth.h"
#include "platform/http/HttpClient.h"
#include "platform/http/UrlEncoding.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QSet>
#include <QtCore/QUrl>

namespace {

// This format and the next take the same arguments, the status as unsigned long and then the
// summary, because one Formatted call serves both.
const wchar_t* const kGraphPermissionFormat =
    L"Microsoft Calendar needs Calendar permission. Edit the Microsoft e-mail account, click Microsoft Sign-in "
    L"again, complete consent, then try Sync Microsoft. HTTP %lu. %s";
const wchar_t* const kGraphFailureFormat = L"Microsoft Calendar request failed with HTTP %lu. %s";
const wchar_t* const kGraphNoEventId = L"Microsoft Calendar did not return an event id.";
const wchar_t* const kGraphForeignPage =
    L"Microsoft Calendar named a next page outside Microsoft Graph, so the calendar was not read further.";
// The page count is spelled out in this text, while kMicrosoftMaxPages sets the actual limit;
// change them together.
const wchar_t* const kGraphEndlessPages =
    L"Microsoft Calendar kept naming further pages after 200 pages of one list, so the calendar was not read "
    L"further.";

// Counted in bytes of the raw reply, so a summary outside ASCII has fewer characters than this.
constexpr int kGraphSummaryBytes = 700;

// The token goes over HTTPS only; plain HTTP is accepted on loopback, where
// the test fakes listen.
bool IsGraphCalendarUrlAcceptable(const CString& url)
{
    const QUrl parsed(url.q(), QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    return parsed.isValid() && !parsed.host().isEmpty()
           && (scheme == QLatin1String("https") || (scheme == QLatin1String("http") && IsLoopbackHost(parsed.host())));
}

CString GraphReplyId(const QByteArray& response)
{
    // A reply that is not JSON, or has no string "id", comes out as an empty string instead of an
    // error; the callers test for that.
    CString id(QJsonDocument::fromJson(response).object().value(QLatin1String("id")).toString());
    id.Trim();
    return id;
}

const wchar_t* const kGraphCollectionQuery = L"?$select=id,name&$top=100";

// One page of a list of calendars or calendar groups: the trimmed, non-empty
// ids of its "value" objects, each once in the order met, and the next page.
void CollectMicrosoftCalendarIds(const QByteArray& response, std::vector<CString>& ids, QSet<QString>& seen,
                                 CString& nextLink)
{
    nextLink.Empty();
    const QJsonObject reply = QJsonDocument::fromJson(response).object();
    for (const QJsonValue& item : reply.value(QLatin1String("value")).toArray()) {
        const QString id = item.toObject().value(QLatin1String("id")).toString().trimmed();
        // The caller owns seen and passes it again for further pages and lists. If /me/calendars
        // gives A and B and a group gives B and C, the result is A, B, C, so no calendar's events
        // are fetched twice.
        if (!id.isEmpty() && !seen.contains(id)) {
            seen.insert(id);
            ids.push_back(CString(id));
        }
    }
    nextLink = CString(reply.value(QLatin1String("@odata.nextLink")).toString().trimmed());
}

// Reads a list page by page from path: readPage takes each reply and gives
// the next page's link. A next page is only followed below the Graph base
// URL (the token goes nowhere else) and for at most kMicrosoftMaxPages pages.
bool ReadGraphListPages(const CString& path, const CString& accessToken, CString& error,
                        const MicrosoftCalendarServices& services,
                        const std::function<void(const QByteArray& response, CString& nextLink)>& readPage)
{
    // The trailing slash makes the prefix test below stop at the end of the host, so a longer host
    // name that merely begins the same way does not match.
    const CString base = GetMicrosoftGraphBaseUrl() + L"/";
    CString pagePath = path;
    for (int page = 1;; ++page) {
        QByteArray response;
        if (!GraphCalendarGet(pagePath, accessToken, response, error, services))
            return false;
        CString nextLink;
        readPage(response, nextLink);
        if (nextLink.IsEmpty())
            return true;
        if (nextLink.Left(base.GetLength()).CompareNoCase(base) != 0) {
            error = kGraphForeignPage;
            return false;
        }
        // Checked only after the page was handed over and named a successor. With a limit of 3, a
        // list of exactly three pages succeeds, while a link to a fourth fails although the items
        // of three pages were already collected.
        if (page >= kMicrosoftMaxPages) {
            error = kGraphEndlessPages;
            return false;
        }
        pagePath = nextLink.Mid(base.GetLength() - 1);
    }
}

// The ids of the account's calendars: those of /me/calendars (a failure ends
// the fetch), then those of each calendar group (failures ignored).
bool DiscoverMicrosoftCalendars(const CString& accessToken, std::vector<CString>& calendarIds, CString& error,
                                const MicrosoftCalendarServices& services)
{
    QSet<QString> seen;
    auto collect = [&](const QByteArray& response, CString& nextLink) {
        CollectMicrosoftCalendarIds(response, calendarIds, seen, nextLink);
    };
    if (!ReadGraphListPages(CString(L"/v1.0/me/calendars") + kGraphCollectionQuery, accessToken, error, services,
                            collect))
        return false;
    std::vector<CString> groupIds;
    QSet<QString> seenGroups;
    CString ignored;
    // The result is not checked: group ids from pages read before a failure are still used, and
    // the calendars found above stand in any case.
    ReadGraphListPages(CString(L"/v1.0/me/calendarGroups") + kGraphCollectionQuery, accessToken, ignored, services,
                       [&](const QByteArray& response, CString& nextLink) {
                           CollectMicrosoftCalendarIds(response, groupIds, seenGroups, nextLink);
                       });
    for (const CString& groupId : groupIds) {
        // Encoding keeps the id a single path segment even when it contains characters such as "/"
        // or "+".
        const CString path =
            CString(L"/v1.0/me/calendarGroups/") + PercentEncodeUtf8(groupId) + L"/calendars" + kGraphCollectionQuery;
        ReadGraphListPages(path, accessToken, ignored, services, collect);
    }
    return true;
}

COleDateTime MicrosoftWindowNow(const MicrosoftCalendarServices& services)
{
    // A clock supplied in services replaces the system time and so moves the whole fetch window.
    return services.now ? COleDateTime(services.now()) : COleDateTime::GetCurrentTime();
}

} // namespace

CString SummarizeGraphError(const QByteArray& response)
{
    QByteArray head = response.left(kGraphSummaryBytes);
    // Leave out a UTF-8 sequence that the cut broke off.
    qsizetype start = head.size();
    // Steps back over continuation bytes (binary 10xxxxxx), so that start ends just behind the
    // last lead or ASCII byte.
    while (start > 0 && (static_cast<unsigned char>(head.at(start - 1)) & 0xC0) == 0x80)
        --start;
    if (start > 0) {
        const auto lead = static_cast<unsigned char>(head.at(start - 1));
        const qsizetype length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        // Example: a three-byte character begins at offset 698 and the cut is at 700. The lead
        // byte asks for 3 bytes, only 2 are there, and the head shrinks to 698. Had it begun at
        // 697, all 3 bytes would be present and it would stay.
        if (head.size() - (start - 1) < length)
            head.truncate(start - 1);
    }
    QString text = QString::fromUtf8(head);
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return CString(text.trimmed());
}

// Succeeds only when the status is one of the two accepted ones; a caller with a single good
// status passes it twice. The body of any HTTP reply, refused or not, is left in response. On
// success error is not touched, so a caller that reuses it must clear it. A refused URL leaves
// status at 0.
bool GraphCalendarRequest(const char* method, const CString& path, const CString& accessToken, const QByteArray& body,
                          int acceptedStatus1, int acceptedStatus2, QByteArray& response, CString& error,
                          const MicrosoftCalendarServices& services, std::uint32_t* status)
{
    response.clear();
    if (status)
        *status = 0;
    const CString url = GetMicrosoftGraphBaseUrl() + path;
    // Tested on the complete URL and before the request is built, so the token is not sent to an
    // address that fails the check.
    if (!IsGraphCalendarUrlAcceptable(url)) {
        error = L"Unable to connect to Microsoft Graph.";
        return false;
    }
    HttpRequest request;
    request.method = method;
    request.url = url;
    request.userAgent = kOAuthUserAgent;
    request.caFile = services.trustedCaFile;
    request.headers.append({QByteArray("Authorization"), "Bearer " + accessToken.ToUtf8()});
    // The two Prefer headers ask Graph for event times in UTC and for event bodies as plain text
    // instead of HTML.
    request.headers.append({QByteArray("Prefer"), QByteArray(R"(outlook.timezone="UTC")")});
    request.headers.append({QByteArray("Prefer"), QByteArray(R"(outlook.body-content-type="text")")});
    request.headers.append({QByteArray("Content-Type"), QByteArray("application/json")});
    request.body = body;
    HttpResponse reply;
    CString summary;
    if (SendHttpRequest(request, reply)) {
        response = reply.body;
        summary = SummarizeGraphError(response);
    } else {
        // No response: the client's sentence names the host only.
        summary = reply.error;
    }
    if (status)
        *status = reply.status;
    const auto code = static_cast<int>(reply.status);
    if (reply.status != 0 && (code == acceptedStatus1 || code == acceptedStatus2))
        return true;
    // The wording is searched as well as the status, so a 400 whose text mentions a missing scope
    // also gets the advice to sign in again.
    const QString lower = summary.q().toLower();
    const bool permission = code == 401 || code == 403 || lower.contains(QLatin1String("insufficient"))
                            || lower.contains(QLatin1String("permission")) || lower.contains(QLatin1String("scope"));
    error = CString::Formatted(permission ? kGraphPermissionFormat : kGraphFailureFormat,
                               static_cast<unsigned long>(reply.status), summary);
    return false;
}

bool GraphCalendarGet(const CString& path, const CString& accessToken, QByteArray& response, CString& error,
                      const MicrosoftCalendarServices& services)
{
    return GraphCalendarRequest("GET", path, accessToken, QByteArray(), 200, 200, response, error, services);
}

// All or nothing for the caller: the first calendar that fails ends the fetch with false, and
// events may then hold only part of the window. Such a partial list must not be taken to mean that
// the other events were deleted.
bool FetchMicrosoftCalendarEvents(const CString& accessToken, std::vector<MicrosoftCalendarEvent>& events,
                                  CString& error, const MicrosoftCalendarServices& services)
{
    events.clear();
    // Read once, so both ends of the window are measured from the same moment.
    const COleDateTime now = MicrosoftWindowNow(services);
    const CString from = FormatGraphDateTime(LocalToGraphUtc(now - COleDateTimeSpan(kMicrosoftWindowDaysBack)));
    const CString to = FormatGraphDateTime(LocalToGraphUtc(now + COleDateTimeSpan(kMicrosoftWindowDaysAhead)));

    std::vector<CString> calendarIds;
    if (!DiscoverMicrosoftCalendars(accessToken, calendarIds, error, services))
        return false;
    // An empty id stands for the account's default calendar, which the loop below reads through
    // /me/calendarView without a calendar id.
    if (calendarIds.empty())
        calendarIds.push_back(CString(L""));
    // calendarView returns the single occurrences of recurring events inside the window, where the
    // plain events list would return the series.
    const CString window = CString::Formatted(L"calendarView?startDateTime=%s&endDateTime=%s&$top=%d"
                                              L"&$orderby=start/dateTime",
                                              from, to, kMicrosoftEventsPerPage);
    auto readEvents = [&events](const QByteArray& response, CString& nextLink) {
        ParseMicrosoftEventList(response, events, &nextLink);
    };
    for (const CString& calendarId : calendarIds) {
        const CString path = calendarId.IsEmpty()
                                 ? CString(L"/v1.0/me/") + window
                                 : CString(L"/v1.0/me/calendars/") + PercentEncodeUtf8(calendarId) + L"/" + window;
        if (!ReadGraphListPages(path, accessToken, error, services, readEvents))
            return false;
    }
    return true;
}

// Returns the event's id, or an empty string on failure. A non-empty patchBody is sent in place of
// body. The flag gone separates an event that no longer exists from other failures, which lets
// UpsertMicrosoftEvent decide whether to create it anew.
CString PatchMicrosoftEvent(const CString& accessToken, const CString& eventId, const QByteArray& body, bool& gone,
                            CString& error, const MicrosoftCalendarServices& services, const QByteArray& patchBody)
{
    gone = false;
    QByteArray response;
    std::uint32_t status = 0;
    if (!GraphCalendarRequest("PATCH", CString(L"/v1.0/me/events/") + PercentEncodeUtf8(eventId), accessToken,
                              patchBody.isEmpty() ? body : patchBody, 200, 200, response, error, services, &status)) {
        gone = status == 404 || status == 410;
        return CString(L"");
    }
    const CString id = GraphReplyId(response);
    // The change was accepted even if the reply names no id, so the known id is returned; an empty
    // result would read as a failure.
    return id.IsEmpty() ? eventId : id;
}

CString CreateMicrosoftEvent(const CString& accessToken, const QByteArray& body, CString& error,
                             const MicrosoftCalendarServices& services)
{
    QByteArray response;
    if (!GraphCalendarRequest("POST", CString(L"/v1.0/me/events"), accessToken, body, 201, 200, response, error,
                              services))
        return CString(L"");
    const CString id = GraphReplyId(response);
    // Without an id the new event cannot be linked to its appointment, so this counts as a failure
    // although Graph accepted the request.
    if (id.IsEmpty())
        error = kGraphNoEventId;
    return id;
}

CString UpsertMicrosoftEvent(const CString& accessToken, const CString& eventId, const QByteArray& body, int& created,
                             CString& error, const MicrosoftCalendarServices& services, const QByteArray& patchBody)
{
    // Set before any request and not taken back on failure, so created is meaningful only together
    // with a non-empty returned id.
    created = eventId.IsEmpty() ? 1 : 0;
    if (!eventId.IsEmpty()) {
        bool gone = false;
        const CString id = PatchMicrosoftEvent(accessToken, eventId, body, gone, error, services, patchBody);
        // Only a vanished event goes on to be created. After a lost connection or a 403 the event
        // may still exist, and a POST would make a duplicate.
        if (!id.IsEmpty() || !gone)
            return id;
        created = 1;
        // Drops the PATCH failure, because CreateMicrosoftEvent leaves error alone when it
        // succeeds.
        error.Empty();
    }
    // A new event gets the full body, even where the attempted change used the separate patchBody.
    return CreateMicrosoftEvent(accessToken, body, error, services);
}

bool DeleteMicrosoftEvent(const CString& accessToken, const CString& eventId, CString& error,
                          const MicrosoftCalendarServices& services, bool* alreadyGone)
{
    if (alreadyGone)
        *alreadyGone = false;
    CString id = eventId;
    // Trim changes the copy in place, and the path below uses that trimmed id. A blank id means
    // there is nothing to delete and succeeds without a request.
    if (id.Trim().IsEmpty())
        return true;
    QByteArray response;
    std::uint32_t status = 0;
    // 404 is accepted next to 204, so repeating a deletion that already went through succeeds;
    // alreadyGone tells the two cases apart.
    if (!GraphCalendarRequest("DELETE", CString(L"/v1.0/me/events/") + PercentEncodeUtf8(id), accessToken, QByteArray(),
                              204, 404, response, error, services, &status))
        return false;
    if (alreadyGone)
        *alreadyGone = status == 404;
    return true;
}
