#include "mail/backend/MailFolderKinds.h"

#include "mail/backend/ImapSession.h"

#include <algorithm>

CString LastFolderSegment(const CString& folderPath, const CString& separator)
{
    const QString path = folderPath.q();
    qsizetype cut = -1;
    qsizetype width = 1;
    if (!separator.IsEmpty()) {
        cut = path.lastIndexOf(separator.q());
        width = separator.GetLength();
    } else {
        cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('.')));
    }
    return cut < 0 ? folderPath : CString(path.mid(cut + width));
}

bool IsTrashFolderName(const CString& folderPath, const CString& separator)
{
    const QString last = LastFolderSegment(folderPath.q().trimmed(), separator).q().trimmed().toLower();
    return last == QLatin1String("trash") || last == QLatin1String("bin") || last == QLatin1String("deleted items")
           || last == QLatin1String("deleted messages");
}

bool IsTrashFolder(const ImapMailFolder& folder)
{
    return folder.specialUse.CompareNoCase(L"\\Trash") == 0 || IsTrashFolderName(folder.name, folder.separator);
}

bool IsSpamFolderName(const CString& folderPath, const CString& separator)
{
    const QString last = LastFolderSegment(folderPath, separator).q().toLower();
    // Words are runs of letters and digits: "Junk E-mail" holds junk,
    // "Junkers" and "Spamfilter-Logs" hold neither word.
    QString word;
    const auto isSpamWord = [&word]() { return word == QLatin1String("spam") || word == QLatin1String("junk"); };
    for (const QChar c : last) {
        if (c.isLetterOrNumber()) {
            word += c;
            continue;
        }
        if (isSpamWord())
            return true;
        word.clear();
    }
    return isSpamWord();
}

bool IsSpamFolder(const ImapMailFolder& folder)
{
    return folder.specialUse.CompareNoCase(L"\\Junk") == 0 || IsSpamFolderName(folder.name, folder.separator);
}

bool PathMentionsSpam(const CString& folderPath)
{
    const QString lower = folderPath.q().toLower();
    return lower.contains(QLatin1String("spam")) || lower.contains(QLatin1String("junk"));
}
