/*
 * Builds complete mail messages as bytes, headers first, from a seed and a message number. Message
 * starts a fresh random engine, rolls for a kind and passes the engine by reference to one of four
 * builders. Each builder takes its header block from Head and its body from TextPart or
 * Alternative. Text is composed as UTF-8 with bare LF, and only TextPart turns it into the
 * charset, the transfer encoding and CR LF. Within a message each draw shifts those after it, so
 * adding, removing or moving a Roll changes the rest of that message but no other message.
 */
#pragma once

// Everyday mail as the receive benchmarks deliver it: mostly short texts, a
// median of about 4 KB and a mean of about 10 KB a message.
//
//   55% short notes in plain text (UTF-8, Latin-1, windows-1252 or KOI8-R,
//       quoted-printable, 8-bit or Base64), a quarter of them with an HTML
//       alternative;
//   22% replies quoting the message before them, in threads with
//       References;
//   19% newsletters: styled HTML with tables and links and a plain
//       alternative, quoted-printable;
//    4% messages with one to three attachments whose sizes have a long
//       tail (a few of a megabyte or more): PDF, pictures, CSV, calendar.
//
// Headers hold encoded words in several charsets, Received lines and list
// headers like a real server's. Every message follows from the seed and its
// number alone, so two runs (or two programs) deliver the same mailbox.

#include <QtCore/QByteArray>
#include <QtCore/QByteArrayList>
#include <QtCore/QString>
#include <QtCore/QStringEncoder>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <random>
#include <vector>

namespace bench {

// Base64 in lines of 76 characters with CR LF ends, as mail carries it.
inline QByteArray Base64Lines(const QByteArray& data)
{
    // A line of 76 characters carries 57 bytes. 100 bytes become 136 characters, so lines of 76
    // and 60, and 140 bytes with the line ends. Empty data gives an empty result without a line
    // end.
    const QByteArray base64 = data.toBase64();
    QByteArray out;
    out.reserve(base64.size() + base64.size() / 76 * 2 + 2);
    for (qsizetype i = 0; i < base64.size(); i += 76)
        out += base64.mid(i, 76) + "\r\n";
    return out;
}

// Holds nothing but the seed. The helpers are static and get the engine from their caller, so
// messages can be asked for in any order and more than once.
class CRealisticMailCorpus
{
public:
    explicit CRealisticMailCorpus(std::uint32_t seed = 20240101) : m_seed(seed) {}

    // Message n (1-based) with CR LF line ends.
    QByteArray Message(int n) const
    {
        // The product wraps at 32 bits. As the factor is odd, different numbers give different
        // engine seeds, and neighbouring messages start from values far apart.
        std::mt19937 random(m_seed ^ (static_cast<std::uint32_t>(n) * 2654435761u));
        // The limits below are running sums of the shares: 55, 55 + 22 = 77, 77 + 19 = 96, and the
        // last 4 fall through. A roll of 80 makes a newsletter.
        const int kind = Roll(random, 100);
        if (kind < 55)
            return ShortNote(n, random);
        if (kind < 77)
            return Reply(n, random);
        if (kind < 96)
            return Newsletter(n, random);
        return WithAttachments(n, random);
    }

private:
    static int Roll(std::mt19937& random, int bound)
    {
        // Gives 0 to bound - 1, since the distribution includes both its ends; bound must be at
        // least 1. Roll(random, 5) == 0 is thus a chance of one in five.
        return std::uniform_int_distribution<int>(0, bound - 1)(random);
    }

    // Takes the array's length from its type, so a list can grow without a second number to
    // change. The result refers into the array, which must outlive it; the callers pass static
    // ones.
    template <typename T, std::size_t N> static const T& Pick(std::mt19937& random, const T (&items)[N])
    {
        return items[static_cast<std::size_t>(Roll(random, static_cast<int>(N)))];
    }

    struct Charset
    {
        // Goes into the headers as it stands and also names the codec in Encode, so it must be a
        // name that both mail readers and QStringEncoder know.
        const char* name;
        const char* words; // the language the text is written in: "en", "de", "ru"
    };

