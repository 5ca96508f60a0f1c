// The whole receive of a mailbox, end to end, beside mbsync and a raw fetch
// over the same server in the same run.
//
//   imap_benchmark [messages=20000] [repeats=3] [--keep] [--quick] [--clamd] [--batch-only] [--large]
//
// --quick leaves out mbsync with its default FSync and the receive through
// one call per message (the two slowest runs). --batch-only times nothing but
// the batch receive (and the one through clamd with --clamd), for comparing
// two builds of the store quickly; its exit code says only whether every
// message was stored.
// --clamd adds a batch receive whose attachment checks scan with ClamAV
// through a private clamd (Debian package clamav-daemon) loaded with a small
// test signature database.
//
// A private Dovecot gets a generated mailbox of everyday mail
// (RealisticMailCorpus.h: a median of about 4 KB, a mean of about 10 KB).
// --large delivers the older corpus of larger messages instead (about 50 KB
// on average, 30% with attachments, so byte transfer dominates). Each repeat
// then times,
// every one from a fresh connection (connect, TLS and sign-in included):
//
//   raw headers   UID FETCH 1:* (UID FLAGS RFC822.SIZE BODY.PEEK[HEADER]), bytes discarded
//   raw bodies    UID FETCH 1:* BODY.PEEK[], bytes discarded
//   header sync   ImapSyncFolder, headers counted
//   receive       every message transferred, decoded, checked and stored with
//                 its full-text row into a fresh message cache:
//                 "calls"  header sync storing each header, then the download
//                          storing each body and its attachments, one call each
//                 "batch"  the header walk finds the new UIDs, then
//                          ImapReceiveMessages hands them to a
//                          CReceivedMessageStore (Send/Receive itself receives
//                          beside the walk: send_receive_benchmark times it)
//   mbsync        the same mailbox into a fresh maildir, "FSync no" and its default
//
// and prints min/median/max of each figure and of each ratio. The program
// works in its own temporary folders (LOCALAPPDATA, XDG, HOME); the attachment
// engines are switched off (TAVMORA_CLAMSCAN and TAVMORA_YARA name no
// program), so the figures do not depend on what is installed.
//
// Last, a receive is killed (SIGKILL) in the middle of its bulk store: the
// cache must pass its integrity check, and the next receive must complete
// the folder with no message missing or doubled.
//
// Exit code 0 when the batch receive is at least as fast as mbsync (FSync no)
// at the median, every receive stored every message and the crash check
// passed; 2 otherwise.

#include "mail/backend/ImapMessages.h"
#include "mail/backend/ImapSession.h"
#include "mail/backend/MessageCache.h"
#if __has_include("mail/backend/MessageCacheBatch.h")
#include "mail/backend/MessageCacheBatch.h"
// Set where the build tree has the batch header, so the same source also builds against a store
// without a batch receive. The batch receive, the crash child and the crash check then drop out;
// main counts the crash check as passed and puts a huge time in for the batch receive, which makes
// a full run end with exit code 2.
#define TAVMORA_BENCH_BATCH 1
#endif
#include "platform/Sqlite.h"
#include "platform/imap/ImapClient.h"
#include "mail/security/ClamdFixture.h"
#include "support/DovecotFixture.h"

#include "BenchProfile.h"
#include "RealisticMailCorpus.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QRandomGenerator>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Seconds since start as a fraction. The clock is the steady one, so a change of the system time
// during a run cannot bend a figure.
double Seconds(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Replaces a value already set (the 1). The value is encoded as a file name because the variables
// set here hold paths. The change belongs to the whole process and is inherited by the programs
// started later, mbsync and the crash child among them.
void SetEnv(const char* name, const QString& value)
{
    ::setenv(name, QFile::encodeName(value).constData(), 1);
}

// ---------------------------------------------------------------- corpus

const char* const kWords[] = {
    "the",      "meeting",  "report",   "invoice", "project",  "team",     "thanks",  "update",   "review",
    "order",    "please",   "schedule", "budget",  "quarter",  "customer", "release", "draft",    "contract",
    "delivery", "question", "answer",   "monday",  "friday",   "office",   "travel",  "approval", "minutes",
    "agenda",   "deadline", "summary",  "figures", "proposal", "shipment", "payment", "account",  "support"};

// UTF-8 text from outside ASCII. Sentence picks from this list and the Cyrillic one only for
// international texts, so a text made without that flag is pure ASCII.
const char* const kLatinWords[] = {"Grüße", "Straße", "Größe", "café", "naïve", "Ärger", "Übung", "façade", "señor"};
const char* const kCyrillicWords[] = {"привет", "отчёт", "встреча", "проект", "счёт", "спасибо"};

// With the flag set, about one word in twenty is a Latin one with accents and one in twenty
// Cyrillic. The roll is drawn before the flag is looked at, so a sentence takes two draws a word
// either way. Zero words give a lone full stop.
QByteArray Sentence(QRandomGenerator& random, int words, bool international)
{
    QByteArray out;
    for (int i = 0; i < words; ++i) {
        if (i)
            out += ' ';
        const int roll = static_cast<int>(random.bounded(20));
        if (international && roll == 0)
            out += kLatinWords[random.bounded(static_cast<int>(std::size(kLatinWords)))];
        else if (international && roll == 1)
            out += kCyrillicWords[random.bounded(static_cast<int>(std::size(kCyrillicWords)))];
        else
            out += kWords[random.bounded(static_cast<int>(std::size(kWords)))];
    }
    return out + '.';
}

// UTF-8 text of about `size` bytes in paragraphs.
QByteArray Paragraphs(QRandomGenerator& random, int size, bool international)
{
    QByteArray out;
    // Sentences are appended whole, so the text overshoots the size by up to a sentence and the
    // blank line, and a character of several bytes is never cut. The inner loop tests the size
    // too, or a short text would still get four sentences.
    while (out.size() < size) {
        for (int s = 0; s < 4 && out.size() < size; ++s)
            out += Sentence(random, 6 + static_cast<int>(random.bounded(12)), international) + ' ';
        out += "\n\n";
    }
    return out;
}

// Encodes bytes of any charset as quoted-printable, byte by byte. The input is expected to end its
// lines with LF alone: an LF becomes a CRLF line break, while a CR would come out as the escape
// =0D.
QByteArray QuotedPrintable(const QByteArray& text)
{
    QByteArray out;
    int column = 0;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\n') {
            out += "\r\n";
            column = 0;
            continue;
        }
        QByteArray piece;
        if ((c >= 33 && c <= 126 && c != '=') || c == ' ')
            piece = QByteArray(1, ch);
        else
            piece = "=" + QByteArray::number(c, 16).toUpper().rightJustified(2, '0');
        // A soft break goes in before the piece that would pass column 73, so a line with its
        // closing "=" stays at 74 characters, inside the 76 that MIME allows. At column 70 the
        // escape =C3 still fits (73); at column 71 it moves to the next line. Pieces are appended
        // whole, so an escape is never split.
        if (column + piece.size() > 73) {
            out += "=\r\n";
            column = 0;
        }
        out += piece;
        column += static_cast<int>(piece.size());
    }
    // The closing CRLF matters to MakeMessage, which appends the next boundary delimiter straight
    // after the part: a delimiter counts only at the start of a line.
    return out + "\r\n";
}

