/*
 * Changes or tests single UTF-16 units, leaving the length and positions of the searched HTML
 * untouched.
 */
#include "mail/security/HtmlTagText.h"

QString AsciiLower(const QString& text)
{
    QString out = text;
    for (QChar& c : out)
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + ('a' - 'A'));
    return out;
}

bool IsNameCharacter(QChar c)
{
    return c.isLetterOrNumber() || c == u'-';
}