    static const Charset& PickCharset(std::mt19937& random)
    {
        // Each row has the same chance, so a pair listed twice, like utf-8 with "en", comes up in
        // two of nine messages. A row's charset must be able to hold the letters of its language.
        static const Charset charsets[] = {{"utf-8", "en"},    {"utf-8", "de"},      {"utf-8", "ru"},
                                           {"us-ascii", "en"}, {"iso-8859-1", "de"}, {"windows-1252", "de"},
                                           {"koi8-r", "ru"},   {"utf-8", "en"},      {"iso-8859-15", "de"}};
        return Pick(random, charsets);
    }

    // Returns UTF-8 from a static list. One word in three is German for "de" and one in two
    // Russian for "ru"; the others, and any other language, come from the English list.
    static const char* Word(std::mt19937& random, const char* language)
    {
        static const char* const english[] = {
            "the",      "meeting", "report",  "invoice", "project",  "team",    "thanks",  "update",   "review",
            "order",    "please",  "budget",  "quarter", "customer", "release", "draft",   "contract", "delivery",
            "question", "answer",  "monday",  "friday",  "office",   "travel",  "minutes", "agenda",   "deadline",
            "summary",  "figures", "payment", "account", "support",  "and",     "to",      "of",       "a",
            "in",       "for",     "is",      "on",      "that",     "with",    "you",     "we",       "will"};
        static const char* const german[] = {"Grüße", "Straße",  "Größe",   "Übung",    "Ärger", "für",    "über",
                                             "schön", "müssen",  "Bericht", "Termin",   "und",   "der",    "die",
                                             "das",   "nächste", "Woche",   "Rechnung", "Büro",  "Tschüß", "Café"};
        static const char* const russian[] = {"привет", "отчёт", "встреча", "проект", "счёт",   "спасибо", "и",
                                              "в",      "на",    "неделя",  "письмо", "работа", "завтра",  "да"};
        // Everyday words dominate in every language.
        if (std::strcmp(language, "de") == 0 && Roll(random, 3) == 0)
            return Pick(random, german);
        if (std::strcmp(language, "ru") == 0 && Roll(random, 2) == 0)
            return Pick(random, russian);
        // The smaller of two rolls favours the front of the list: index 0 comes up in about 4.4%
        // of the draws, index 44 in about 0.05%. The bound 45 is the length of the English list
        // and must change with it.
        const int skewed = std::min(Roll(random, 45), Roll(random, 45));
        return english[skewed];
    }

    // Adds sentences of 5 to 18 words until the text has at least size bytes, so the result runs
    // over by up to a sentence and the blank line. Each paragraph is one long line ended by an
    // empty one; Wrap and Html depend on that form. A size of 0 gives an empty text.
    static QByteArray Paragraphs(std::mt19937& random, int size, const char* language)
    {
        QByteArray out;
        while (out.size() < size) {
            const int sentences = 1 + Roll(random, 4);
            for (int s = 0; s < sentences && out.size() < size; ++s) {
                const int words = 5 + Roll(random, 14);
                QByteArray sentence;
                for (int w = 0; w < words; ++w) {
                    if (w)
                        sentence += ' ';
                    sentence += Word(random, language);
                }
                // Changes a single byte, so an ASCII letter becomes a capital while the first byte
                // of a longer UTF-8 letter stays in the default C locale. There are at least five
                // words, so the sentence is never empty here.
                sentence[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(sentence[0])));
                // When size is reached before the planned number of sentences, the paragraph ends
                // in ". " with its space, a case QuotedPrintable has to escape.
                out += sentence + (s + 1 < sentences ? ". " : ".");
            }
            out += "\n\n";
        }
        return out;
    }