QByteArray RandomBytes(QRandomGenerator& random, int size)
{
    QByteArray data(size, '\0');
    // Four bytes from each draw; the last copy is cut to what is left. For a size of 10 the copies
    // start at 0, 4 and 8, and the last one takes two bytes.
    for (qsizetype i = 0; i < data.size(); i += 4) {
        const quint32 v = random.generate();
        std::memcpy(data.data() + i, &v, std::min<qsizetype>(4, data.size() - i));
    }
    return data;
}

// Attachment sizes as mailboxes hold them: mostly none, then pictures and
// documents of tens of kilobytes, a few large ones.
int AttachmentSize(QRandomGenerator& random)
{
    // 70 in 100 are 8000 to 63999 bytes, 27 are 64000 to 255999 and 3 are 256000 to 1023999, a
    // mean of about 88 KB. These are sizes before base64, which adds about a third.
    const int roll = static_cast<int>(random.bounded(100));
    if (roll < 70)
        return 8000 + static_cast<int>(random.bounded(56000));
    if (roll < 97)
        return 64000 + static_cast<int>(random.bounded(192000));
    return 256000 + static_cast<int>(random.bounded(768000));
}

struct AttachmentKind
{
    const char* type;
    const char* extension;
    // The bytes the data starts with. An empty value also chooses how AttachmentPart fills the
    // attachment: with generated table rows instead of random bytes.
    QByteArray magic;
};

// Writes the opening delimiter and the part but not the closing delimiter, so parts can be
// appended one after another and the caller ends the multipart. The boundary is passed without its
// leading dashes. n goes into the file name only.
QByteArray AttachmentPart(QRandomGenerator& random, int n, const QByteArray& boundary)
{
    static const AttachmentKind kinds[] = {
        {"application/pdf", "pdf", "%PDF-1.5\n%\xE2\xE3\xCF\xD3\n"},
        {"image/jpeg", "jpg", "\xFF\xD8\xFF\xE0\x00\x10JFIF\x00"},
        {"image/png", "png", "\x89PNG\r\n\x1A\n"},
        {"application/msword", "doc", "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"},
        {"text/csv", "csv", ""},
    };
    const AttachmentKind& kind = kinds[random.bounded(static_cast<int>(std::size(kinds)))];
    const int size = AttachmentSize(random);
    QByteArray data;
    if (kind.magic.isEmpty()) {
        // Rows are added whole, so the data passes the size by less than one row. Unlike the
        // random bytes of the other kinds, this is real text that fits its declared type.
        while (data.size() < size)
            data += "2024-01-" + QByteArray::number(1 + random.bounded(28)) + ";" + kWords[random.bounded(10)] + ";"
                    + QByteArray::number(random.bounded(100000)) + "\r\n";
    } else {
        data = kind.magic + RandomBytes(random, size);
    }
    // The name contains a space, so both header parameters below have to keep it in quotes.
    const QByteArray name = "Document " + QByteArray::number(n) + "." + kind.extension;
    return "--" + boundary + "\r\nContent-Type: " + kind.type + "; name=\"" + name
           + "\"\r\nContent-Disposition: attachment; filename=\"" + name
           + "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + bench::Base64Lines(data);
}

// A charset label and whether the text under it may leave ASCII. Where international is false the
// text is ASCII, whose bytes are the same in iso-8859-1, windows-1252 and koi8-r, so the label is
// true without a real conversion.
struct Charset
{
    const char* name;
    bool international;
};

// One text in a charset the text fits: Latin-1 texts hold no Cyrillic.
QByteArray Encode(const QByteArray& utf8, const char* charset)
{
    // windows-1252 can share the Latin-1 conversion because the two differ only in the range 0x80
    // to 0x9F, which the word lists do not use. Other charsets get the bytes as they came.
    if (std::strcmp(charset, "iso-8859-1") == 0 || std::strcmp(charset, "windows-1252") == 0)
        return QString::fromUtf8(utf8).toLatin1();
    return utf8;
}

QByteArray TextPart(const QByteArray& utf8, const char* subtype, const char* charset, bool base64)
{
    // The charset conversion comes first: the transfer encoding works on the bytes of the charset
    // named in the header. The result starts with its own header lines and has no delimiter, so it
    // can follow either the message header, as the body of a plain message, or a delimiter line.
    const QByteArray bytes = Encode(utf8, charset);
    return QByteArray("Content-Type: text/") + subtype + "; charset=" + charset
           + "\r\nContent-Transfer-Encoding: " + (base64 ? "base64" : "quoted-printable") + "\r\n\r\n"
           + (base64 ? bench::Base64Lines(bytes) : QuotedPrintable(bytes));
}

QByteArray Html(const QByteArray& text)
{
    QByteArray html = "<html><head><meta charset=\"utf-8\"><style>p{font-family:sans-serif}</style></head><body>";
    // One paragraph element for each line that is not empty. Escaping turns the "> " of quoted
    // lines into "&gt; ", which would otherwise be loose markup. The output is UTF-8 whatever the
    // plain part uses, so MakeMessage labels the HTML part utf-8.
    for (const QByteArray& paragraph : text.split('\n'))
        if (!paragraph.isEmpty())
            html += "<p>" + QString::fromUtf8(paragraph).toHtmlEscaped().toUtf8() + "</p>\n";
    return html + "<p>--<br><a href=\"https://example.test/\">Example Ltd</a></p></body></html>\n";
}

