// Receives an INBOX end to end through the send/receive job (sign-in,
// header walk, bodies, MIME decoding, attachment checks with the scanning
// engines off, message cache and full-text index) into a fresh cache, and
// lets mbsync ("FSync no") make a full copy of the same mailbox from the same
// server. The two take turns over three repeats, the one that goes first
// changing each repeat, so a load on the shared machine falls on both.
//
//   send_receive_benchmark [messages=20000] [--large] [--clamscan] [--messages DIR]
//   window_receive_benchmark [messages=20000] [--large]
//
// The mailbox is everyday mail (RealisticMailCorpus.h); --large fills it
// with the older corpus of short texts and large random attachments;
// --messages fills it with the files of DIR, one message each, in the order
// of their names (the stored-bytes check then holds the receive against
// real mail from elsewhere).
//
// --clamscan receives with ClamAV installed but no clamd (messages=200 unless
// given): every tenth message carries one attachment, the others are short
// texts, and the attachment checks scan with clamscan against a generated
// database of a million MD5 signatures.
// The figure beside the receive is its time beyond clamscan's own start (the
// database load), counted once for every clamscan run the receive made.
//
// window_receive_benchmark, built from this file with the widgets, receives
// in the program's main window instead, on the display given (run it under
// Xvfb: xvfb-run -s "-screen 0 1920x1080x24"): from Send/Receive, started as
// its button starts it, until the mail page shows every message of the INBOX.
// Its processor time counts from the button: the window's own start (the web
// views and their first pages) is printed beside it, not counted in it.

#include "mail/backend/ImapSession.h"
#include "mail/backend/MailAccount.h"
#include "mail/backend/MessageCache.h"
#include "mainframe/SendReceiveJob.h"
#include "platform/FreedMemory.h"
#include "platform/Sqlite.h"
#include "platform/imap/ImapClient.h"
#include "support/DovecotFixture.h"

#include "BenchProfile.h"
#include "RealisticMailCorpus.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QRandomGenerator>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#if TAVMORA_WINDOW_BENCHMARK
#include "core/ui/OrganizerView.h"
#include "core/ui/TavmoraOrganizerDoc.h"
#include "mail/view/ui/MailPane.h"
#include "mail/view/ui/MailView.h"
#include "mainframe/ui/MainFrame.h"
#include "mainframe/ui/OrganizerAreas.h"
#include "mainframe/ui/SendReceiveControl.h"

#include <QtCore/QTimer>
#include <QtGui/QWindow>
#include <QtWidgets/QApplication>
#include <QtWidgets/QTreeWidget>
#endif

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from, Clock::time_point to = Clock::now())
{
    return std::chrono::duration<double>(to - from).count();
}

