// Home page benchmark: one rebuild of the Home view as the main window's
// activation triggers it, over 100,000 cached inbox messages (the corpus the
// cache benchmark generates), 10,000 tasks and 2,000 appointments; the
// median of 20 rebuilds. The peer in the same run is notmuch listing the 80
// newest messages of the same corpus ("notmuch search
// --sort=newest-first --limit=80"), as a separate process each time.
//
// Usage: dashboard_benchmark [--no-peer] [--dir FOLDER] [messages]
// --dir keeps the generated data (and notmuch's index) for the next run.

#include "BenchCorpus.h"
#include "BenchProfile.h"
#include "RecordBenchSupport.h"

#include "calendar/CalendarDatabase.h"
#include "home/DashboardContent.h"
#include "home/DashboardFolders.h"
#include "home/ui/ShortcutsView.h"
#include "mail/backend/MailAccount.h"
#include "mail/backend/MessageCache.h"
#include "platform/Sqlite.h"
#include "records/TaskStore.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QApplication>

#include <cstdio>
#include <string>

namespace {

using namespace bench;

// Inserts the tasks through one prepared statement in a single transaction, so SQLite does not
// commit row by row. It returns false if the database cannot be opened or an insert does not
// finish.
bool StoreDashboardBenchTasks(int count)
{
    CSqliteDatabase db;
    CString error;
    if (!OpenTaskDatabase(db, error))
        return false;
    return RunInSqliteTransaction(db, error, [&] {
        CSqliteStatement insert = db.Prepare(
            "INSERT INTO tasks (task_type, priority, subject, start_date, due_date, percent_complete, status, "
            "category, body) VALUES (1, 1, ?, NULL, ?, ?, ?, 0, NULL);",
            error);
        for (int i = 0; i < count; ++i) {
            // A stepped statement must be reset before it can take new values; the four binds
            // below then replace all four placeholders.
            insert.Reset();
            insert.BindText(1, CString::FromUtf8("Task " + QByteArray::number(i)));
            // Due dates run through 700 days from 1 January 2024 and then repeat, so task 700 is
            // due on the same day as task 0.
            insert.BindText(2, CString(QDate(2024, 1, 1).addDays(i % 700).toString(Qt::ISODate)));
            // Tasks 0, 4, 8 and so on are stored at 100 percent with status 2, the others at 20
            // percent with status 1. Of 10,000 tasks 7,500 stay below 100 percent, far more than
            // the 50 the rebuild has to show.
            insert.BindInt(3, i % 4 == 0 ? 100 : 20);
            insert.BindInt(4, i % 4 == 0 ? 2 : 1);
            if (insert.Step(error) != CSqliteStatement::StepResult::Done)
                return false;
        }
        return true;
    });
}

bool StoreDashboardBenchAppointments(int count)
{
    std::vector<CalendarEntry> entries;
    const double today = COleDateTime::GetCurrentTime().GetDatePart();
    for (int i = 0; i < count; ++i) {
        CalendarEntry e;
        e.entryId = CString::FromUtf8("bench-" + QByteArray::number(i));
        e.description = CString::FromUtf8("Appointment " + QByteArray::number(i));
        // Starts lie 0.2 days (4.8 hours) apart, five a day, beginning 200 days before the day of
        // storing. With 2,000 entries, number 1000 starts today at midnight and the last one 199.8
        // days ahead. The check for 80 appointments in main depends on this spread.
        e.start = today - 200 + i * 0.2;
        e.finish = e.start + 1.0 / 24.0;
        entries.push_back(e);
    }
    CString error;
    return SaveCalendarEntries(entries, error);
}

// Saves one account and files all headers under its INBOX. The caller may use accountId only after
// a true result, as a failed account save leaves it untouched.
bool StoreDashboardBenchMail(const std::vector<Message>& messages, int& accountId)
{
    MailAccount account;
    account.displayName = CString(L"Bench");
    account.emailAddress = CString(L"bench@example.org");
    account.incomingServer = CString(L"127.0.0.1");
    CString error;
    if (!SaveMailAccount(account, error))
        return false;
    // The id is read after the save, because the headers below are stored under it.
    accountId = account.id;
    std::vector<ImapMailMessage> headers;
    headers.reserve(messages.size());
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const Message& m = messages[i];
        ImapMailMessage h;
        h.uid = CString(m.uid);
        h.sender = CString(m.from);
        h.recipients = CString(m.to);
        h.subject = CString(m.subject);
        h.date = CString(m.date);
        h.size = static_cast<std::uint32_t>(m.body.size() + 400);
        // Messages 0, 3, 6 and so on are unseen, 33,334 of 100,000, which gives the unread count
        // in main something to find.
        h.seen = i % 3 == 0 ? 0 : 1;
        headers.push_back(std::move(h));
    }
    return StoreCachedMessageHeaders(accountId, CString(L"INBOX"), headers, nullptr, error);
}

// Starts a new notmuch process for each run, so the figure includes process start. The index must
// exist before this is called.
double MedianNotmuchMs(int runs)
{
    return MedianRecordBenchMs(runs, []() {
        QProcess search;
        search.start(QStringLiteral("notmuch"), {QStringLiteral("search"), QStringLiteral("--sort=newest-first"),
                                                 QStringLiteral("--limit=80"), QStringLiteral("*")});
        // Waits without a time limit. The wait also fails when the program cannot be started, and
        // that counts as a failed run.
        if (!search.waitForFinished(-1) || search.exitCode() != 0)
            return false;
        // notmuch prints one line per thread here, so 80 line ends show that the limit was filled.
        return search.readAllStandardOutput().count('\n') == 80;
    });
}

} // namespace