// The header lines up to the threading fields follow from n alone; the charset, texts, structure
// and attachments come from the shared generator. A message therefore depends on the draws made
// before it, and the same mailbox comes out again only with the same seed and the messages made in
// the same order.
QByteArray MakeMessage(int n, QRandomGenerator& random)
{
    static const Charset charsets[] = {
        {"utf-8", true}, {"utf-8", true}, {"iso-8859-1", false}, {"windows-1252", false}, {"koi8-r", false}};
    const Charset& charset = charsets[random.bounded(static_cast<int>(std::size(charsets)))];
    const int thread = n / 12; // threads of about a dozen messages
    const int inThread = n % 12;
    // The remainders give recurring people and hosts: 97 senders, 7 relays and 5 team addresses.
    // The sender's name is an encoded word, so reading the field takes a decoding step. Adding 10
    // to the minute keeps it at two digits, 10 to 59.
    QByteArray head =
        "Return-Path: <sender" + QByteArray::number(n % 97) + "@example.test>\r\nReceived: from mx"
        + QByteArray::number(n % 7) + ".example.test by mail.example.test; Mon, 1 Jan 2024 10:00:00 +0000\r\n"
        + "From: =?utf-8?Q?J=C3=BCrgen_Sender_" + QByteArray::number(n % 97) + "?= <sender" + QByteArray::number(n % 97)
        + "@example.test>\r\nTo: Bench <bench@example.test>, Team <team" + QByteArray::number(n % 5)
        + "@example.test>\r\nSubject: " + (inThread ? "Re: " : "") + "Project " + QByteArray::number(thread) + " "
        + kWords[thread % std::size(kWords)] + "\r\nDate: Mon, " + QByteArray::number(1 + n % 28)
        + " Jan 2024 10:" + QByteArray::number(10 + n % 50) + ":00 +0000\r\nMessage-ID: <m" + QByteArray::number(n)
        + "@example.test>\r\n";
    // The first message of a thread names no parent. Later ones refer to at most eight messages
    // before them in the thread. Message 29 is in thread 2 at position 5: it replies to m28 and
    // its references run from m24 to m28. At position 11 the list starts at position 3.
    if (inThread) {
        QByteArray references;
        for (int i = std::max(0, inThread - 8); i < inThread; ++i)
            references +=
                (references.isEmpty() ? "" : " ") + ("<m" + QByteArray::number(thread * 12 + i) + "@example.test>");
        head += "In-Reply-To: <m" + QByteArray::number(n - 1) + "@example.test>\r\nReferences: " + references + "\r\n";
    }
    head += "MIME-Version: 1.0\r\n";

    QByteArray text = Paragraphs(random, 400 + static_cast<int>(random.bounded(3000)), charset.international);
    // Replies quote the message before them.
    if (inThread) {
        // The quoted text is newly generated, not taken from the message replied to. It is ASCII,
        // so it fits the charset chosen above, and blank lines get the "> " mark too.
        QByteArray quoted = "\nOn Monday, sender wrote:\n";
        for (const QByteArray& line :
             Paragraphs(random, 300 + static_cast<int>(random.bounded(1500)), false).split('\n'))
            quoted += "> " + line + "\n";
        text += quoted;
    }
    // A quarter of the messages send their text as base64, and the choice holds for the plain and
    // the HTML part alike. The second roll picks the structure: 35 in 100 plain text, 35 an
    // alternative pair, 30 mixed with attachments.
    const bool base64Text = random.bounded(4) == 0;
    const int shape = static_cast<int>(random.bounded(100));
    const QByteArray id = QByteArray::number(n);
    if (shape < 35) // plain text alone
        return head + TextPart(text, "plain", charset.name, base64Text);
    // Complete from its first delimiter to its closing one but without its Content-Type line, so
    // that the same block can be the body of the message or a part nested in a mixed one. The
    // boundaries differ in their prefix, alt and mix, or the nested delimiters would end the outer
    // part.
    const QByteArray alternative = "--alt" + id + "\r\n" + TextPart(text, "plain", charset.name, base64Text) + "--alt"
                                   + id + "\r\n" + TextPart(Html(text), "html", "utf-8", base64Text) + "--alt" + id
                                   + "--\r\n";
    if (shape < 70) // HTML with its plain alternative
        return head + "Content-Type: multipart/alternative; boundary=\"alt" + id + "\"\r\n\r\n" + alternative;
    // Mixed: the text and one to three attachments.
    QByteArray mixed = head + "Content-Type: multipart/mixed; boundary=\"mix" + id + "\"\r\n\r\n--mix" + id
                       + "\r\nContent-Type: multipart/alternative; boundary=\"alt" + id + "\"\r\n\r\n" + alternative;
    // One attachment in 80 of 100 cases, two in 10 and three in 10. With at most three, n * 10 + i
    // gives each attachment in the mailbox its own number: message 42 has 420, 421 and 422.
    const int count = 1 + static_cast<int>(random.bounded(100) < 20 ? 1 + random.bounded(2) : 0);
    for (int i = 0; i < count; ++i)
        mixed += AttachmentPart(random, n * 10 + i, "mix" + id);
    return mixed + "--mix" + id + "--\r\n";
}

// ---------------------------------------------------------------- figures

struct Figures
{
    // One value for each repeat under the name of the figure. The names are the only link between
    // Add and the lists main prints from, so a changed name has to change in both places.
    std::map<std::string, std::vector<double>> values;

    void Add(const std::string& name, double value) { values[name].push_back(value); }
    // Takes a copy because sorting would lose the order of the repeats. With an even number of
    // values it returns the upper of the middle two: 1, 2, 3, 4 gives 3. No values give 0.
    static double Median(std::vector<double> v)
    {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0 : v[v.size() / 2];
    }
    // A name never added gives 0 as well, so a rate that was not measured cannot pass main's test
    // for at least 1.0.
    double Median(const std::string& name) const
    {
        const auto it = values.find(name);
        return it == values.end() ? 0 : Median(it->second);
    }
    void Print(const std::string& name, const char* unit) const
    {
        // A figure without values prints nothing. That lets main go through one fixed list of
        // names whatever the options left out.
        const auto it = values.find(name);
        if (it == values.end() || it->second.empty())
            return;
        const auto [low, high] = std::minmax_element(it->second.begin(), it->second.end());
        std::printf("  %-44s min %8.3f  median %8.3f  max %8.3f %s\n", name.c_str(), *low, Median(it->second), *high,
                    unit);
    }
};

// ---------------------------------------------------------------- runs

struct Setup
{
    // Not owned: it points to main's fixture, which has to outlive the runs.
    DovecotFixture* dovecot = nullptr;
    DovecotFixture::User user;
    ImapConnectionSettings settings;
    MailServices services;
    // Messages delivered. The crash check also takes the UIDs to be 1 up to this number, which
    // holds for a new mailbox filled once with nothing removed.
    int count = 0;
    // The delivered messages summed with their CRLF line ends. The raw body fetch must transfer
    // exactly this many bytes, and the sizes in the cache must add up to it.
    qint64 serverBytes = 0;
    qint64 serverBytesWithLf = 0; // as a maildir holds them: LF line ends
    QString root;
};

// A raw fetch over our own client from a fresh connection, bytes discarded.
bool RawFetch(const Setup& setup, const QByteArray& items, double& seconds, qint64& bytes)
{
    bytes = 0;
    const auto start = Clock::now();
    // The client is created inside the timed stretch, so connect, TLS and sign-in count. On an
    // early failure seconds keeps its old value; callers look at it only after true.
    const std::unique_ptr<CImapClient> imap = setup.services.CreateImapClient();
    CString log;
    if (!ImapConnectAndLogin(*imap, setup.settings, setup.user.password, log, setup.services)
        || !imap->Select(QStringLiteral("INBOX")))
        return false;
    // Adding content and header lets one callback serve both kinds of fetch. The message is
    // dropped when the callback returns, so memory does not grow with the mailbox.
    const bool ok = imap->UidFetch("1:*", items, nullptr,
                                   [&bytes](ImapFetchedMessage&& m) { bytes += m.content.size() + m.header.size(); });
    // The sign-out is inside the timed stretch here, while the sync and the receives stop their
    // clock before they close their sessions.
    imap->Logout();
    seconds = Seconds(start);
    return ok;
}