    // Breaks long lines at spaces, as mail programs send plain text.
    static QByteArray Wrap(const QByteArray& text, int width = 72)
    {
        // Width is counted in bytes, not letters, so a Russian line, with two bytes a letter,
        // looks shorter than an English one.
        QByteArray out;
        for (const QByteArray& line : text.split('\n')) {
            int column = 0;
            for (const QByteArray& word : line.split(' ')) {
                // The line break takes the place of the space. With 66 bytes on the line a word of
                // 5 still fits, 66 + 1 + 5 = 72, and one of 6 starts the next line. A word longer
                // than the width stays whole on a line of its own.
                if (column && column + word.size() + 1 > width) {
                    out += '\n';
                    column = 0;
                } else if (column) {
                    out += ' ';
                    ++column;
                }
                out += word;
                column += static_cast<int>(word.size());
            }
            out += '\n';
        }
        // split gives one piece more than there are line ends, and the loop ends each piece with
        // one, so the last is taken off again.
        out.chop(1);
        return out;
    }

    // Turns UTF-8 into the bytes of the charset. When Qt has no codec for the name, the UTF-8
    // bytes come back unchanged, which for plain English text is the same result.
    static QByteArray Encode(const QByteArray& utf8, const char* charset)
    {
        if (std::strcmp(charset, "utf-8") == 0)
            return utf8;
        QStringEncoder encoder(charset);
        const QString text = QString::fromUtf8(utf8);
        QByteArray out = encoder.isValid() ? QByteArray(encoder(text)) : utf8;
        return out;
    }

    // Expects bare LF; a CR already there would be doubled. It runs after Encode, which works
    // because the charsets used here keep LF as the single byte 10.
    static QByteArray Crlf(const QByteArray& text)
    {
        QByteArray out;
        out.reserve(text.size() + text.size() / 40);
        for (const char c : text) {
            if (c == '\n')
                out += '\r';
            out += c;
        }
        return out;
    }

    // Encodes bytes already in their charset, with bare LF as the line end. The closing CR LF
    // makes sure that a boundary written next starts on its own line.
    static QByteArray QuotedPrintable(const QByteArray& bytes)
    {
        static const char hex[] = "0123456789ABCDEF";
        QByteArray out;
        out.reserve(bytes.size() + bytes.size() / 8);
        int column = 0;
        for (qsizetype i = 0; i < bytes.size(); ++i) {
            const auto c = static_cast<unsigned char>(bytes[i]);
            if (c == '\n') {
                out += "\r\n";
                column = 0;
                continue;
            }
            // A space at the end of a line could be lost on the way, so the encoding wants it as
            // "=20". The signature mark "-- " needs this.
            const bool trailingSpace = c == ' ' && (i + 1 == bytes.size() || bytes[i + 1] == '\n');
            const bool literal = ((c >= 33 && c <= 126 && c != '=') || c == ' ') && !trailingSpace;
            const int width = literal ? 1 : 3;
            // Room is kept for the "=" of the soft break, so a line has at most 76 characters. An
            // escape is never split: at column 73 an "=" needs three places, 73 + 3 = 76 is over
            // 75, and "=3D" goes to the next line.
            if (column + width > 75) {
                out += "=\r\n";
                column = 0;
            }
            if (literal) {
                out += static_cast<char>(c);
            } else {
                out += '=';
                out += hex[c >> 4];
                out += hex[c & 15];
            }
            column += width;
        }
        return out + "\r\n";
    }

    // A text part in the charset and one of the transfer encodings mail
    // programs choose for it.
    static QByteArray TextPart(std::mt19937& random, const QByteArray& utf8, const char* subtype, const char* charset)
    {
        // The charset comes first and the transfer encoding works on its bytes, so the check for
        // ASCII below sees what is really sent.
        const QByteArray bytes = Encode(utf8, charset);
        const bool ascii = std::all_of(bytes.begin(), bytes.end(), [](char c) { return (c & 0x80) == 0; });
        const int roll = Roll(random, 10);
        QByteArray head = QByteArray("Content-Type: text/") + subtype + "; charset=" + charset;
        // The roll is made for plain parts only, so an HTML part uses one draw less.
        if (std::strcmp(subtype, "plain") == 0 && Roll(random, 3) == 0)
            head += "; format=flowed";
        // Two in ten parts go out as Base64. Of the rest, HTML is always quoted-printable, which
        // also breaks its long lines, while plain text is so in three of ten and otherwise 7bit or
        // 8bit. Each branch ends in CR LF, as the boundary after it needs.
        if (roll < 2)
            return head + "\r\nContent-Transfer-Encoding: base64\r\n\r\n" + Base64Lines(bytes);
        if (roll < 5 || std::strcmp(subtype, "html") == 0)
            return head + "\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n" + QuotedPrintable(bytes);
        return head + "\r\nContent-Transfer-Encoding: " + (ascii ? "7bit" : "8bit") + "\r\n\r\n" + Crlf(bytes) + "\r\n";
    }