int main(int argc, char** argv)
{
    int count = 100000;
    bool peer = true;
    QString kept;
    // An argument that is no option is taken as the message count. The floor of 100 leaves enough
    // messages for the 80 that a rebuild must show.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--no-peer")
            peer = false;
        else if (arg == "--dir" && i + 1 < argc)
            kept = QString::fromLocal8Bit(argv[++i]);
        else
            count = std::max(100, std::atoi(argv[i]));
    }
    QTemporaryDir temp;
    if (!temp.isValid())
        return 1;
    const QString root = kept.isEmpty() ? temp.path() : QDir(kept).absolutePath();
    QDir().mkpath(root);
    // Both calls come before the application object and before the first database is opened, so
    // that the stores below already use these folders.
    UseBenchProfile(temp);
    UseRecordBenchFolders(root);
    QApplication app(argc, argv);

    const QString marker = root + QStringLiteral("/dashboard-stored");
    // The marker is written after all three stores have succeeded, so a fill that broke off
    // halfway is done again. Its existence is what counts; the file stays empty.
    const bool reuse = !kept.isEmpty() && QFile::exists(marker);
    std::printf("Generating %d messages...\n", count);
    Corpus corpus;
    // Generated even when the stored data is reused, because the notmuch index further down takes
    // the messages too.
    const std::vector<Message> messages = GenerateMessages(corpus, count);
    if (!reuse) {
        int accountId = 0;
        if (!StoreDashboardBenchMail(messages, accountId) || !StoreDashboardBenchTasks(10000)
            || !StoreDashboardBenchAppointments(2000)) {
            std::fprintf(stderr, "storing the data failed\n");
            return 1;
        }
        QFile(marker).open(QIODevice::WriteOnly);
    }

    // One view serves all 20 runs, so creating and showing it stays outside the measured time.
    CShortcutsView view(nullptr);
    view.resize(1024, 700);
    view.show();
    const double rebuildMs = MedianRecordBenchMs(20, [&view]() {
        view.RefreshDashboard();
        // The total of 210 items guards the timing: a rebuild that comes up short counts as failed
        // instead of fast.
        return view.GetItems().Items().size() == 50 + 80 + 80;
    });
    std::printf("Home rebuild (%d cached messages, 10000 tasks, 2000 appointments): median of 20 %.1f ms\n", count,
                rebuildMs);
    if (rebuildMs < 0) {
        std::fprintf(stderr, "a rebuild did not show 50 tasks, 80 appointments and 80 messages\n");
        return 1;
    }

    // Where the time goes: the parts of one rebuild on their own.
    std::vector<MailAccount> accounts;
    CString error;
    // Loaded once, outside the timings, so that the unread and newest-message parts below do not
    // include reading the accounts.
    LoadMailAccounts(accounts, error);
    // A part whose check fails does not end the program; its line just prints what the median
    // helper returned.
    const auto part = [](const char* name, const std::function<bool()>& run) {
        std::printf("  %-44s %8.1f ms\n", name, MedianRecordBenchMs(5, run));
    };
    part("tasks (LoadTasks, order, first 50 open)", []() {
        std::vector<TaskRecord> tasks;
        CString e;
        return LoadTasks(tasks, e) && SelectDashboardTasks(tasks, 50).size() == 50;
    });
    part("calendar (LoadCalendarEntries, window)", []() {
        std::vector<CalendarEntry> entries;
        CString e;
        return LoadCalendarEntries(entries, e)
               && !SelectDashboardAppointments(entries, COleDateTime::GetCurrentTime()).empty();
    });
    part("mail accounts (LoadMailAccounts)", []() {
        std::vector<MailAccount> loaded;
        CString e;
        return LoadMailAccounts(loaded, e);
    });
    part("unread count", [&accounts]() { return CountDashboardUnreadMail(accounts) > 0; });
    part("newest 80 messages", [&accounts]() { return LoadNewestDashboardMail(accounts.at(0), 80).size() == 80; });
    part("content without windows", []() {
        // Only the time is set, yet the same 210 items must come out. The gap between this figure
        // and the full rebuild is roughly the view's own share.
        DashboardBuildInputs inputs;
        inputs.now = COleDateTime::GetCurrentTime();
        return BuildDashboardContent(inputs).items.Items().size() == 210;
    });

    if (peer) {
        std::printf("Indexing the corpus with notmuch...\n");
        QElapsedTimer timer;
        timer.start();
        // The old index is kept only if the data was reused and a notmuch configuration is there.
        // A folder first filled with --no-peer has the marker but no configuration, so it is
        // indexed now.
        const QByteArray config = IndexWithNotmuch(root, messages, reuse && QFile::exists(root + "/notmuch-config"));
        if (config.isEmpty()) {
            std::fprintf(stderr, "notmuch is not available\n");
            return 1;
        }
        std::printf("  indexed in %.1f s\n", timer.elapsed() / 1000.0);
        const double notmuchMs = MedianNotmuchMs(20);
        std::printf("notmuch search --sort=newest-first --limit=80: median of 20 %.1f ms\n", notmuchMs);
    }
    // The exit code is 0 below 250 ms and 2 otherwise, while 1 stands for a failed step. notmuch's
    // time has no influence on it.
    return rebuildMs < 250.0 ? 0 : 2;
}