// A fresh, empty cache for the next receive: its own LOCALAPPDATA.
void FreshCache(const Setup& setup, const QString& name)
{
    // A new folder each time: the cache keeps its connections and the note
    // that a file has its tables by path, so a file deleted and made again
    // under the same path would be written through a stale connection.
    static int serial = 0;
    // The counter is shared by the names, giving folders such as batch-1, calls-2 and batch-3.
    const QString folder = setup.root + QStringLiteral("/") + name + QStringLiteral("-") + QString::number(++serial);
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    // What opens the cache from here on finds the new folder through the environment, CheckCache
    // included. It must therefore run before the store is created, and before the crash child is
    // started, which inherits both variables.
    SetEnv("LOCALAPPDATA", folder);
    SetEnv("XDG_DATA_HOME", folder + QStringLiteral("/data"));
}

// What the cache holds after a receive: the rows, their sizes summed, and
// the attachment rows.
bool CheckCache(const Setup& setup, const char* what)
{
    CSqliteDatabase db;
    CString error;
    if (!OpenFolderCache(1, CString("INBOX"), db, error)) {
        std::fprintf(stderr, "%s: %s\n", what, qPrintable(error.q()));
        return false;
    }
    // One query gives four numbers: rows, their sizes summed, rows with a body that is not empty,
    // and full-text rows, counted in the index's own docsize table, which has one row for each
    // indexed document. IFNULL turns the missing sum of an empty table into 0.
    CSqliteStatement s = db.Prepare("SELECT COUNT(*), IFNULL(SUM(size), 0), SUM(body_content IS NOT NULL AND "
                                    "body_content <> ''), (SELECT COUNT(*) FROM folder_messages_fts_docsize) FROM "
                                    "folder_messages;",
                                    error);
    if (!s.IsValid() || s.Step(error) != CSqliteStatement::StepResult::Row) {
        std::fprintf(stderr, "%s: %s\n", what, qPrintable(error.q()));
        return false;
    }
    const std::int64_t rows = s.ColumnInt64(0), size = s.ColumnInt64(1), bodies = s.ColumnInt64(2),
                       indexed = s.ColumnInt64(3);
    // The four tests catch different losses. One message missing and another doubled leave the row
    // count right but shift the summed size unless both are equally long; a header stored without
    // its body or its full-text row shows in the last two.
    const bool ok = rows == setup.count && size == setup.serverBytes && bodies == setup.count && indexed == setup.count;
    if (!ok)
        std::fprintf(stderr,
                     "%s stored %lld rows (%lld bytes by the server's sizes, %lld bodies, %lld indexed) of %d (%lld "
                     "bytes)\n",
                     what, static_cast<long long>(rows), static_cast<long long>(size), static_cast<long long>(bodies),
                     static_cast<long long>(indexed), setup.count, static_cast<long long>(setup.serverBytes));
    return ok;
}

// The receive through the calls a caller makes one message at a time.
bool ReceiveWithCalls(const Setup& setup, double& seconds)
{
    FreshCache(setup, QStringLiteral("calls"));
    // Kept sessions are closed before the clock starts, so that the receive pays for connect and
    // sign-in like the other runs do.
    CloseAllImapSessions();
    CString log;
    CString error;
    bool ok = true;
    const auto start = Clock::now();
    std::vector<CString> uids;
    // The call stands before "&& ok" on purpose: the callback clears ok when a store fails, and
    // the flag has to be read after the call has returned. The callback returns ok to the sync, so
    // a failure reaches it too.
    ok = ImapSyncFolder(
             setup.settings, setup.user.password, "INBOX",
             [&](const ImapMailMessage& m, std::size_t, std::size_t) {
                 uids.push_back(m.uid);
                 if (!StoreCachedMessageHeader(1, CString("INBOX"), m, nullptr, error))
                     ok = false;
                 return ok;
             },
             log, "", setup.services)
         && ok;
    // ok is read twice. The first keeps the download from starting after a failed header pass; the
    // last picks up a failure the callback noted during the download.
    ok = ok
         && ImapDownloadMessages(
             setup.settings, setup.user.password, "INBOX", uids,
             [&](const CString& uid, const ImapMailBody& body, const std::vector<ImapMailAttachment>& attachments) {
                 if (!StoreCachedMessageBody(1, CString("INBOX"), uid, body, error)
                     || (!attachments.empty() && !StoreCachedAttachments(1, CString("INBOX"), uid, attachments, error)))
                     ok = false;
                 return ok;
             },
             log, setup.services)
         && ok;
    // The clock stops before the sessions are closed and the cache is checked, so neither counts.
    seconds = Seconds(start);
    CloseAllImapSessions();
    if (!ok)
        std::fprintf(stderr, "Receive (calls) failed: %s\n%s\n", qPrintable(error.q()),
                     qPrintable(log.q().right(2000)));
    return ok && CheckCache(setup, "Receive (calls)");
}

#ifdef TAVMORA_BENCH_BATCH
// The batch receive: transfer, decode and checks pipelined, stored a batch
// at a time.
bool ReceiveInBatches(const Setup& setup, double& seconds, double& writerCpu, double* processCpu = nullptr)
{
    FreshCache(setup, QStringLiteral("batch"));
    CloseAllImapSessions();
    CString log;
    CString error;
    bool ok = true;
    const double cpuBefore = ProcessCpuSeconds();
    const auto start = Clock::now();
    // The header walk Send/Receive runs first finds the UIDs to receive.
    std::vector<CString> uids;
    // This walk stores nothing, unlike the one in ReceiveWithCalls; it only gathers UIDs. It is
    // inside the timed stretch, since a real receive has to find the UIDs too.
    ok = ImapSyncFolder(
        setup.settings, setup.user.password, "INBOX",
        [&uids](const ImapMailMessage& m, std::size_t, std::size_t) {
            uids.push_back(m.uid);
            return true;
        },
        log, "", setup.services);
    // UIDs are text here and have to be compared as numbers: as text, "10" would come before "9".
    std::sort(uids.begin(), uids.end(),
              [](const CString& a, const CString& b) { return ParseImapUid(a) < ParseImapUid(b); });
    CReceivedMessageStore store(1, CString("INBOX"));
    ok = ok
         && ImapReceiveMessages(
             setup.settings, setup.user.password, "INBOX", uids,
             [&](ImapReceivedMessage&& message) {
                 if (!store.Add(std::move(message), error))
                     ok = false;
                 return ok;
             },
             log, setup.services)
         && ok;
    // Finish stands first so that it runs after a failed receive as well; "ok &&
    // store.Finish(error)" would skip it then.
    ok = store.Finish(error) && ok;
    // Taken after Finish, so the work left for the end of the store is part of the time. The
    // writer's processor time is read after it for the same reason.
    seconds = Seconds(start);
    writerCpu = store.WriterCpuSeconds();
    if (processCpu)
        *processCpu = ProcessCpuSeconds() - cpuBefore;
    CloseAllImapSessions();
    if (!ok)
        std::fprintf(stderr, "Receive (batch) failed: %s\n%s\n", qPrintable(error.q()),
                     qPrintable(log.q().right(2000)));
    return ok && CheckCache(setup, "Receive (batch)");
}
#endif

