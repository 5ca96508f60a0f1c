/*
 * Tells inbox, spam and trash folders apart by the text of their path, and uses the inbox test to
 * gather an account's cached inboxes and count their unread mail. The path tests compare a
 * lower-cased copy, so any name added to them must be in lower case. The inbox and trash tests
 * look at the end of the path, the spam test at the whole of it. The inbox list ends up with at
 * least one folder, so its users need no case for an empty one.
 */
#include "home/DashboardFolders.h"

#include "mail/backend/ImapSession.h"
#include "mail/backend/MailAccount.h"
#include "mail/backend/MessageCache.h"

namespace {

// A separator that does not occur gives -1, so the maximum is the last separator of any kind, or
// -1 when there is none. In "a/b.bin" the positions are 1, 3 and -1, and the result is "bin".
QString LastFolderSegment(const QString& path)
{
    const qsizetype cut = std::max(
        {path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('.')), path.lastIndexOf(QLatin1Char('\\'))});
    return cut < 0 ? path : path.mid(cut + 1);
}

} // namespace

bool IsDashboardInboxFolder(const CString& folder)
{
    const QString path = folder.q().trimmed().toLower();
    return path == QLatin1String("inbox") || path.endsWith(QLatin1String("/inbox"))
           || path.endsWith(QLatin1String(".inbox")) || path.endsWith(QLatin1String("\\inbox"));
}

bool IsDashboardSpamFolder(const CString& folder)
{
    const QString path = folder.q().toLower();
    return path.contains(QLatin1String("spam")) || path.contains(QLatin1String("junk"));
}

bool IsDashboardTrashFolder(const CString& folder)
{
    if (IsDashboardInboxFolder(folder))
        return false;
    const QString last = LastFolderSegment(folder.q().trimmed().toLower()).trimmed();
    return last == QLatin1String("trash") || last == QLatin1String("deleted items")
           || last == QLatin1String("deleted messages") || last == QLatin1String("bin");
}

bool IsDashboardTrashCandidate(const ImapMailFolder& folder)
{
    if (folder.notSelectable != 0 || IsDashboardInboxFolder(folder.name))
        return false;
    return folder.specialUse.CompareNoCase(CString(L"\\Trash")) == 0 || IsDashboardTrashFolder(folder.name);
}

CString NormalizeDashboardSender(const CString& sender)
{
    QString text = sender.q();
    const qsizetype open = text.indexOf(QLatin1Char('<'));
    const qsizetype close = text.indexOf(QLatin1Char('>'));
    // Brackets in the wrong order leave the whole text as the sender. With the brackets at 4 and
    // 9, mid(5, 4) takes the four characters between them.
    if (open >= 0 && close >= 0 && open < close)
        text = text.mid(open + 1, close - open - 1);
    CString plain(text.trimmed());
    plain.Trim(CString(L"\"' "));
    plain.MakeLower();
    return plain;
}

void ListDashboardInboxFolders(int accountId, std::vector<CString>& out)
{
    out.clear();
    std::vector<CString> folders;
    CString error;
    if (ListCachedMailFolders(accountId, folders, error)) {
        for (const CString& folder : folders) {
            CString path = folder;
            path.Trim();
            if (path.IsEmpty() || !IsDashboardInboxFolder(path))
                continue;
            // A path that differs only in case is the same inbox; a second entry would have its
            // mail listed and counted twice.
            const bool known = std::any_of(out.begin(), out.end(),
                                           [&](const CString& listed) { return listed.CompareNoCase(path) == 0; });
            if (!known)
                out.push_back(path);
        }
    }
    if (out.empty())
        out.push_back(CString(L"INBOX"));
}

int CountDashboardUnreadMail(const std::vector<MailAccount>& accounts)
{
    int total = 0;
    std::vector<CString> folders;
    for (const MailAccount& account : accounts) {
        // The call clears the vector first, so nothing carries over from the account before.
        ListDashboardInboxFolders(account.id, folders);
        for (const CString& folder : folders) {
            int count = 0;
            CString error;
            if (CountCachedUnread(account.id, folder, &count, error))
                total += count;
        }
    }
    return total;
}
