// Password store benchmark: a keeper of many entries in many folders. Prints
// the first opening of the file in a process (schema and the scan for plain
// passwords), the list of every entry and the list of one folder as the
// grid reads them (passwords left sealed), and, for comparison, the list of
// every entry with every password decrypted; then the password keeper view:
// the process's first window, a view's first opening, All Passwords, a
// folder and a sort, each with the grid refilled and painted; medians of 20
// runs.
//
//   password_store_benchmark [entry count, default 5000] [folder count, default 40]
//
// Everything lives in a temporary folder.

#include "RecordBenchSupport.h"
#include "platform/Sqlite.h"
#include "records/PasswordStore.h"
#include "records/ui/PasswordKeeperView.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QApplication>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

namespace {

CString FolderName(int folder)
{
    return folder % 4 == 0 ? CString::Formatted(L"Area %d", folder)
                           : CString::Formatted(L"Area %d\\Sub %d", folder - folder % 4, folder);
}

} // namespace

int main(int argc, char** argv)
{
    const int count = argc > 1 ? std::max(100, std::atoi(argv[1])) : 5000;
    const int folders = argc > 2 ? std::max(1, std::atoi(argv[2])) : 40;
    QTemporaryDir temp;
    const QString root = temp.path();
    bench::UseRecordBenchFolders(root);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    // The entries are written by a first process's worth of calls; the file
    // is then closed, so the figures below start from a file on disk.
    {
        CSqliteDatabase db;
        CString error;
        if (!OpenPasswordDatabase(db, error))
            return 1;
        const bool stored = RunInSqliteTransaction(db, error, [&] {
            CSqliteStatement folder =
                db.Prepare("INSERT OR IGNORE INTO password_folders (folder_path) VALUES (?);", error);
            CSqliteStatement entry =
                db.Prepare("INSERT INTO password_entries (folder_path, title, location, user_name, account_id, "
                           "encrypted_password, comments, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, CURRENT_TIMESTAMP);",
                           error);
            for (int f = 0; f < folders; ++f) {
                folder.Reset();
                folder.BindText(1, FolderName(f));
                if (folder.Step(error) != CSqliteStatement::StepResult::Done)
                    return false;
            }
            for (int i = 0; i < count; ++i) {
                CString sealed;
                if (!ProtectPassword(CString::Formatted(L"Pw-%d-secret", i), sealed, error))
                    return false;
                entry.Reset();
                entry.BindText(1, FolderName(i % folders));
                entry.BindText(2, CString::Formatted(L"Site %05d", (i * 7919) % count));
                entry.BindText(3, CString::Formatted(L"https://site%d.example/login", i));
                entry.BindText(4, CString::Formatted(L"user%d", i));
                entry.BindText(5, CString::Formatted(L"%08d", i));
                entry.BindText(6, sealed);
                entry.BindText(7, i % 3 ? CString(L"") : CString(L"Security questions: see the notebook."));
                if (entry.Step(error) != CSqliteStatement::StepResult::Done)
                    return false;
            }
            return true;
        });
        if (!stored) {
            std::fprintf(stderr, "storing failed: %s\n", error.ToStdString().c_str());
            return 1;
        }
    }

    // A new process would open the file for the first time; the store's
    // record of prepared files is per process, so EnsurePasswordSchema
    // stands in for it here, measured once and as the median of 20.
    CString error;
    QElapsedTimer first;
    first.start();
    if (!EnsurePasswordSchema(error))
        return 1;
    const double firstOpen = first.nsecsElapsed() / 1e6;
    const double schema = bench::MedianRecordBenchMs(20, [&] { return EnsurePasswordSchema(error); });
    std::vector<PasswordEntry> entries;
    const double all = bench::MedianRecordBenchMs(
        20, [&] { return LoadPasswordEntries(CString(L""), entries, error, PasswordLoad::LeaveSealed); });
    const std::size_t allCount = entries.size();
    const CString oneFolder = FolderName(5);
    const double folder = bench::MedianRecordBenchMs(
        20, [&] { return LoadPasswordEntries(oneFolder, entries, error, PasswordLoad::LeaveSealed); });
    const std::size_t folderCount = entries.size();
    const double unsealed =
        bench::MedianRecordBenchMs(20, [&] { return LoadPasswordEntries(CString(L""), entries, error); });

    std::printf("Password store, %d entries in %d folders (%lld KiB file):\n", count, folders,
                static_cast<long long>(QFile(GetPasswordDatabasePath().q()).size() / 1024));
    std::printf("  %-48s %8.2f ms\n", "first open (schema + plain-password scan)", firstOpen);
    std::printf("  %-48s %8.2f ms\n", "  the same, median of 20", schema);
    std::printf("  %-48s %8.2f ms  (%zu entries)\n", "All Passwords, sealed (the grid's load)", all, allCount);
    std::printf("  %-48s %8.2f ms  (%zu entries)\n", "one folder, sealed", folder, folderCount);
    std::printf("  %-48s %8.2f ms\n", "All Passwords, every password decrypted", unsealed);

    // The view: made and shown with All Passwords, then a folder, All
    // Passwords again and a header click (each painted). The process's first
    // window also pays Qt's one-time start (fonts, style, the platform),
    // which the organizer pays for its main window before any view opens:
    // the first open is that first view, and the median of 20 views made,
    // shown and painted afresh in the running program.
    QElapsedTimer shown;
    shown.start();
    CPasswordKeeperView view(nullptr);
    view.resize(1280, 800);
    view.OnInitialUpdate();
    view.show();
    app.processEvents();
    const double viewProcessFirst = shown.nsecsElapsed() / 1e6;
    std::vector<double> opens;
    for (int run = 0; run < 20; ++run) {
        QElapsedTimer timer;
        timer.start();
        auto fresh = std::make_unique<CPasswordKeeperView>(nullptr);
        fresh->resize(1280, 800);
        fresh->OnInitialUpdate();
        fresh->show();
        app.processEvents();
        opens.push_back(timer.nsecsElapsed() / 1e6);
        fresh.reset();
        app.processEvents();
    }
    std::sort(opens.begin(), opens.end());
    const double viewFirst = opens[opens.size() / 2];
    const auto painted = [&](const std::function<void()>& change) {
        change();
        app.processEvents();
        return true;
    };
    const double viewFolder =
        bench::MedianRecordBenchMs(20, [&] { return painted([&] { view.SetCurrentFolder(oneFolder); }); });
    const std::size_t viewFolderRows = view.Entries().size();
    const double viewAll =
        bench::MedianRecordBenchMs(20, [&] { return painted([&] { view.SetCurrentFolder(CString(L"")); }); });
    const std::size_t viewAllRows = view.Entries().size();
    int column = 0;
    const double viewSort =
        bench::MedianRecordBenchMs(20, [&] { return painted([&] { view.SortByColumn(column++ % 6); }); });
    std::printf("  %-48s %8.2f ms\n", "view: the process's first window (All Passwords)", viewProcessFirst);
    std::printf("  %-48s %8.2f ms\n", "view: first open (All Passwords), median of 20", viewFirst);
    std::printf("  %-48s %8.2f ms  (%zu rows)\n", "view: All Passwords", viewAll, viewAllRows);
    std::printf("  %-48s %8.2f ms  (%zu rows)\n", "view: one folder", viewFolder, viewFolderRows);
    std::printf("  %-48s %8.2f ms  (%zu rows)\n", "view: sort by a column", viewSort, viewAllRows);
    return 0;
}