// Sizes as mailboxes hold them: mostly short text, some with pictures or
// documents, a few large attachments. The attachments are random bytes
// named as such: random bytes named like a document fail the checks and
// would all go to quarantine.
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
    if (size < 8000) {
        QByteArray text;
        while (text.size() < size)
            text += "Words of message " + QByteArray::number(n) + " for the index, line "
                    + QByteArray::number(text.size()) + ".\r\n";
        return head + "Content-Type: text/plain; charset=utf-8\r\n\r\n" + text;
    }
    QByteArray data(size * 3 / 4, '\0');
    for (qsizetype i = 0; i < data.size(); i += 4) {
        const quint32 v = random.generate();
        std::memcpy(data.data() + i, &v, static_cast<std::size_t>(std::min<qsizetype>(4, data.size() - i)));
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

// Notes when the job's progress rows arrive, to show where the time goes.
class CProgressClock : public QObject
{
public:
    bool event(QEvent* e) override
    {
        auto* message = dynamic_cast<CPostedMessage*>(e);
        if (!message || message->Message() != kSendReceiveProgressMessage)
            return QObject::event(e);
        const SendReceiveProgress& row = *message->Record<SendReceiveProgress>();
        const auto now = Clock::now();
        if (row.status == CString(L"Checking Inbox"))
            headersStart = now;
        if (row.status == CString(L"Downloading message"))
            headersEnd = now;
        return true;
    }
    Clock::time_point headersStart{};
    Clock::time_point headersEnd{};
};

struct RunFigures
{
    std::vector<double> values;
    void Add(double v) { values.push_back(v); }
    void Print(const char* name) const
    {
        if (values.empty())
            return;
        std::vector<double> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        std::printf("  %-52s min %7.2f  median %7.2f  max %7.2f\n", name, sorted.front(), sorted[sorted.size() / 2],
                    sorted.back());
    }
};

#if TAVMORA_WINDOW_BENCHMARK
// Runs the event loop until done says so; a slow timer wakes it now and then
// in case the last change came with no event of its own.
void RunUntil(QCoreApplication& app, const std::function<bool()>& done)
{
    QTimer wake;
    wake.start(100);
    while (!done())
        app.processEvents(QEventLoop::WaitForMoreEvents);
}

// Send/Receive in the main window as the program starts (on Home), then the
// mail page with the account's INBOX, until the list shows count rows; start
// is when the button's command starts. False when the window could not get
// there. (Showing the INBOX of a new account first would have the page load
// its headers from the server itself, so the receive would find no new mail.)
// The processor time and resident memory the window had when the button was
// pressed come back too: its start is not the receive's.
struct WindowAtStart
{
    double cpu = 0;
    double residentMegabytes = 0;
};

bool ReceiveInWindow(QCoreApplication& app, const MailAccount& account, const MailServices& services, int count,
                     Clock::time_point& start, Clock::time_point& end, WindowAtStart& atStart)
{
    CTavmoraOrganizerDoc document;
    CMainFrame frame(&document, nullptr, services);
    frame.resize(1920, 1080);
    frame.show();
    RunUntil(app, [&] { return frame.windowHandle() && frame.windowHandle()->isExposed(); });
    // The Home page finishes loading before a user reaches for the button.
    bool settled = false;
    QTimer::singleShot(3000, [&settled] { settled = true; });
    RunUntil(app, [&settled] { return settled; });
    CSendReceiveControl* control = frame.GetSendReceiveControl();
    if (control->IsBusy()) {
        std::fprintf(stderr, "A receive started on its own before the benchmark's.\n");
        return false;
    }
    atStart.residentMegabytes = ResidentMegabytes();
    atStart.cpu = ProcessCpuSeconds();
    start = Clock::now();
    control->OnSendReceive();
    if (!control->IsBusy()) {
        std::fprintf(stderr, "Send/Receive did not start.\n");
        return false;
    }
    RunUntil(app, [&] { return !control->IsBusy(); });
    frame.SwitchViewMode(kViewModeMail);
    frame.GetMailPane()->RefreshFolderTree();
    auto* view = dynamic_cast<CMailView*>(document.GetView(kViewModeMail));
    QTreeWidgetItem* inbox = frame.GetMailPane()->Tree()->FindFolderItem(account.id, L"INBOX");
    if (!view || !inbox) {
        std::fprintf(stderr, "The mail page or its INBOX is not there.\n");
        return false;
    }
    frame.GetMailPane()->Tree()->setCurrentItem(inbox);
    RunUntil(app, [&] {
        return view->FolderPath() == CString(L"INBOX") && view->ShownCount() == static_cast<std::size_t>(count)
               && !view->IsReadingCachedRows();
    });
    view->repaint();
    end = Clock::now();
    return true;
}

#endif

// One receive through the send/receive job into a fresh cache; the
// account is stored anew in it. Seconds, or a negative number on failure.
double RunOurReceive(QCoreApplication& app, const QString& folder, const DovecotFixture& dovecot,
                     const DovecotFixture::User& user, const MailServices& services, int count, double& untilWalk,
                     double& headers, double& cpu, double& peakMegabytes, const QString& clamDatabase,
                     QString& cachePath, [[maybe_unused]] bool window)
{
    QDir().mkpath(folder + QStringLiteral("/localappdata"));
    if (!clamDatabase.isEmpty()) {
        const QString engineFolder = folder + QStringLiteral("/localappdata/TavmoraOrganizer/ClamAV/database");
        QDir().mkpath(engineFolder);
        if (!QFile::copy(clamDatabase, engineFolder + QStringLiteral("/bench.hdb")))
            return -1;
    }
    qputenv("LOCALAPPDATA", (folder + QStringLiteral("/localappdata")).toUtf8());
    qputenv("XDG_DATA_HOME", (folder + QStringLiteral("/data")).toUtf8());
    MailAccount account;
    account.displayName = L"Benchmark";
    account.emailAddress = CString(user.name);
    account.incomingServer = CString(dovecot.Host());
    account.incomingPort = dovecot.ImapsPort();
    account.userName = CString(user.name);
    account.password = CString(user.password);
    account.outgoingServer = CString(dovecot.Host());
    CString storeError;
    if (!SaveMailAccount(account, storeError)) {
        std::fprintf(stderr, "%s\n", qPrintable(storeError.q()));
        return -1;
    }
    CloseAllImapSessions();
#if TAVMORA_WINDOW_BENCHMARK
    if (window) {
        CSqliteDatabase::CloseParkedConnections();
        ReturnFreedMemoryToSystem();
        StartPeakResident();
        const double cpuBefore = ProcessCpuSeconds();
        Clock::time_point start, end;
        WindowAtStart atStart;
        if (!ReceiveInWindow(app, account, services, count, start, end, atStart))
            return -1;
        const double cpuNow = ProcessCpuSeconds();
        cpu = cpuNow - atStart.cpu;
        peakMegabytes = PeakResidentSinceStartMegabytes();
        const double seconds = Seconds(start, end);
        CloseAllImapSessions();
        std::printf("  Tavmora window: Send/Receive to %d rows shown in %.2f s; processor %.2f s from the button "
                    "(%.2f s with the window's start), peak resident %.0f MB (%.0f MB with the window shown)\n",
                    count, seconds, cpu, cpuNow - cpuBefore, peakMegabytes, atStart.residentMegabytes);
        cachePath = GetFolderCachePath(account.id, L"INBOX").q();
        untilWalk = headers = 0;
        return seconds;
    }
#endif
    CProgressClock progress;
    CSendReceiveJob job;
    job.m_frame = WindowHandle(&progress);
    job.m_allAccounts = {account};
    job.m_receiveAccounts = {account};
    job.m_interactive = true;
    job.m_services = services;
    SendReceiveResult result;
    std::atomic<bool> done{false};
    // What an earlier repeat left (its cache files still mapped by parked
    // connections, memory its allocator kept) is not this receive's.
    CSqliteDatabase::CloseParkedConnections();
    ReturnFreedMemoryToSystem();
    const double residentBefore = ResidentMegabytes();
    StartPeakResident();
    const double cpuBefore = ProcessCpuSeconds();
    const auto start = Clock::now();
    std::thread runner([&]() {
        result = job.Run();
        done = true;
        // Wakes the loop below, which sleeps until an event comes (a loop
        // with a time limit polls and takes a core from the run it times).
        QCoreApplication::postEvent(&progress, new QEvent(QEvent::User));
    });
    while (!done)
        app.processEvents(QEventLoop::WaitForMoreEvents);
    runner.join();
    const auto end = Clock::now();
    // What the receive left to do in the background (its cache's log copied
    // and cut back) counts toward its processor time.
    CSqliteDatabase::CloseParkedConnections();
    cpu = ProcessCpuSeconds() - cpuBefore;
    peakMegabytes = PeakResidentSinceStartMegabytes();
    app.processEvents();
    const double seconds = Seconds(start, end);
    CloseAllImapSessions();

    std::vector<ImapMailMessage> cached;
    CString cacheError;
    LoadCachedMessages(account.id, L"INBOX", cached, cacheError);
    cachePath = GetFolderCachePath(account.id, L"INBOX").q();
    std::printf("  Tavmora receive: %d new messages, %zu cached, %.2f s = %.0f messages/s (%d checked, %d failed%s%s); "
                "processor %.2f s, peak resident %.0f MB (%.0f MB before)\n",
                result.newMessages, cached.size(), seconds, result.newMessages / seconds, result.mailboxesChecked,
                result.checkFailures, result.firstIssue.IsEmpty() ? "" : ": ",
                qPrintable(result.firstIssue.q().left(200)), cpu, peakMegabytes, residentBefore);
    untilWalk = headers = 0;
    if (progress.headersStart != Clock::time_point{} && progress.headersEnd != Clock::time_point{}) {
        untilWalk = Seconds(start, progress.headersStart);
        headers = Seconds(progress.headersStart, progress.headersEnd);
        std::printf("    until the walk %.2f s, header walk with its sign-in (messages received beside it) %.2f s, the "
                    "rest of the "
                    "bodies, MIME, checks, cache and index %.2f s\n",
                    untilWalk, headers, Seconds(progress.headersEnd, end));
    }
    return cached.size() == static_cast<std::size_t>(count) ? seconds : -1;
}

// mbsync's full copy of the INBOX into a fresh maildir; seconds, or a
// negative number on failure.
double RunMbsync(const QString& mbsyncPath, const DovecotFixture& dovecot, const DovecotFixture::User& user, int count,
                 double& cpu)
{
    QTemporaryDir work;
    const QString config = work.path() + QStringLiteral("/mbsyncrc");
    QFile rc(config);
    if (!rc.open(QIODevice::WriteOnly))
        return -1;
    rc.write(QStringLiteral("FSync no\n\nIMAPAccount bench\nHost localhost\nPort %1\nUser %2\nPass %3\nSSLType IMAPS\n"
                            "CertificateFile %4\nPipelineDepth 50\n\n"
                            "IMAPStore far\nAccount bench\n\n"
                            "MaildirStore near\nPath %5/mail/\nInbox %5/mail/INBOX\n\n"
                            "Channel bench\nFar :far:\nNear :near:\nPatterns INBOX\nCreate Near\nSync Pull\n"
                            "Expunge None\nSyncState *\n")
                 .arg(dovecot.ImapsPort())
                 .arg(user.name, user.password, dovecot.CaFile(), work.path())
                 .toUtf8());
    rc.close();
    QDir().mkpath(work.path() + QStringLiteral("/mail"));
    QProcess mbsync;
    mbsync.setProcessChannelMode(QProcess::MergedChannels);
    const double cpuBefore = ProcessCpuSeconds(true);
    const auto start = Clock::now();
    mbsync.start(mbsyncPath, {QStringLiteral("-q"), QStringLiteral("-c"), config, QStringLiteral("bench")});
    if (!mbsync.waitForFinished(600000) || mbsync.exitCode() != 0) {
        std::fprintf(stderr, "mbsync failed: %s\n", mbsync.readAll().constData());
        return -1;
    }
    const double seconds = Seconds(start);
    cpu = ProcessCpuSeconds(true) - cpuBefore;
    int fetched = 0;
    QDirIterator it(work.path() + QStringLiteral("/mail/INBOX"), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++fetched;
    }
    std::printf("  mbsync full sync: %d messages in %.2f s = %.0f messages/s; processor %.2f s\n", fetched, seconds,
                fetched / seconds, cpu);
    return fetched == count ? seconds : -1;
}

// A ClamAV database of realistic size: a million MD5 signatures of made-up
// files, written once and copied into each run's profile.
bool WriteBenchClamAvDatabase(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QRandomGenerator random(7);
    QByteArray chunk;
    for (int i = 0; i < 1000000; ++i) {
        quint32 digest[4];
        random.fillRange(digest, 4);
        chunk += QByteArray(reinterpret_cast<const char*>(digest), sizeof digest).toHex() + ':'
                 + QByteArray::number(1000 + static_cast<int>(random.bounded(900000))) + ":Tavmora.Bench.Sig"
                 + QByteArray::number(i) + '\n';
        if (chunk.size() > (1 << 20)) {
            file.write(chunk);
            chunk.clear();
        }
    }
    file.write(chunk);
    return file.error() == QFileDevice::NoError;
}

// clamscan's own start with that database: one scan of a one-line file.
double ClamscanStartSeconds(const QString& clamscan, const QString& database, const QString& folder)
{
    QFile probe(folder + QStringLiteral("/probe.txt"));
    if (!probe.open(QIODevice::WriteOnly))
        return -1;
    probe.write("clean\n");
    probe.close();
    QProcess run;
    const auto start = Clock::now();
    run.start(clamscan, {QStringLiteral("--database=") + database, QStringLiteral("--no-summary"), probe.fileName()});
    if (!run.waitForFinished(600000) || run.exitCode() != 0)
        return -1;
    return Seconds(start);
}

} // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    int count = 0;
    bool large = false;
    bool withClamscan = false;
    QStringList messageFiles;
    const bool window = TAVMORA_WINDOW_BENCHMARK;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--large") == 0)
            large = true;
        else if (std::strcmp(argv[i], "--clamscan") == 0)
            withClamscan = true;
        else if (std::strcmp(argv[i], "--messages") == 0 && i + 1 < argc) {
            const QDir folder(QString::fromLocal8Bit(argv[++i]));
            for (const QString& name : folder.entryList(QDir::Files, QDir::Name))
                messageFiles.append(folder.filePath(name));
            if (messageFiles.isEmpty()) {
                std::fprintf(stderr, "%s holds no files.\n", argv[i]);
                return 1;
            }
        } else
            count = std::max(1, std::atoi(argv[i]));
    }