    // Puts the whole text into one encoded word. "Zoë" in iso-8859-1 with base64 false becomes
    // "=?iso-8859-1?Q?Zo=EB?=".
    static QByteArray EncodedWord(const QByteArray& utf8, const char* charset, bool base64)
    {
        const QByteArray bytes = Encode(utf8, charset);
        if (base64)
            return QByteArray("=?") + charset + "?B?" + bytes.toBase64() + "?=";
        // In the Q form a space becomes "_", and whatever is not a letter or digit is escaped,
        // among it "?", "=" and "_", which have a meaning of their own there.
        QByteArray q;
        for (const char ch : bytes) {
            const auto c = static_cast<unsigned char>(ch);
            if (c == ' ')
                q += '_';
            else if (std::isalnum(c))
                q += ch;
            else
                q += "=" + QByteArray::number(c, 16).toUpper().rightJustified(2, '0');
        }
        return QByteArray("=?") + charset + "?Q?" + q + "?=";
    }

    static QByteArray Person(std::mt19937& random, int index, QByteArray* address = nullptr)
    {
        static const char* const first[] = {"Anna",  "Ben",   "Clara", "David", "Jürgen", "Farid", "Greta",
                                            "Hugo",  "Ines",  "Jonas", "Kira",  "Liam",   "Zoë",   "Noah",
                                            "Ольга", "Pavel", "Rosa",  "Sven",  "Chloé",  "Åsa"};
        static const char* const last[] = {"Smith",    "Novak", "García", "Schmidt", "Rossi",   "Dubois",
                                           "Kowalski", "Silva", "Jensen", "Müller",  "Fischer", "Иванова"};
        const QByteArray name = QByteArray(first[index % std::size(first)]) + " " + last[(index / 7) % std::size(last)];
        const QByteArray mail =
            "person" + QByteArray::number(index) + "@domain" + QByteArray::number(index % 61) + ".example";
        if (address)
            *address = mail;
        const bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return (c & 0x80) == 0; });
        // An ASCII name goes in quotes, any other as an encoded word without them, because mail
        // readers do not decode encoded words inside a quoted string.
        if (ascii)
            return "\"" + name + "\" <" + mail + ">";
        // In UTF-8 the Cyrillic letters of these lists begin with the byte D0 or D1 and the
        // accented Latin ones with C3. Latin-1 cannot hold Cyrillic, so those names stay in UTF-8.
        const bool cyrillic = name.contains("\xD0") || name.contains("\xD1");
        const char* charset = cyrillic ? "utf-8" : (Roll(random, 2) ? "iso-8859-1" : "utf-8");
        return EncodedWord(name, charset, Roll(random, 2) == 0) + " <" + mail + ">";
    }

    // Returns the header lines without the empty line that ends them, so a builder can add headers
    // of its own. TextPart, Alternative or the multipart header then brings Content-Type and the
    // empty line. The subject comes as UTF-8, and subjectCharset counts only if it is not ASCII.
    static QByteArray Head(int n, std::mt19937& random, const QByteArray& subject, const QByteArray& from,
                           const char* subjectCharset)
    {
        static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        static const char* const days[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
        // Ninety-seven messages in a row share a day, and 97 * 28 = 2716 share a month. Hours,
        // minutes and seconds start at 10, so they need no padding. Message 200 is dated "Wed, 3
        // Jan 2024 18:10:22 +0100".
        const int day = 1 + (n / 97) % 28;
        const QByteArray date = QByteArray(days[(n / 97) % 7]) + ", " + QByteArray::number(day) + " "
                                + months[(n / 2716) % 12] + " 2024 " + QByteArray::number(10 + n % 12) + ":"
                                + QByteArray::number(10 + n % 50) + ":" + QByteArray::number(10 + n % 47) + " +0100";
        const bool plainSubject = std::all_of(subject.begin(), subject.end(), [](char c) { return (c & 0x80) == 0; });
        QByteArray head = "Return-Path: <bounce" + QByteArray::number(n % 211) + "@mx.example>\r\n";
        const int hops = 1 + Roll(random, 3);
        // One to three Received headers, each folded over three lines; a line that begins with a
        // tab continues the header above it.
        for (int h = 0; h < hops; ++h)
            head += "Received: from mx" + QByteArray::number((n + h) % 17) + ".domain" + QByteArray::number(n % 61)
                    + ".example (mx" + QByteArray::number(h) + ".example [192.0.2." + QByteArray::number(1 + h)
                    + "])\r\n\tby mail.example.test (Postfix) with ESMTPS id " + QByteArray::number(n * 7919 + h, 16)
                    + "\r\n\tfor <bench@example.test>; " + date + "\r\n";
        head += "From: " + from + "\r\nTo: \"Bench User\" <bench@example.test>\r\n";
        if (Roll(random, 4) == 0)
            head += "Cc: " + Person(random, Roll(random, 400)) + ", " + Person(random, Roll(random, 400)) + "\r\n";
        head += "Subject: " + (plainSubject ? subject : EncodedWord(subject, subjectCharset, Roll(random, 2) == 0))
                + "\r\nDate: " + date + "\r\nMessage-ID: <" + QByteArray::number(n) + "."
                + QByteArray::number(n * 31337, 36) + "@domain" + QByteArray::number(n % 61)
                + ".example>\r\nMIME-Version: 1.0\r\n";
        // One message in three has this header. Its bh and b values are filler made from n, not a
        // computed signature; the ll keeps the products in 64 bits, as the second passes 32-bit
        // int from n = 139.
        if (Roll(random, 3) == 0)
            head += "DKIM-Signature: v=1; a=rsa-sha256; c=relaxed/relaxed; d=domain" + QByteArray::number(n % 61)
                    + ".example; s=mail;\r\n\th=from:to:subject:date:message-id; bh="
                    + QByteArray::number(n * 104729ll, 36).repeated(4).left(43)
                    + "=;\r\n\tb=" + QByteArray::number(n * 15485863ll, 36).repeated(30).left(340) + "\r\n";
        return head;
    }

    // Needs at least one word, since the first byte is written to. It also supplies the signature
    // name in ShortNote and the file names in WithAttachments.
    static QByteArray Subject(std::mt19937& random, const char* language, int words)
    {
        QByteArray subject;
        for (int w = 0; w < words; ++w)
            subject += (w ? " " : "") + QByteArray(Word(random, language));
        subject[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(subject[0])));
        return subject;
    }

    // Takes UTF-8 text and makes each line that is not empty a block of its own. Callers therefore
    // pass the text before Wrap; wrapped text would give one block for every short line.
    static QByteArray Html(std::mt19937& random, const QByteArray& text, bool newsletter)
    {
        QByteArray html = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><style>body{font-family:Arial,"
                          "sans-serif;color:#222}td{padding:8px}.btn{background:#0a6;color:#fff}</style></head><body>";
        if (newsletter)
            html += "<table width=\"100%\" cellpadding=\"0\" cellspacing=\"0\" border=\"0\"><tr><td align=\"center\">"
                    "<img src=\"https://news.example/logo.png\" width=\"200\" alt=\"Logo\"></td></tr>";
        int paragraph = 0;
        for (const QByteArray& line : text.split('\n')) {
            if (line.isEmpty())
                continue;
            // Escaping keeps the text from being read as markup; the "> " before a quoted line
            // becomes "&gt; ".
            const QByteArray escaped = QString::fromUtf8(line).toHtmlEscaped().toUtf8();
            if (newsletter) {
                html += "<tr><td style=\"font-size:15px;line-height:22px;padding:12px 24px\"><p>" + escaped + "</p>";
                // Every second paragraph gets a link with a random tail, so the links differ
                // within a mail and between mails.
                if (++paragraph % 2 == 0)
                    html += "<a class=\"btn\" href=\"https://news.example/r/"
                            + QByteArray::number(Roll(random, 1 << 30), 36)
                            + "?utm_source=newsletter&amp;utm_medium=email\">Read more</a>";
                html += "</td></tr>\n";
            } else {
                html += "<div>" + escaped + "</div>\n";
            }
        }
        // Closes the table opened at the top, so both conditions must stay the same.
        if (newsletter)
            html += "<tr><td style=\"font-size:11px;color:#888\">You receive this mail because you subscribed. "
                    "<a href=\"https://news.example/unsubscribe\">Unsubscribe</a></td></tr></table>";
        return html + "</body></html>\n";
    }

    // Starts with its own Content-Type, so the result can follow Head directly or stand as a part
    // inside a multipart/mixed body. The plain part comes first because readers prefer the last
    // one they can show. HTML is sent as UTF-8, matching its meta tag, whatever charset the plain
    // part has.
    static QByteArray Alternative(std::mt19937& random, const QByteArray& boundary, const QByteArray& text,
                                  const QByteArray& html, const char* charset)
    {
        return "Content-Type: multipart/alternative; boundary=\"" + boundary + "\"\r\n\r\n--" + boundary + "\r\n"
               + TextPart(random, Wrap(text), "plain", charset) + "--" + boundary + "\r\n"
               + TextPart(random, html, "html", "utf-8") + "--" + boundary + "--\r\n";
    }

    QByteArray ShortNote(int n, std::mt19937& random) const
    {
        const Charset& charset = PickCharset(random);
        const char* language = std::strcmp(charset.name, "us-ascii") == 0 ? "en" : charset.words;
        // 150 to 1,549 bytes, and one note in five is 2,500 longer. The "-- " line marks the
        // signature; its trailing space belongs to the mark and survives Wrap.
        const QByteArray text =
            Paragraphs(random, 150 + Roll(random, 1400) + (Roll(random, 5) == 0 ? 2500 : 0), language) + "\n-- \n"
            + Subject(random, language, 2) + "\n";
        const QByteArray subject = Subject(random, language, 2 + Roll(random, 6));
        QByteArray head = Head(n, random, subject, Person(random, Roll(random, 2000)), SubjectCharset(charset));
        if (Roll(random, 4) == 0)
            return head
                   + Alternative(random, "alt" + QByteArray::number(n), text, Html(random, text, false), charset.name);
        return head + TextPart(random, Wrap(text), "plain", charset.name);
    }

    // A subject is encoded only when it has non-ASCII letters, which us-ascii could not hold, so
    // utf-8 stands in for it.
    static const char* SubjectCharset(const Charset& charset)
    {
        return std::strcmp(charset.name, "us-ascii") == 0 ? "utf-8" : charset.name;
    }

    QByteArray Reply(int n, std::mt19937& random) const
    {
        const Charset& charset = PickCharset(random);
        const char* language = std::strcmp(charset.name, "us-ascii") == 0 ? "en" : charset.words;
        // Nine numbers in a row share a thread, and the place among them is the depth. Message 20
        // belongs to thread 2 with depth 3.
        const int thread = n / 9;
        const int depth = 1 + n % 9;
        // An engine of its own, seeded by the thread, gives messages of one thread the same
        // subject as long as their language is the same, and leaves the message's own draws alone.
        std::mt19937 threadRandom(m_seed + static_cast<std::uint32_t>(thread));
        const QByteArray subject = "Re: " + Subject(threadRandom, language, 3 + Roll(threadRandom, 4));
        QByteArray head = Head(n, random, subject, Person(random, Roll(random, 2000)), SubjectCharset(charset));
        QByteArray references;
        for (int i = std::max(0, depth - 10); i < depth; ++i)
            references += QByteArray(references.isEmpty() ? "" : "\r\n ") + "<t" + QByteArray::number(thread) + "."
                          + QByteArray::number(i) + "@domain" + QByteArray::number(thread % 61) + ".example>";
        head += "In-Reply-To: <t" + QByteArray::number(thread) + "." + QByteArray::number(depth - 1) + "@domain"
                + QByteArray::number(thread % 61) + ".example>\r\nReferences: " + references + "\r\n";
        QByteArray text = Paragraphs(random, 80 + Roll(random, 900), language);
        QByteArray quoted = "On " + QByteArray::number(1 + n % 28) + " Mar 2024, someone wrote:\n";
        // At depth 1 the quoted text is sized at 300 to 2,299 bytes, deeper in the thread at up to
        // 4,298. Width 70 leaves room for "> ", so Alternative's wrapping at 72 does not break a
        // quoted line and lose its mark.
        const QByteArray earlier =
            Wrap(Paragraphs(random, 300 + Roll(random, 2000) * std::min(depth, 2), language), 70);
        for (const QByteArray& line : earlier.split('\n'))
            quoted += (line.startsWith('>') ? ">" : "> ") + line + "\n";
        text += quoted;
        if (Roll(random, 3) == 0)
            return head
                   + Alternative(random, "alt" + QByteArray::number(n), text, Html(random, text, false), charset.name);
        return head + TextPart(random, text, "plain", charset.name);
    }

    QByteArray Newsletter(int n, std::mt19937& random) const
    {
        const int list = n % 23;
        // The number of the list fixes its language, so a list stays in one: 0, 5, 10, 15 and 20
        // are German, 7, 14 and 21 Russian, the others English. Message 51 comes from list 5 and
        // is German.
        const char* language = list % 5 == 0 ? "de" : (list % 7 == 0 ? "ru" : "en");
        const QByteArray subject = Subject(random, language, 4 + Roll(random, 6));
        QByteArray head = Head(
            n, random, subject,
            "\"News " + QByteArray::number(list) + "\" <news@list" + QByteArray::number(list) + ".example>", "utf-8");
        // These lines may follow because Head leaves the header block open; Alternative closes it
        // below.
        head += "List-Id: <list" + QByteArray::number(list)
                + ".example>\r\nList-Unsubscribe: "
                  "<https://news.example/unsubscribe/"
                + QByteArray::number(n, 36) + ">\r\nPrecedence: bulk\r\n";
        const QByteArray text =
            Paragraphs(random, 1200 + Roll(random, 4000) + (Roll(random, 5) == 0 ? 7000 : 0), language);
        return head + Alternative(random, "news" + QByteArray::number(n), text, Html(random, text, true), "utf-8");
    }

    // Attachment sizes with a long tail: most tens of kilobytes, a few of a
    // megabyte or more.
    static int AttachmentSize(std::mt19937& random)
    {
        // The ranges join without gaps: 70% have 3,000 to 39,999 bytes, 25% up to 149,999, 4% up
        // to 499,999 and 1% up to 1,499,999. Base64 later adds a third and the line ends.
        const int roll = Roll(random, 100);
        if (roll < 70)
            return 3000 + Roll(random, 37000);
        if (roll < 95)
            return 40000 + Roll(random, 110000);
        if (roll < 99)
            return 150000 + Roll(random, 350000);
        return 500000 + Roll(random, 1000000);
    }

    // Returns at least size bytes: the text kinds run over by less than a row, the others by at
    // most three bytes, as they grow four at a time.
    static QByteArray AttachmentData(std::mt19937& random, const char* extension, int size)
    {
        QByteArray data;
        data.reserve(size + 64);
        if (std::strcmp(extension, "csv") == 0 || std::strcmp(extension, "ics") == 0) {
            while (data.size() < size)
                data += "2024-03-" + QByteArray::number(1 + Roll(random, 28)) + ";" + Word(random, "en") + ";"
                        + QByteArray::number(Roll(random, 100000)) + "\r\n";
            return data;
        }
        // Only the opening bytes are those of the format, enough to tell its type; random bytes
        // follow, which hardly compress. The PNG and JPEG openings contain zero bytes, so their
        // lengths of 16 and 11 are given; without them the text would stop at the first zero.
        if (std::strcmp(extension, "pdf") == 0)
            data = "%PDF-1.5\n%\xE2\xE3\xCF\xD3\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n";
        else if (std::strcmp(extension, "png") == 0)
            data = QByteArray("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16);
        else
            data = QByteArray("\xFF\xD8\xFF\xE0\0\x10JFIF\0", 11);
        std::uniform_int_distribution<std::uint32_t> bits;
        while (data.size() < size) {
            const std::uint32_t v = bits(random);
            data.append(reinterpret_cast<const char*>(&v), 4);
        }
        return data;
    }

    QByteArray WithAttachments(int n, std::mt19937& random) const
    {
        const Charset& charset = PickCharset(random);
        const char* language = std::strcmp(charset.name, "us-ascii") == 0 ? "en" : charset.words;
        const QByteArray subject = Subject(random, language, 2 + Roll(random, 5));
        QByteArray head = Head(n, random, subject, Person(random, Roll(random, 2000)), SubjectCharset(charset));
        // Must differ from the "alt" boundary of an alternative nested inside, or a reader would
        // take the inner parts for outer ones.
        const QByteArray boundary = "mix" + QByteArray::number(n);
        const QByteArray text = Paragraphs(random, 100 + Roll(random, 700), language);
        QByteArray out =
            head + "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n--" + boundary + "\r\n";
        out += Roll(random, 2)
                   ? TextPart(random, Wrap(text), "plain", charset.name)
                   : Alternative(random, "alt" + QByteArray::number(n), text, Html(random, text, false), charset.name);
        static const struct
        {
            const char* type;
            const char* extension;
        } kinds[] = {{"application/pdf", "pdf"}, {"image/jpeg", "jpg"},    {"image/png", "png"},
                     {"text/csv", "csv"},        {"text/calendar", "ics"}, {"application/pdf", "pdf"}};
        // Four in five of these messages have one attachment; the rest have two or three with
        // equal chance.
        const int count = 1 + (Roll(random, 5) == 0 ? 1 + Roll(random, 2) : 0);
        for (int i = 0; i < count; ++i) {
            const auto& kind = Pick(random, kinds);
            const QByteArray data = AttachmentData(random, kind.extension, AttachmentSize(random));
            // The name is two words in the message's language and the number, such as "Meeting
            // report 20.pdf". If it has non-ASCII letters, the name in Content-Type is just
            // "file", and the real one stands percent-encoded in Content-Disposition.
            QByteArray name = Subject(random, language, 2) + " " + QByteArray::number(n) + "." + kind.extension;
            const bool plainName = std::all_of(name.begin(), name.end(), [](char c) { return (c & 0x80) == 0; });
            // Non-ASCII names as RFC 2231 parameters, as current mail programs send them.
            const QByteArray nameParameter =
                plainName ? "filename=\"" + name + "\""
                          : "filename*=utf-8''" + name.toPercentEncoding(QByteArray(), QByteArray(), '%');
            out += "--" + boundary + "\r\nContent-Type: " + kind.type + "; name=\"" + (plainName ? name : "file")
                   + "\"\r\nContent-Disposition: attachment; " + nameParameter
                   + "\r\nContent-Transfer-Encoding: base64\r\n\r\n" + Base64Lines(data);
        }
        // The two dashes after the boundary end the multipart body; the line begins cleanly
        // because Base64Lines ends in CR LF.
        return out + "--" + boundary + "--\r\n";
    }

    // Set once by the constructor. It enters each message's engine in Message and the thread's
    // engine in Reply, so another seed changes both.
    std::uint32_t m_seed;
};

// The median and mean size of messages 1..count, in bytes.
inline void CorpusSizes(const std::vector<qsizetype>& sizes, double& median, double& mean)
{
    // Sorts a copy, so the caller's order stays.
    std::vector<qsizetype> sorted = sizes;
    std::sort(sorted.begin(), sorted.end());
    // With an even count this is the upper of the two middle sizes: of four, the third smallest.
    // Without sizes both results are 0.
    median = sorted.empty() ? 0 : static_cast<double>(sorted[sorted.size() / 2]);
    double total = 0;
    for (const qsizetype s : sizes)
        total += static_cast<double>(s);
    mean = sizes.empty() ? 0 : total / static_cast<double>(sizes.size());
}

} // namespace bench