#ifdef TAVMORA_BENCH_BATCH
// The child of the crash check: receives the whole mailbox into the cache
// until it is killed.
int RunCrashChild(const QStringList& arguments)
{
    // The arguments are host, port, user name, certificate file and message count, in the order
    // CrashCheck passes them; main has already taken off the program name and the option. The
    // password comes through the environment instead, since a command line can be read in the
    // process list.
    if (arguments.size() < 5)
        return 1;
    ImapConnectionSettings settings;
    settings.host = arguments[0];
    settings.port = static_cast<std::uint16_t>(arguments[1].toInt());
    settings.useSsl = true;
    settings.userName = arguments[2];
    MailServices services;
    services.trustedCaFile = arguments[3];
    const int count = arguments[4].toInt();
    const CString password(QString::fromUtf8(qgetenv("TAVMORA_BENCH_PASSWORD")));
    std::vector<CString> uids;
    // Without a header walk the child starts storing sooner. The UIDs are taken to be 1 to count,
    // as CrashCheck takes them.
    for (int uid = 1; uid <= count; ++uid)
        uids.push_back(CString::Formatted("%d", uid));
    CReceivedMessageStore store(1, CString("INBOX"));
    CString log;
    CString error;
    ImapReceiveMessages(
        settings, password, "INBOX", uids, [&](ImapReceivedMessage&& m) { return store.Add(std::move(m), error); }, log,
        services);
    store.Finish(error);
    return 0;
}

// Opens its own connection for each call, so it sees what another process has committed by then.
// It returns -1 when the cache cannot be opened or read: less than any real count, so the waiting
// loop in CrashCheck just goes on and the final comparisons fail.
std::int64_t CountRows(const char* sql)
{
    CSqliteDatabase db;
    CString error;
    if (!OpenFolderCache(1, CString("INBOX"), db, error))
        return -1;
    CSqliteStatement s = db.Prepare(sql, error);
    return s.IsValid() && s.Step(error) == CSqliteStatement::StepResult::Row ? s.ColumnInt64(0) : -1;
}

// Kills a receive with SIGKILL in the middle of its bulk store; the cache
// must be intact, and the next receive of what is missing must complete the
// folder with no message missing or doubled.
bool CrashCheck(const Setup& setup, const char* program)
{
    FreshCache(setup, QStringLiteral("crash"));
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    // Copies the environment as it is now, with the cache folder FreshCache has just set. Taken
    // before that call, it would send the child to another cache than the one examined here.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TAVMORA_BENCH_PASSWORD"), setup.user.password);
    child.setProcessEnvironment(environment);
    // The program starts itself again. RunCrashChild reads these values by position, so the two
    // lists have to change together.
    child.start(QString::fromLocal8Bit(program),
                {QStringLiteral("--crash-child"), setup.settings.host.q(), QString::number(setup.settings.port),
                 setup.user.name, setup.dovecot->CaFile(), QString::number(setup.count)});
    if (!child.waitForStarted())
        return false;
    // Killed once a good part of the mailbox is stored, while it stores on.
    const auto start = Clock::now();
    std::int64_t before = 0;
    // Looks every 20 ms for at most two minutes. The mark is a third of the mailbox: with 20000
    // messages the kill follows the first count of 6666 or more, which leaves the larger part
    // still to be stored.
    while (Seconds(start) < 120) {
        QThread::msleep(20);
        before = CountRows("SELECT COUNT(*) FROM folder_messages;");
        if (before >= setup.count / 3 || child.state() == QProcess::NotRunning)
            break;
    }
    const bool killedMidway = child.state() != QProcess::NotRunning;
    // On Linux this is SIGKILL, which the child cannot catch, so it gets no chance to finish its
    // store. Waiting for its end makes sure that it writes nothing more and that its file locks
    // are gone before the cache is opened.
    child.kill();
    child.waitForFinished();
    CloseAllImapSessions();
    CSqliteDatabase db;
    CString error;
    if (!OpenFolderCache(1, CString("INBOX"), db, error))
        return false;
    // SQLite answers with the single row "ok" for a sound file and with descriptions of the damage
    // otherwise, so the first row is enough to decide.
    CSqliteStatement check = db.Prepare("PRAGMA integrity_check;", error);
    const bool intact = check.IsValid() && check.Step(error) == CSqliteStatement::StepResult::Row
                        && check.ColumnText(0) == CString("ok");
    // The statement is let go before the connection: SQLite does not fully close a connection that
    // still has a prepared statement.
    check = CSqliteStatement();
    db.Close();
    // Counted again because the child went on storing between the last look and the kill, so this
    // can be higher than the count in the loop.
    const std::int64_t survived = CountRows("SELECT COUNT(*) FROM folder_messages;");
    // The next receive fetches what the cache lacks.
    std::vector<std::uint32_t> cached;
    // The binary search below relies on this list being in ascending order. With five messages and
    // 1, 2 and 4 in the cache, 3 and 5 are fetched again.
    ListCachedUidsAbove(1, CString("INBOX"), 0, cached, error);
    std::vector<CString> missing;
    for (int uid = 1; uid <= setup.count; ++uid)
        if (!std::binary_search(cached.begin(), cached.end(), static_cast<std::uint32_t>(uid)))
            missing.push_back(CString::Formatted("%d", uid));
    CReceivedMessageStore store(1, CString("INBOX"));
    CString log;
    // With nothing missing no fetch is made, but the store is still finished below and the totals
    // are still checked.
    bool ok = missing.empty()
              || ImapReceiveMessages(
                  setup.settings, setup.user.password, "INBOX", missing,
                  [&](ImapReceivedMessage&& m) { return store.Add(std::move(m), error); }, log, setup.services);
    ok = store.Finish(error) && ok;
    CloseAllImapSessions();
    const std::int64_t rows = CountRows("SELECT COUNT(*) FROM folder_messages;");
    // Rows and distinct UIDs together tell the two faults apart: more rows than distinct UIDs
    // means a doubled message, fewer distinct UIDs than delivered means a missing one.
    const std::int64_t distinct = CountRows("SELECT COUNT(DISTINCT uid) FROM folder_messages;");
    const std::int64_t indexed = CountRows("SELECT COUNT(*) FROM folder_messages_fts_docsize;");
    std::printf("Crash check: killed %s with %lld of %d stored (%lld after the kill), integrity %s; the next receive "
                "fetched %zu: %lld rows, %lld distinct, %lld indexed.\n",
                killedMidway ? "midway" : "AFTER THE END", static_cast<long long>(before), setup.count,
                static_cast<long long>(survived), intact ? "ok" : "BROKEN", missing.size(),
                static_cast<long long>(rows), static_cast<long long>(distinct), static_cast<long long>(indexed));
    return ok && intact && rows == setup.count && distinct == setup.count && indexed == setup.count;
}
#endif

