#include "mail/view/MailRowBuilding.h"

#include "mail/backend/MailAccount.h"
#include "mail/backend/MailConnection.h"
#include "mail/backend/MessageCache.h"
#include "platform/Sqlite.h"

#include <QtCore/QTimeZone>

#include <array>
#include <chrono>
#include <cstdlib>
#include <string>
#include <unordered_map>

namespace {

const std::array<MailGridColumnInfo, kMailGridColumnCount> kColumns{{
    {L"Importance", 20, false, true},
    {L"Viewed", 58, true, false},
    {L"Attachment", 42, false, true},
    {L"From", 150, true, false},
    {L"Subject", 150, true, false},
    {L"To", 140, false, false},
    {L"CC", 120, false, false},
    {L"Created", 130, true, false},
    {L"Received", 130, false, false},
    {L"Size", 80, true, false},
    {L"Category", 80, false, false},
    {L"Flag Status", 20, true, true},
    {L"Account ID", 0, false, false},
    {L"Folder", 0, false, false},
    {L"UID", 0, false, false},
    {L"Sender Address", 0, false, false},
    {L"Category ID", 0, false, false},
    {L"Conversation", 0, false, false},
}};

int MonthFromName(QStringView name)
{
    static const char* const months[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                         "jul", "aug", "sep", "oct", "nov", "dec"};
    if (name.size() < 3)
        return 0;
    for (int i = 0; i < 12; ++i)
        if (name.left(3).compare(QLatin1String(months[i]), Qt::CaseInsensitive) == 0)
            return i + 1;
    return 0;
}

// Minutes east of UTC for an RFC 2822 zone; false when unknown.
bool ZoneOffsetMinutes(QStringView zone, int& minutes)
{
    if (zone.size() == 5 && (zone[0] == u'+' || zone[0] == u'-')) {
        bool ok = false;
        const int hhmm = zone.mid(1).toInt(&ok);
        if (!ok)
            return false;
        minutes = (hhmm / 100) * 60 + hhmm % 100;
        if (zone[0] == u'-')
            minutes = -minutes;
        return true;
    }
    static const struct
    {
        const char* name;
        int offset;
    } named[] = {{"UT", 0},     {"UTC", 0},    {"GMT", 0},    {"Z", 0},      {"EST", -300},
                 {"EDT", -240}, {"CST", -360}, {"CDT", -300}, {"MST", -420}, {"MDT", -360},
                 {"PST", -480}, {"PDT", -420}, {"CET", 60},   {"CEST", 120}};
    for (const auto& n : named)
        if (zone.compare(QLatin1String(n.name), Qt::CaseInsensitive) == 0) {
            minutes = n.offset;
            return true;
        }
    return false;
}

QDateTime ParseRfc2822(const QString& input)
{
    // Drop a trailing comment such as "(UTC)" and the weekday.
    QString text = input;
    const qsizetype paren = text.indexOf(u'(');
    if (paren >= 0)
        text.truncate(paren);
    const qsizetype comma = text.indexOf(u',');
    if (comma >= 0)
        text = text.mid(comma + 1);
    const QStringList parts = text.simplified().split(u' ', Qt::SkipEmptyParts);
    if (parts.size() < 4)
        return {};
    bool ok = false;
    const int day = parts[0].toInt(&ok);
    if (!ok)
        return {};
    const int month = MonthFromName(parts[1]);
    int year = parts[2].toInt(&ok);
    if (!ok || month == 0)
        return {};
    if (parts[2].size() <= 2)
        year += year < 50 ? 2000 : 1900;
    else if (parts[2].size() == 3)
        year += 1900;
    const QStringList hms = parts[3].split(u':');
    if (hms.size() < 2)
        return {};
    const int hour = hms[0].toInt(&ok);
    if (!ok)
        return {};
    const int minute = hms[1].toInt(&ok);
    if (!ok)
        return {};
    int second = 0;
    if (hms.size() > 2) {
        second = hms[2].toInt(&ok);
        if (!ok)
            return {};
    }
    const QDate date(year, month, day);
    const QTime time(hour, minute, second == 60 ? 59 : second);
    if (!date.isValid() || !time.isValid())
        return {};
    int offset = 0;
    if (parts.size() > 4 && !ZoneOffsetMinutes(parts[4], offset))
        offset = 0;
    return QDateTime(date, time, QTimeZone(offset * 60));
}

// The local UTC offset, in seconds, at the instant; asked once per quarter
// of an hour (zone changes fall on such boundaries). The answers are kept
// for a minute, and forgotten at once when TZ changes.
int LocalOffsetSeconds(std::int64_t utcMs)
{
    constexpr std::int64_t kBucketMs = 15 * 60 * 1000;
    struct OffsetCache
    {
        std::string zone;
        std::chrono::steady_clock::time_point made;
        std::unordered_map<std::int64_t, int> offsets;
    };
    thread_local OffsetCache cache;
    const char* tz = std::getenv("TZ");
    const std::string zone = tz ? std::string("=") + tz : std::string();
    const auto now = std::chrono::steady_clock::now();
    if (zone != cache.zone || now - cache.made > std::chrono::minutes(1) || cache.offsets.size() > 100000) {
        cache.zone = zone;
        cache.made = now;
        cache.offsets.clear();
    }
    const std::int64_t bucket = utcMs >= 0 ? utcMs / kBucketMs : (utcMs - kBucketMs + 1) / kBucketMs;
    const auto found = cache.offsets.find(bucket);
    if (found != cache.offsets.end())
        return found->second;
    const int offset = QDateTime::fromMSecsSinceEpoch(bucket * kBucketMs, Qt::LocalTime).offsetFromUtc();
    cache.offsets.emplace(bucket, offset);
    return offset;
}

} // namespace

