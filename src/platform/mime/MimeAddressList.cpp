#include "platform/mime/MimeAddressList.h"

#include <QtCore/QRegularExpression>

std::vector<CString> SplitMimeAddressEntries(const CString& text)
{
    std::vector<CString> entries;
    QString current;
    bool quoted = false;
    int angle = 0;
    int comment = 0;
    const QString& s = text.q();
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s.at(i);
        if (quoted) {
            if (c == QLatin1Char('\\') && i + 1 < s.size()) {
                current += c;
                current += s.at(++i);
                continue;
            }
            if (c == QLatin1Char('"'))
                quoted = false;
            current += c;
            continue;
        }
        if (c == QLatin1Char('"') && comment == 0)
            quoted = true;
        else if (c == QLatin1Char('(') && angle == 0)
            ++comment;
        else if (c == QLatin1Char(')') && comment > 0)
            --comment;
        else if (c == QLatin1Char('<') && comment == 0)
            ++angle;
        else if (c == QLatin1Char('>') && angle > 0)
            --angle;
        else if ((c == QLatin1Char(',') || c == QLatin1Char(';')) && angle == 0 && comment == 0) {
            entries.push_back(CString(current));
            current.clear();
            continue;
        }
        current += c;
    }
    entries.push_back(CString(current));
    if (quoted || angle > 0 || comment > 0) {
        // An unbalanced quote or bracket would swallow the rest of the list;
        // every separator splits then.
        entries.clear();
        for (const QString& piece : s.split(QRegularExpression(QStringLiteral("[;,]"))))
            entries.push_back(CString(piece));
    }
    return entries;
}