bool HeaderSync(const Setup& setup, double& seconds)
{
    CloseAllImapSessions();
    CString log;
    std::size_t headers = 0;
    const auto start = Clock::now();
    const bool ok = ImapSyncFolder(
        setup.settings, setup.user.password, "INBOX",
        [&headers](const ImapMailMessage&, std::size_t, std::size_t) {
            ++headers;
            return true;
        },
        log, "", setup.services);
    seconds = Seconds(start);
    CloseAllImapSessions();
    // The count is compared as well as the result, since a sync that ended early without an error
    // would otherwise give a time that is too good.
    if (!ok || headers != static_cast<std::size_t>(setup.count)) {
        std::fprintf(stderr, "Header sync failed (%zu of %d): %s\n", headers, setup.count, qPrintable(log.q()));
        return false;
    }
    return true;
}

bool Mbsync(const Setup& setup, bool fsync, double& seconds, double* cpuSeconds = nullptr)
{
    const QString work = setup.root + (fsync ? QStringLiteral("/mbsync-fsync") : QStringLiteral("/mbsync"));
    // The folder also holds mbsync's record of what it has already fetched ("SyncState *" keeps it
    // beside the mail). If it stayed, the next repeat would find nothing to pull.
    QDir(work).removeRecursively();
    QDir().mkpath(work + QStringLiteral("/mail"));
    const QString config = work + QStringLiteral("/mbsyncrc");
    QFile rc(config);
    if (!rc.open(QIODevice::WriteOnly))
        return false;
    // FSync has to stand before the first account to apply globally; without the line mbsync uses
    // its default. Pull with "Expunge None" leaves the server's mailbox as it is for the later
    // runs. The last four values are filled in by one arg call, so a percent sign in one of them
    // is not taken for a placeholder.
    rc.write(QStringLiteral("%1IMAPAccount bench\nHost localhost\nPort %2\nUser %3\nPass %4\nSSLType IMAPS\n"
                            "CertificateFile %5\nPipelineDepth 50\n\n"
                            "IMAPStore far\nAccount bench\n\n"
                            "MaildirStore near\nPath %6/mail/\nInbox %6/mail/INBOX\n\n"
                            "Channel bench\nFar :far:\nNear :near:\nPatterns INBOX\nCreate Near\nSync Pull\n"
                            "Expunge None\nSyncState *\n")
                 .arg(fsync ? QString() : QStringLiteral("FSync no\n\n"))
                 .arg(setup.dovecot->ImapsPort())
                 .arg(setup.user.name, setup.user.password, setup.dovecot->CaFile(), work)
                 .toUtf8());
    // Closed before mbsync starts, or part of the configuration could still be in the buffer.
    rc.close();
    QProcess mbsync;
    mbsync.setProcessChannelMode(QProcess::MergedChannels);
    const double childCpuBefore = ProcessCpuSeconds(true);
    const auto start = Clock::now();
    mbsync.start(QStringLiteral("mbsync"),
                 {QStringLiteral("-q"), QStringLiteral("-c"), config, QStringLiteral("bench")});
    // Waits up to 20 minutes. The wait also comes before the second reading of processor time,
    // because a child's usage is added to its parent's account only once it has ended and been
    // waited for.
    if (!mbsync.waitForFinished(1200000) || mbsync.exitCode() != 0) {
        std::fprintf(stderr, "mbsync failed: %s\n", mbsync.readAll().constData());
        return false;
    }
    seconds = Seconds(start);
    if (cpuSeconds)
        *cpuSeconds = ProcessCpuSeconds(true) - childCpuBefore;
    int fetched = 0;
    qint64 bytes = 0;
    // A maildir keeps one file for each message. Hidden files are not listed without QDir::Hidden,
    // which keeps mbsync's own state files out of the count and the sum.
    QDirIterator it(work + QStringLiteral("/mail/INBOX"), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++fetched;
        bytes += it.fileInfo().size();
    }
    QDir(work).removeRecursively();
    // mbsync stores LF line ends and adds an "X-TUID: <12 characters>" line
    // of 21 bytes to each message.
    const qint64 expected = setup.serverBytesWithLf + 21ll * setup.count;
    // With 20000 messages the added lines come to 420000 bytes. A wrong number of messages fails
    // the run; a difference in bytes alone is reported and the time still counts.
    if (fetched != setup.count || bytes != expected) {
        std::fprintf(stderr, "mbsync fetched %d messages (%lld bytes) of %d (%lld bytes)\n", fetched,
                     static_cast<long long>(bytes), setup.count, static_cast<long long>(expected));
        if (fetched != setup.count)
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    // Private folders before anything reads them.
    if (argc > 1 && std::strcmp(argv[1], "--crash-child") == 0) {
#ifdef TAVMORA_BENCH_BATCH
        // The child branches off before the private folders are made: it has to work in the
        // environment its parent gave it, where the cache under test is.
        QCoreApplication app(argc, argv);
        return RunCrashChild(app.arguments().mid(2));
#else
        return 1;
#endif
    }
    // Declared before the server and the scanner, so it is destroyed after them, and the folder
    // goes away when nothing runs in it any more. With --keep it stays.
    QTemporaryDir root(QDir::tempPath() + QStringLiteral("/tavmora-imap-benchmark-XXXXXX"));
    bool keep = false;
    bool quick = false;
    bool withClamd = false;
    bool batchOnly = false;
    bool large = false;
    std::vector<int> numbers;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--keep") == 0)
            keep = true;
        else if (std::strcmp(argv[i], "--quick") == 0)
            quick = true;
        else if (std::strcmp(argv[i], "--clamd") == 0)
            withClamd = true;
        else if (std::strcmp(argv[i], "--batch-only") == 0)
            batchOnly = true;
        else if (std::strcmp(argv[i], "--large") == 0)
            large = true;
        else
            numbers.push_back(std::atoi(argv[i]));
    }
    root.setAutoRemove(!keep);
    for (const char* sub : {"config", "cache", "home", "runtime"})
        QDir(root.path()).mkpath(QString::fromLatin1(sub));
    SetEnv("XDG_CONFIG_HOME", root.path() + QStringLiteral("/config"));
    SetEnv("XDG_CACHE_HOME", root.path() + QStringLiteral("/cache"));
    SetEnv("XDG_RUNTIME_DIR", root.path() + QStringLiteral("/runtime"));
    SetEnv("HOME", root.path() + QStringLiteral("/home"));
    // A starting value only: FreshCache points this and XDG_DATA_HOME to a new folder before each
    // receive.
    SetEnv("LOCALAPPDATA", root.path() + QStringLiteral("/localappdata"));
    SetEnv("XDG_DATA_HOME", root.path() + QStringLiteral("/data"));
    // The engines are off: the figures must not depend on what is installed.
    SetEnv("TAVMORA_CLAMSCAN", root.path() + QStringLiteral("/no-clamscan"));
    SetEnv("TAVMORA_FRESHCLAM", root.path() + QStringLiteral("/no-freshclam"));
    SetEnv("TAVMORA_CLAMD_SOCKET", root.path() + QStringLiteral("/no-clamd.socket"));
    SetEnv("TAVMORA_YARA", root.path() + QStringLiteral("/no-yara"));
    SetEnv("TAVMORA_YARAC", root.path() + QStringLiteral("/no-yarac"));

    QCoreApplication app(argc, argv);
    // Line buffering shows each line as it is printed, even into a pipe or file, and keeps it in
    // order with the messages on stderr.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // The first two arguments that are not options are the message count and the repeats. Zero or
    // less means the default: "0 5" runs 20000 messages five times.
    const int count = !numbers.empty() && numbers[0] > 0 ? numbers[0] : 20000;
    const int repeats = numbers.size() > 1 && numbers[1] > 0 ? numbers[1] : 3;
    std::printf("Working in %s; %d messages, %d repeats, %d cores.\n", qPrintable(root.path()), count, repeats,
                QThread::idealThreadCount());

    DovecotFixture dovecot;
    QString startError;
    if (!dovecot.Start(startError)) {
        std::fprintf(stderr, "%s\n", qPrintable(startError));
        return 1;
    }
    Setup setup;
    setup.dovecot = &dovecot;
    setup.root = root.path();
    setup.count = count;
    setup.services.trustedCaFile = dovecot.CaFile();
    setup.user = dovecot.AddUser();
    setup.settings.host = dovecot.Host();
    setup.settings.port = static_cast<std::uint16_t>(dovecot.ImapsPort());
    setup.settings.useSsl = true;
    setup.settings.userName = setup.user.name;

    // A fixed seed, so that --large builds the same mailbox in each run and two runs can be
    // compared. The everyday corpus is asked by message number and does not use this generator.
    QRandomGenerator random(20240101);
    const bench::CRealisticMailCorpus corpus;
    std::vector<qsizetype> sizes;
    auto start = Clock::now();
    for (int i = 1; i <= count; ++i) {
        QByteArray message = large ? MakeMessage(i, random) : corpus.Message(i);
        sizes.push_back(message.size());
        setup.serverBytes += message.size();
        // A maildir loses one byte for each CRLF that becomes LF.
        setup.serverBytesWithLf += message.size() - message.count("\r\n");
        if (!dovecot.Deliver(setup.user, "INBOX", message)) {
            std::fprintf(stderr, "Delivery failed.\n");
            return 1;
        }
    }
    double medianSize = 0, meanSize = 0;
    bench::CorpusSizes(sizes, medianSize, meanSize);
    std::printf("Filled the mailbox with %d %s messages (%.1f MB; median %.1f KB, mean %.1f KB) in %.1f s.\n", count,
                large ? "large" : "everyday", setup.serverBytes / 1048576.0, medianSize / 1024, meanSize / 1024,
                Seconds(start));
    {
        // The first SELECT makes Dovecot index the new maildir; the first
        // fetch reads the files into the page cache. Neither is timed.
        double seconds = 0;
        qint64 bytes = 0;
        // Comparing the bytes also checks the mailbox itself: a lost or altered delivery stops the
        // program here, before a figure is taken from it.
        if (!RawFetch(setup, "(UID BODY.PEEK[])", seconds, bytes) || bytes != setup.serverBytes) {
            std::fprintf(stderr, "The warm-up fetch failed (%lld of %lld bytes).\n", static_cast<long long>(bytes),
                         static_cast<long long>(setup.serverBytes));
            return 1;
        }
    }

    // Stays null without --clamd; the repeats test the pointer, not the option, before the extra
    // receive.
    std::unique_ptr<CClamdFixture> clamd;
    if (withClamd) {
        // The EICAR test text's MD5 signature: loads in milliseconds, and
        // every attachment is still streamed to the daemon and scanned.
        const QString database = root.path() + QStringLiteral("/clamd-database");
        QDir().mkpath(database);
        // Joined at run time from two literals, so that the source does not hold the whole test
        // text, which virus scanners would report.
        const QByteArray eicar =
            QByteArray("X5O!P%@AP[4\\PZX54(P^)7CC)7}$") + QByteArray("EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*");
        QFile signatures(database + QStringLiteral("/bench.hdb"));
        if (!signatures.open(QIODevice::WriteOnly))
            return 1;
        // The format of a .hdb line is hash, file size and name, separated by colons. ClamAV needs
        // the size to match as well, so it is taken from the same bytes that are hashed. The file
        // is closed before the daemon starts and loads it.
        signatures.write(QCryptographicHash::hash(eicar, QCryptographicHash::Md5).toHex() + ":"
                         + QByteArray::number(eicar.size()) + ":Tavmora.Bench.Eicar\n");
        signatures.close();
        clamd =
            std::make_unique<CClamdFixture>(database, QStringLiteral("25M"), root.path() + QStringLiteral("/clamd"));
        QString clamdError;
        if (!clamd->Start(clamdError)) {
            std::fprintf(stderr, "%s\n", qPrintable(clamdError));
            return 1;
        }
    }

    Figures f;
    bool allStored = true;
    for (int r = 0; r < repeats; ++r) {
        double rawHeaders = 0, rawBodies = 0, sync = 0, calls = 0, batch = 0, mbsyncNo = 0, mbsyncYes = 0;
        double writerCpu = 0;
        double batchCpu = 0;
        double mbsyncCpu = 0;
        qint64 bytes = 0;
        if (batchOnly) {
#ifdef TAVMORA_BENCH_BATCH
            double processCpu = 0;
            // The receive stands before "&& allStored", here and below, so a failed repeat does
            // not keep later ones from running, and one failure still decides the exit code.
            allStored = ReceiveInBatches(setup, batch, writerCpu, &processCpu) && allStored;
            std::printf("Repeat %d: receive batch %.2f s, writer processor time %.2f s, all threads %.2f s\n", r + 1,
                        batch, writerCpu, processCpu);
            f.Add("receive, batches, processor time of all threads (s)", processCpu);
            f.Add("receive, batches (s)", batch);
            f.Add("receive, batches, writer processor time (s)", writerCpu);
            f.Add("receive batches, messages/s", count / batch);
            if (clamd) {
                double scanned = 0;
                // The socket is named for this one receive and then set back to a path that does
                // not exist, so the next repeat again runs without a scan.
                SetEnv("TAVMORA_CLAMD_SOCKET", clamd->SocketPath());
                // This overwrites writerCpu, which does no harm because the value of the plain
                // batch receive was added above.
                allStored = ReceiveInBatches(setup, scanned, writerCpu) && allStored;
                SetEnv("TAVMORA_CLAMD_SOCKET", root.path() + QStringLiteral("/no-clamd.socket"));
                std::printf("Repeat %d: receive batch with ClamAV through clamd %.2f s\n", r + 1, scanned);
                f.Add("receive, batches, ClamAV through clamd (s)", scanned);
                f.Add("receive batches with clamd, messages/s", count / scanned);
            }
#endif
            continue;
        }
        // The runs go from left to right and the first failure ends the program with exit code 1,
        // as there is nothing to compare then. Both raw fetches write to bytes; the comparison
        // sees that of the bodies.
        if (!RawFetch(setup, "(UID FLAGS RFC822.SIZE BODY.PEEK[HEADER])", rawHeaders, bytes)
            || !RawFetch(setup, "(UID BODY.PEEK[])", rawBodies, bytes) || bytes != setup.serverBytes
            || !HeaderSync(setup, sync) || !Mbsync(setup, false, mbsyncNo, &mbsyncCpu)
            || (!quick && !Mbsync(setup, true, mbsyncYes)))
            return 1;
#ifdef TAVMORA_BENCH_BATCH
        allStored = ReceiveInBatches(setup, batch, writerCpu, &batchCpu) && allStored;
        f.Add("receive, batches, processor time of all threads (s)", batchCpu);
#else
        // A time this long makes the rate against mbsync practically zero, so the closing test
        // cannot pass without a measured batch receive.
        batch = 1e9; // this build has no batch receive
#endif
        if (!quick)
            allStored = ReceiveWithCalls(setup, calls) && allStored;
#ifdef TAVMORA_BENCH_BATCH
        if (clamd) {
            double scanned = 0;
            SetEnv("TAVMORA_CLAMD_SOCKET", clamd->SocketPath());
            // Separate from writerCpu, which still holds the value of the plain batch receive and
            // is added to the figures only after this block.
            double scannedCpu = 0;
            allStored = ReceiveInBatches(setup, scanned, scannedCpu) && allStored;
            SetEnv("TAVMORA_CLAMD_SOCKET", root.path() + QStringLiteral("/no-clamd.socket"));
            std::printf("Repeat %d: receive batch with ClamAV through clamd %.2f s\n", r + 1, scanned);
            f.Add("receive, batches, ClamAV through clamd (s)", scanned);
            f.Add("receive batches with clamd, messages/s", count / scanned);
        }
#endif
        f.Add("receive, batches, writer processor time (s)", writerCpu);
        std::printf("Repeat %d: raw headers %.2f s, raw bodies %.2f s, header sync %.2f s, receive calls %.2f s, "
                    "receive batch %.2f s (processor %.2f s), mbsync %.2f s (FSync yes %.2f s); load %s\n",
                    r + 1, rawHeaders, rawBodies, sync, calls, batch, batchCpu, mbsyncNo, mbsyncYes,
                    LoadAverageText().constData());
        f.Add("raw header fetch (s)", rawHeaders);
        f.Add("raw body fetch (s)", rawBodies);
        f.Add("header sync (s)", sync);
        // Without these tests a quick run would add the zeros its skipped runs left behind, and
        // the rate of the single calls would divide by zero.
        if (!quick)
            f.Add("receive, one call per message (s)", calls);
        f.Add("receive, batches (s)", batch);
        f.Add("mbsync, FSync no (s)", mbsyncNo);
        f.Add("mbsync, FSync no, processor time (s)", mbsyncCpu);
        f.Add("processor time: receive batches / mbsync FSync no", batchCpu / mbsyncCpu);
        if (!quick)
            f.Add("mbsync, FSync yes (s)", mbsyncYes);
        f.Add("receive batches, messages/s", count / batch);
        f.Add("mbsync FSync no, messages/s", count / mbsyncNo);
        f.Add("header sync / raw header fetch", sync / rawHeaders);
        // A ratio of times, so higher means slower. The rates below turn the division round:
        // mbsync at 15 s and the batch receive at 10 s give 1.5, and above 1 the batch receive is
        // the faster.
        f.Add("receive batches / raw body fetch (time)", batch / rawBodies);
        f.Add("rate: receive batches / mbsync FSync no", mbsyncNo / batch);
        if (!quick)
            f.Add("rate: receive batches / mbsync FSync yes", mbsyncYes / batch);
        if (!quick)
            f.Add("rate: receive calls / mbsync FSync no", mbsyncNo / calls);
        if (!quick)
            f.Add("rate: receive batches / receive calls", calls / batch);
    }
#ifdef TAVMORA_BENCH_BATCH
    // Runs once after the last repeat, so the kill and the second receive do not disturb a timed
    // run. It needs argv[0] to start this program again as the child.
    const bool survived = batchOnly || CrashCheck(setup, argv[0]);
#else
    const bool survived = true;
#endif
    dovecot.Stop();

    std::printf("\n%d messages, %.1f MB, %d repeats, load %s, peak resident %.0f MB:\n", count,
                setup.serverBytes / 1048576.0, repeats, LoadAverageText().constData(), PeakResidentMegabytes());
    // The names have to match those given to Add letter for letter: Print passes over a name it
    // does not find without a word.
    for (const char* name :
         {"raw header fetch (s)", "raw body fetch (s)", "header sync (s)", "receive, one call per message (s)",
          "receive, batches (s)", "receive, batches, writer processor time (s)",
          "receive, batches, processor time of all threads (s)", "receive, batches, ClamAV through clamd (s)",
          "mbsync, FSync no (s)", "mbsync, FSync no, processor time (s)", "mbsync, FSync yes (s)"})
        f.Print(name, "");
    for (const char* name :
         {"receive batches, messages/s", "receive batches with clamd, messages/s", "mbsync FSync no, messages/s"})
        f.Print(name, "");
    for (const char* name : {"header sync / raw header fetch", "receive batches / raw body fetch (time)",
                             "rate: receive batches / mbsync FSync no", "rate: receive batches / mbsync FSync yes",
                             "rate: receive calls / mbsync FSync no", "rate: receive batches / receive calls",
                             "processor time: receive batches / mbsync FSync no"})
        f.Print(name, "");
    if (batchOnly) {
        std::printf("Every receive stored every message: %s.\n", allStored ? "yes" : "NO");
        return allStored ? 0 : 2;
    }
    // The median of the ratios, not the ratio of the medians: the two times in a ratio come from
    // the same repeat, so a load that slowed both largely cancels out. With two repeats at 0.9 and
    // 1.1 the upper one counts and the test passes.
    const bool fast = f.Median("rate: receive batches / mbsync FSync no") >= 1.0;
    std::printf("Every receive stored every message: %s. Batch receive at least mbsync's rate: %s.\n",
                allStored ? "yes" : "NO", fast ? "yes" : "NO");
    // 2 means that the program ran but a condition was not met; 1 is kept for runs that could not
    // be set up or timed. The crash check has printed its own line, so it is not in the sentence
    // above.
    return allStored && fast && survived ? 0 : 2;
}