#if TAVMORA_WINDOW_BENCHMARK
    QApplication app(argc, argv);
    RegisterOrganizerAreas();
#else
    QCoreApplication app(argc, argv);
#endif
    if (!messageFiles.isEmpty())
        count = static_cast<int>(messageFiles.size());
    if (count == 0)
        count = withClamscan ? 200 : 20000;
    const int repeats = 3;

    // Private folders for the program's settings and caches; no engines.
    QTemporaryDir home;
    qputenv("LOCALAPPDATA", (home.path() + QStringLiteral("/localappdata")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toUtf8());
    const QString clamscanPath = QStandardPaths::findExecutable(QStringLiteral("clamscan"));
    QString clamDatabase;
    QString clamscanRuns;
    double clamscanStart = 0;
    if (withClamscan) {
        if (clamscanPath.isEmpty()) {
            std::fprintf(stderr, "clamscan is not installed (Debian package clamav).\n");
            return 1;
        }
        clamDatabase = home.path() + QStringLiteral("/bench.hdb");
        const auto written = Clock::now();
        if (!WriteBenchClamAvDatabase(clamDatabase)) {
            std::fprintf(stderr, "The ClamAV database could not be written.\n");
            return 1;
        }
        std::vector<double> starts;
        for (int i = 0; i < 3; ++i)
            starts.push_back(ClamscanStartSeconds(clamscanPath, clamDatabase, home.path()));
        std::sort(starts.begin(), starts.end());
        clamscanStart = starts[1];
        if (starts.front() < 0) {
            std::fprintf(stderr, "clamscan does not run with the generated database.\n");
            return 1;
        }
        std::printf("ClamAV database: 1,000,000 generated MD5 signatures, written in %.1f s; clamscan's own start "
                    "%.2f / %.2f / %.2f s.\n",
                    Seconds(written) - starts[0] - starts[1] - starts[2], starts[0], starts[1], starts[2]);
        // The program runs clamscan through a wrapper that counts the scans.
        clamscanRuns = home.path() + QStringLiteral("/clamscan-runs");
        const QString wrapper = home.path() + QStringLiteral("/clamscan");
        QFile script(wrapper);
        if (!script.open(QIODevice::WriteOnly))
            return 1;
        script.write(QStringLiteral("#!/bin/sh\ncase \"$*\" in *--version*) ;; *) echo run >> '%1' ;; esac\n"
                                    "exec '%2' \"$@\"\n")
                         .arg(clamscanRuns, clamscanPath)
                         .toUtf8());
        script.close();
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("TAVMORA_CLAMSCAN", wrapper.toUtf8());
    } else {
        qputenv("TAVMORA_CLAMSCAN", "/nonexistent/clamscan");
    }
    qputenv("TAVMORA_CLAMD_SOCKET", "/nonexistent/clamd.socket");
    qputenv("TAVMORA_FRESHCLAM", "/nonexistent/freshclam");
    qputenv("TAVMORA_YARA", "/nonexistent/yara");
    QDir().mkpath(home.path() + QStringLiteral("/localappdata"));
    QDir().mkpath(home.path() + QStringLiteral("/config"));

    DovecotFixture dovecot;
    QString error;
    if (!dovecot.Start(error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    qputenv("TAVMORA_CA_FILE", dovecot.CaFile().toUtf8());
    const DovecotFixture::User user = dovecot.AddUser();

    // The messages as delivered, one file each named by the UID the server
    // gives it, for the stored-bytes check after the runs.
    const QString delivered = home.path() + QStringLiteral("/delivered");
    QDir().mkpath(delivered);
    QRandomGenerator random(20240101);
    const bench::CRealisticMailCorpus corpus;
    std::vector<qsizetype> sizes;
    qint64 bytes = 0;
    auto start = Clock::now();
    for (int i = 1; i <= count; ++i) {
        QByteArray message;
        if (!messageFiles.isEmpty()) {
            QFile file(messageFiles[i - 1]);
            if (!file.open(QIODevice::ReadOnly))
                return 1;
            message = file.readAll();
        } else if (withClamscan)
            message = MakeMessage(i, i % 10 == 0 ? 20000 + static_cast<int>(random.bounded(60000)) : 3000, random);
        else
            message = large ? MakeMessage(i, RealisticSize(random), random) : corpus.Message(i);
        bytes += message.size();
        sizes.push_back(message.size());
        QFile copy(delivered + QStringLiteral("/%1.eml").arg(i));
        if (!copy.open(QIODevice::WriteOnly) || copy.write(message) != message.size())
            return 1;
        if (!dovecot.Deliver(user, "INBOX", message)) {
            std::fprintf(stderr, "Delivery failed.\n");
            return 1;
        }
    }
    dovecot.FixOwnership(user);
    double medianSize = 0, meanSize = 0;
    bench::CorpusSizes(sizes, medianSize, meanSize);
    std::printf("Filled the mailbox with %d %s messages (%.1f MB; median %.1f KB, mean %.1f KB) in %.1f s.\n", count,
                !messageFiles.isEmpty() ? "given"
                : withClamscan          ? "short (every tenth with one attachment)"
                : large                 ? "large"
                                        : "everyday",
                bytes / 1048576.0, medianSize / 1024, meanSize / 1024, Seconds(start));

    MailServices services;
    services.trustedCaFile = dovecot.CaFile();
    {
        // The first SELECT makes Dovecot index the new maildir; not part of either run.
        CString log;
        const std::unique_ptr<CImapClient> warm = services.CreateImapClient();
        ImapConnectionSettings settings;
        settings.host = dovecot.Host();
        settings.port = static_cast<std::uint16_t>(dovecot.ImapsPort());
        settings.useSsl = true;
        settings.userName = user.name;
        ImapConnectAndLogin(*warm, settings, user.password, log, services);
        warm->Select("INBOX");
        warm->Logout();
    }

    const QString mbsyncPath = QStandardPaths::findExecutable(QStringLiteral("mbsync"));
    if (mbsyncPath.isEmpty())
        std::printf("mbsync is not installed (Debian package isync); no comparison.\n");
    RunFigures ours, untilWalks, headerWalks, peer, ratio, beyondEngine, ourCpu, peerCpu, cpuRatio, ourPeak;
    QString lastCache;
    bool allStored = true;
    for (int r = 0; r < repeats; ++r) {
        std::printf("Repeat %d (%s first), load %s\n", r + 1, r % 2 == 0 ? "Tavmora" : "mbsync",
                    LoadAverageText().constData());
        double ourSeconds = 0, peerSeconds = 0, untilWalk = 0, headers = 0, cpu = 0, peak = 0, mbsyncCpu = 0;
        // What the run before left to write back goes to the disk first,
        // outside either run's time: it would otherwise land on whichever
        // run comes next (a synced write of the cache waits for it).
        const auto runOurs = [&]() {
            ::sync();
            ourSeconds = RunOurReceive(app, home.path() + QStringLiteral("/run-") + QString::number(r), dovecot, user,
                                       services, count, untilWalk, headers, cpu, peak, clamDatabase, lastCache, window);
        };
        const auto runPeer = [&]() {
            ::sync();
            if (!mbsyncPath.isEmpty())
                peerSeconds = RunMbsync(mbsyncPath, dovecot, user, count, mbsyncCpu);
        };
        if (r % 2 == 0) {
            runOurs();
            runPeer();
        } else {
            runPeer();
            runOurs();
        }
        if (ourSeconds < 0 || peerSeconds < 0) {
            allStored = false;
            continue;
        }
        ours.Add(ourSeconds);
        if (withClamscan) {
            QFile runs(clamscanRuns);
            const int clamscans = runs.open(QIODevice::ReadOnly) ? static_cast<int>(runs.readAll().count('\n')) : 0;
            runs.close();
            QFile::remove(clamscanRuns);
            const double beyond = ourSeconds - clamscans * clamscanStart;
            std::printf("    clamscan ran %d times; the receive beyond the engine's own start: %.2f s\n", clamscans,
                        beyond);
            beyondEngine.Add(beyond);
        }
        untilWalks.Add(untilWalk);
        headerWalks.Add(headers);
        ourCpu.Add(cpu);
        ourPeak.Add(peak);
        if (peerSeconds > 0) {
            peer.Add(peerSeconds);
            ratio.Add(peerSeconds / ourSeconds);
            peerCpu.Add(mbsyncCpu);
            if (mbsyncCpu > 0)
                cpuRatio.Add(cpu / mbsyncCpu);
        }
    }
    std::printf("\n%d messages, %d repeats, load %s:\n", count, repeats, LoadAverageText().constData());
    ours.Print(window ? "Tavmora window, Send/Receive to every row shown (s)"
                      : "Tavmora Send/Receive, fresh cache (s)");
    untilWalks.Print("  of which the time until the walk starts (s)");
    headerWalks.Print("  of which the header walk with its sign-in (messages received beside it) (s)");
    beyondEngine.Print("  beyond clamscan's own start (s)");
    ourCpu.Print("  processor time (s)");
    ourPeak.Print("  peak resident memory during the receive (MB)");
    peer.Print("mbsync, FSync no (s)");
    peerCpu.Print("  processor time (s)");
    ratio.Print("rate: Tavmora / mbsync (mbsync's time / ours)");
    cpuRatio.Print("processor time: Tavmora / mbsync");
    dovecot.Stop();

    // The last run's cache against Python's own decoding of what was delivered.
    if (!lastCache.isEmpty()) {
        QProcess check;
        check.setProcessChannelMode(QProcess::ForwardedChannels);
        check.start(QStringLiteral("python3"),
                    {QStringLiteral(TAVMORA_BENCH_DIR "/stored_bytes_check.py"), lastCache, delivered});
        if (!check.waitForFinished(600000) || check.exitCode() != 0)
            allStored = false;
    }
    return allStored ? 0 : 1;
}
