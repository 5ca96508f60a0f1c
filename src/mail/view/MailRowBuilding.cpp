/*
 * Turns cached messages, accounts and filter choices into the keys, labels, widths and status
 * lines a mail list shows. Most functions are plain computations on their arguments, so the grid
 * state stays with the caller and is passed in, as with the filter state that one function changes
 * and others read. Row keys and conversation keys are built from normalised text, so that small
 * differences in spelling do not split what belongs together. The last function is the one that
 * writes: it stores categories in a folder's cache database.
 */
#include "mail/view/MailRowBuilding.h"

#include "mail/backend/MailAccount.h"
#include "mail/backend/MailConnection.h"
#include "mail/backend/MessageCache.h"
#include "platform/Sqlite.h"

#include <QtCore/QTimeZone>

#include <array>

namespace {

// The position in this table is the column number, so a new entry must go in at the same place as
// in MailGridColumn. A surplus entry fails to compile, but a missing one leaves a null header at
// the end.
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

} // namespace

const MailGridColumnInfo& GetMailGridColumnInfo(int column)
{
    // at() throws for a bad index; a negative column becomes a huge size_t and throws as well.
    return kColumns.at(static_cast<size_t>(column));
}

CString ExtractSenderAddress(const CString& sender)
{
    CString address = sender;
    const int open = sender.Find(L'<');
    const int close = sender.Find(L'>');
    // Both brackets are needed, in this order: in "a> <b>" the first '>' comes before '<', so the
    // whole text is kept.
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
        // Trimming on each pass uncovers the next prefix: "Re: Fw: Plan" becomes "Fw: Plan", then
        // "Plan". An empty key matches neither prefix and ends the loop.
        key.Trim();
        const CString head = key.Left(3);
        if (head.CompareNoCase(L"Re:") == 0 || head.CompareNoCase(L"Fw:") == 0)
            key = key.Mid(3);
        else
            break;
    }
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
    // The UID keeps its case while the folder does not: account 3, " INBOX" and "42 " give 3,
    // "inbox" and "42" joined by tabs.
    return CString::Formatted("%d\t%s\t%s", accountId, folder, u);
}

// Filters that are on must all hold; with none on, every message passes.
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

// Returns false when the command leaves the state as it was, so choosing New Mail twice does
// nothing the second time. Each change replaces the whole state, which keeps the filters
// exclusive.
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
        // Unlike the other two filters this one toggles: a second command switches it off and
        // leaves all mail showing.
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
    // The words match anywhere in the path, so a subfolder such as "Trash/Old" counts too.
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
    // A total of zero takes the short form, which avoids "checking 0 of 0". While loading, the
    // text reads like "INBOX - Flagged: 5 e-mails (checking 40 of 200)".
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
    // From takes 42% of what is left after 288 pixels (12096 is 288 * 42), held between 180 and
    // 280. At 800, rest is 512, From 215 and Subject 297; at 1000, From is capped at 280 and
    // Subject gets 432. Below 550 the columns stay at 180 and 220.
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
    // The comparison ignores case, so an account named after its own address does not show it
    // twice.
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
    // Detection rests on this wording, in any case; an error phrased differently is not
    // recognised.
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
            // SQLite refuses new bindings on a statement that has run and not been reset, so the
            // reset comes before the binds. One prepared statement serves all pairs.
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
