// Fills a private Dovecot mailbox, synchronises its headers and downloads
// full messages through the IMAP layer, then lets mbsync fetch the same
// messages over the same server for comparison.
//
//   imap_benchmark [messages=20000] [downloads=2000]

#include "mail/backend/ImapMessages.h"
#include "mail/backend/ImapSession.h"
#include "platform/imap/ImapClient.h"
#include "support/DovecotFixture.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QRandomGenerator>
#include <QtCore/QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Sizes as mailboxes hold them: mostly short text, some with pictures or
// documents, a few large attachments.
int RealisticSize(QRandomGenerator& random)
{
    const int roll = static_cast<int>(random.bounded(100));
    if (roll < 60)
        return 1500 + static_cast<int>(random.bounded(6500));
    if (roll < 90)
        return 8000 + static_cast<int>(random.bounded(56000));
    if (roll < 99)
        return 64000 + static_cast<int>(random.bounded(192000));
    return 256000 + static_cast<int>(random.bounded(256000));
}

QByteArray MakeMessage(int n, int size, QRandomGenerator& random)
{
    QByteArray head = "From: Sender " + QByteArray::number(n % 97) + " <sender" + QByteArray::number(n % 97)
                      + "@example.test>\r\nTo: bench@example.test\r\nSubject: Benchmark message "
                      + QByteArray::number(n) + "\r\nDate: Mon, 1 Jan 2024 10:00:00 +0000\r\nMessage-ID: <bench"
                      + QByteArray::number(n) + "@example.test>\r\nMIME-Version: 1.0\r\n";
    if (size < 8000)
        return head + "Content-Type: text/plain; charset=utf-8\r\n\r\n" + QByteArray(size, 'a').replace(70, 2, "\r\n");
    QByteArray data(size * 3 / 4, '\0');
    for (qsizetype i = 0; i < data.size(); i += 4) {
        const quint32 v = random.generate();
        std::memcpy(data.data() + i, &v, std::min<qsizetype>(4, data.size() - i));
    }
    QByteArray encoded;
    const QByteArray base64 = data.toBase64();
    for (qsizetype i = 0; i < base64.size(); i += 76)
        encoded += base64.mid(i, 76) + "\r\n";
    return head
           + "Content-Type: multipart/mixed; boundary=XX\r\n\r\n--XX\r\nContent-Type: text/plain\r\n\r\n"
             "See the attachment.\r\n--XX\r\nContent-Type: application/octet-stream\r\n"
             "Content-Disposition: attachment; filename=\"data.bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
           + encoded + "--XX--\r\n";
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20000;
    const int downloads = std::min(count, argc > 2 ? std::max(1, std::atoi(argv[2])) : 2000);

    DovecotFixture dovecot;
    QString error;
    if (!dovecot.Start(error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    MailServices services;
    services.trustedCaFile = dovecot.CaFile();
    const DovecotFixture::User user = dovecot.AddUser();

    QRandomGenerator random(20240101);
    qint64 bytes = 0;
    auto start = Clock::now();
    for (int i = 1; i <= count; ++i) {
        const QByteArray message = MakeMessage(i, RealisticSize(random), random);
        bytes += message.size();
        if (!dovecot.Deliver(user, "INBOX", message)) {
            std::fprintf(stderr, "Delivery failed.\n");
            return 1;
        }
    }
    std::printf("Filled the mailbox with %d messages (%.1f MB) in %.1f s.\n", count, bytes / 1048576.0, Seconds(start));

    ImapConnectionSettings settings;
    settings.host = dovecot.Host();
    settings.port = static_cast<std::uint16_t>(dovecot.ImapsPort());
    settings.useSsl = true;
    settings.userName = user.name;
    CString log;
    // The first SELECT makes Dovecot index the new maildir; not part of either run.
    std::vector<ImapMailFolder> folders;
    ImapListFolders(settings, user.password, folders, log, services);
    {
        const std::unique_ptr<CImapClient> warm = services.CreateImapClient();
        ImapConnectAndLogin(*warm, settings, user.password, log, services);
        warm->Select("INBOX");
        warm->Logout();
    }

    std::size_t headers = 0;
    start = Clock::now();
    if (!ImapSyncFolder(
            settings, user.password, "INBOX",
            [&headers](const ImapMailMessage&, std::size_t, std::size_t) {
                ++headers;
                return true;
            },
            log, "", services)) {
        std::fprintf(stderr, "Synchronisation failed:\n%s\n", qPrintable(log.q()));
        return 1;
    }
    const double syncSeconds = Seconds(start);
    std::printf("Header synchronisation: %zu headers in %.2f s = %.0f messages/s\n", headers, syncSeconds,
                headers / syncSeconds);

    std::vector<CString> wanted;
    for (int uid = count; uid > count - downloads; --uid)
        wanted.push_back(CString::Formatted("%d", uid));
    start = Clock::now();
    int downloaded = 0;
    if (!ImapDownloadMessages(
            settings, user.password, "INBOX", wanted,
            [&downloaded](const CString&, const ImapMailBody&, const std::vector<ImapMailAttachment>&) {
                ++downloaded;
                return true;
            },
            log, services)
        || downloaded != downloads) {
        std::fprintf(stderr, "Download failed (%d of %d):\n%s\n", downloaded, downloads, qPrintable(log.q()));
        return 1;
    }
    const double ourSeconds = Seconds(start);
    const double ourRate = downloads / ourSeconds;
    std::printf("Tavmora full download: %d messages in %.2f s = %.0f messages/s\n", downloads, ourSeconds, ourRate);
    CloseAllImapSessions();

    // mbsync pulls the newest messages of the same mailbox into a maildir of its own.
    QTemporaryDir work;
    const QString config = work.path() + QStringLiteral("/mbsyncrc");
    QFile rc(config);
    rc.open(QIODevice::WriteOnly);
    rc.write(QStringLiteral("FSync no\n\nIMAPAccount bench\nHost localhost\nPort %1\nUser %2\nPass %3\nSSLType IMAPS\n"
                            "CertificateFile %4\nPipelineDepth 50\n\n"
                            "IMAPStore far\nAccount bench\n\n"
                            "MaildirStore near\nPath %5/mail/\nInbox %5/mail/INBOX\n\n"
                            "Channel bench\nFar :far:\nNear :near:\nPatterns INBOX\nCreate Near\nSync Pull\n"
                            "MaxMessages %6\nExpireUnread yes\nExpunge None\nSyncState *\n")
                 .arg(dovecot.ImapsPort())
                 .arg(user.name, user.password, dovecot.CaFile(), work.path())
                 .arg(downloads)
                 .toUtf8());
    rc.close();
    QDir().mkpath(work.path() + QStringLiteral("/mail"));
    QProcess mbsync;
    mbsync.setProcessChannelMode(QProcess::MergedChannels);
    start = Clock::now();
    mbsync.start(QStringLiteral("mbsync"),
                 {QStringLiteral("-q"), QStringLiteral("-c"), config, QStringLiteral("bench")});
    if (!mbsync.waitForFinished(600000) || mbsync.exitCode() != 0) {
        std::fprintf(stderr, "mbsync failed: %s\n", mbsync.readAll().constData());
        return 1;
    }
    const double mbsyncSeconds = Seconds(start);
    int fetched = 0;
    QDirIterator it(work.path() + QStringLiteral("/mail/INBOX"), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++fetched;
    }
    const double mbsyncRate = fetched / mbsyncSeconds;
    std::printf("mbsync full download:  %d messages in %.2f s = %.0f messages/s\n", fetched, mbsyncSeconds, mbsyncRate);
    std::printf("Tavmora / mbsync: %.2f\n", ourRate / mbsyncRate);
    dovecot.Stop();
    return ourRate >= mbsyncRate ? 0 : 2;
}