const MailGridColumnInfo& GetMailGridColumnInfo(int column)
{
    return kColumns.at(static_cast<size_t>(column));
}

CString ExtractSenderAddress(const CString& sender)
{
    CString address = sender;
    const int open = sender.Find(L'<');
    const int close = sender.Find(L'>');
    if (open >= 0 && close >= 0 && open < close)
        address = sender.Mid(open + 1, close - open - 1);
    address.Trim();
    address.Trim(CString(L"\"' "));
    address.MakeLower();
    return address;
}

CString MakeConversationKey(const ImapMailMessage& message)
{
    CString key = message.threadKey;
    key.Trim();
    if (!key.IsEmpty())
        return key;
    key = message.subject;
    for (;;) {
        key.Trim();
        const CString head = key.Left(3);
        if (head.CompareNoCase(L"Re:") == 0 || head.CompareNoCase(L"Fw:") == 0)
            key = key.Mid(3);
        else
            break;
    }
    return key;
}

QDateTime ParseMailDate(const CString& text)
{
    const QString trimmed = text.q().trimmed();
    if (trimmed.isEmpty())
        return {};
    if (trimmed.size() >= 10 && trimmed[4] == u'-' && trimmed[7] == u'-') {
        QDateTime iso = QDateTime::fromString(trimmed, Qt::ISODate);
        if (!iso.isValid())
            iso = QDateTime::fromString(trimmed.left(19), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        if (!iso.isValid())
            iso = QDateTime(QDate::fromString(trimmed.left(10), Qt::ISODate), QTime(0, 0));
        return iso.isValid() ? iso.toLocalTime() : QDateTime();
    }
    const QDateTime parsed = ParseRfc2822(trimmed);
    return parsed.isValid() ? parsed.toLocalTime() : QDateTime();
}

MailDateKey MakeMailDateKey(const CString& text)
{
    MailDateKey key;
    const QString trimmed = text.q().trimmed();
    if (trimmed.isEmpty())
        return key;
    if (trimmed.size() >= 10 && trimmed[4] == u'-' && trimmed[7] == u'-') {
        const QDateTime local = ParseMailDate(text);
        if (local.isValid()) {
            key.valid = true;
            key.utcMs = local.toMSecsSinceEpoch();
            key.localDay = local.date();
        }
        return key;
    }
    const QDateTime parsed = ParseRfc2822(trimmed);
    if (!parsed.isValid())
        return key;
    key.valid = true;
    key.utcMs = parsed.toMSecsSinceEpoch();
    key.localDay = QDateTime::fromMSecsSinceEpoch(key.utcMs + LocalOffsetSeconds(key.utcMs) * 1000LL, Qt::UTC).date();
    return key;
}

CString MakeMessageRowKey(int accountId, const CString& folderPath, const CString& uid)
{
    CString u = uid;
    u.Trim();
    if (u.IsEmpty())
        return {};
    CString folder = folderPath;
    folder.Trim();
    folder.MakeLower();
    return CString::Formatted("%d\t%s\t%s", accountId, folder, u);
}

bool PassesMailFilters(const MailFilterState& filters, const ImapMailMessage& message)
{
    if (filters.newMail && message.seen)
        return false;
    if (filters.flagged && !message.flagged)
        return false;
    if (filters.attachments && !message.hasAttachments)
        return false;
    return true;
}

bool ApplyMailFilterCommand(MailFilterState& filters, MailFilterCommand command)
{
    switch (command) {
    case MailFilterCommand::NewMail:
        if (filters.newMail)
            return false;
        filters = MailFilterState{true, false, false};
        return true;
    case MailFilterCommand::Flagged:
        if (filters.flagged)
            return false;
        filters = MailFilterState{false, true, false};
        return true;
    case MailFilterCommand::Attachments:
        filters = MailFilterState{false, false, !filters.attachments};
        return true;
    case MailFilterCommand::AllMail:
        if (!filters.Any())
            return false;
        filters = MailFilterState{};
        return true;
    }
    return false;
}

bool FolderClearsMailFilters(const CString& folderPath)
{
    const QString lower = folderPath.q().toLower();
    for (const char* word : {"sent", "draft", "trash", "deleted", "spam", "junk"})
        if (lower.contains(QLatin1String(word)))
            return true;
    return false;
}

CString FormatMailStatusText(const MailStatusInput& input)
{
    if (input.searchMode)
        return CString::Formatted("Search \"%s\": %Iu e-mails", input.searchText, input.checked);
    CString base = input.folderPath.IsEmpty() ? CString("Mail") : input.folderPath;
    if (input.filters.newMail)
        base += " - New Mail";
    else if (input.filters.flagged)
        base += " - Flagged";
    else if (input.filters.attachments)
        base += " - Attachments";
    if (input.finished || input.total == 0)
        return CString::Formatted("%s: %Iu e-mails", base, input.shown);
    return CString::Formatted("%s: %Iu e-mails (checking %Iu of %Iu)", base, input.shown, input.checked, input.total);
}

CString ShortenStatusError(const CString& log)
{
    CString text = log;
    text.Replace(CString("\r\n"), CString(" "));
    text.Trim();
    if (text.GetLength() > 180)
        text = text.Left(177) + "...";
    return text;
}

MailColumnWidths ComputeMailColumnWidths(int usableWidth)
{
    MailColumnWidths w;
    int from = 180;
    int rest = 280;
    if (usableWidth - 30 >= 520) {
        rest = usableWidth - 288;
        if (rest < 280) {
            rest = 280;
        } else {
            from = (usableWidth * 42 - 12096) / 100;
            from = std::clamp(from, 180, 280);
        }
    }
    w.from = from;
    w.subject = std::max(rest - from, 220);
    return w;
}

CString MakeAccountLabel(const CString& displayName, const CString& emailAddress)
{
    CString name = displayName;
    name.Trim();
    CString address = emailAddress;
    address.Trim();
    if (name.IsEmpty())
        return address;
    if (!address.IsEmpty() && name.CompareNoCase(address) != 0)
        return name + " <" + address + ">";
    return name;
}

bool MakeImapServerSettings(const MailAccount& account, ImapConnectionSettings& out)
{
    if (account.incomingProtocol != 0)
        return false;
    out = MakeIncomingConnectionSettings(account);
    return true;
}

bool IsVanishedMessageError(const CString& error)
{
    return error.q().toLower().contains(QLatin1String("no longer exists on the server"));
}

bool StoreFoundMessageCategories(int accountId, const CString& folderPath,
                                 const std::vector<std::pair<CString, int>>& categories, CString& error)
{
    if (categories.empty())
        return true;
    if (accountId < 1 || folderPath.IsEmpty()) {
        error = CString(L"Cannot update an e-mail category without an account, folder, and UID.");
        return false;
    }
    CSqliteDatabase db;
    if (!OpenFolderCache(accountId, folderPath, db, error))
        return false;
    return RunInSqliteTransaction(db, error, [&]() {
        CSqliteStatement s = db.Prepare("UPDATE folder_messages SET category = ?, updated_at = CURRENT_TIMESTAMP "
                                        "WHERE account_id = ? AND folder_path = ? AND uid = ?;",
                                        error);
        if (!s.IsValid())
            return false;
        for (const auto& [uid, category] : categories) {
            s.Reset();
            s.BindInt(1, category);
            s.BindInt(2, accountId);
            s.BindText(3, folderPath);
            s.BindText(4, uid);
            if (!s.Run(error))
                return false;
        }
        return true;
    });
}
