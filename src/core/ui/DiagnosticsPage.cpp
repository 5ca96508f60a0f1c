/*
 * Builds a settings page that shows a text report and runs the database check or repair behind it.
 * A button click writes a journal line; the check and repair clicks then go through StartCheck,
 * which locks the buttons and hands the work to a background operation. That operation touches no
 * widget: it posts progress and result records to the page's window handle, and customEvent
 * applies them on the page's own thread. m_running is set before the operation starts and cleared
 * by the finish message or a failed start, so a second run cannot begin meanwhile.
 */
#include "core/ui/DiagnosticsPage.h"

#include "core/DatabaseHealth.h"
#include "core/Diagnostics.h"
#include "core/Journal.h"
#include "core/BackgroundOperation.h"
#include "platform/Prompter.h"

#include <QtGui/QFontDatabase>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <system_error>
#include <vector>

namespace {

// index counts from zero and names the file now being checked; customEvent adds one for display,
// so index 0 with count 3 reads "1 of 3".
struct DatabaseCheckProgress
{
    int index = 0;
    int count = 0;
};

// Travels from the background operation to the page as one record. The results serve twice there:
// first in the report text, then in the repair offers.
struct DatabaseCheckRun
{
    std::vector<DatabaseCheckResult> results;
    CString summary;
};

} // namespace

CDiagnosticsPage::CDiagnosticsPage(const DesktopServices& desktop, QWidget* parent)
    : CPropertyPage(QStringLiteral("Diagnostics"), parent), m_desktop(desktop), m_handle(this)
{
    setObjectName(QStringLiteral("DiagnosticsPage"));
    auto* layout = new QVBoxLayout(this);
    m_reportEdit = new QPlainTextEdit(this);
    m_reportEdit->setObjectName(QStringLiteral("DiagnosticsReport"));
    m_reportEdit->setReadOnly(true);
    m_reportEdit->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_reportEdit->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    layout->addWidget(m_reportEdit, 1);

    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("DatabaseCheckProgress"));
    // Stays hidden until SetRunning(true) shows it for a run.
    m_progress->hide();
    layout->addWidget(m_progress);

    auto* buttons = new QHBoxLayout;
    auto button = [this, buttons](const QString& text, const char* name) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(QString::fromLatin1(name));
        buttons->addWidget(b);
        return b;
    };
    m_refreshButton = button(QStringLiteral("Refresh"), "DiagnosticsRefreshButton");
    m_checkButton = button(QStringLiteral("Check DBs"), "CheckDatabasesButton");
    m_repairButton = button(QStringLiteral("Repair DBs"), "RepairDatabasesButton");
    QPushButton* open = button(QStringLiteral("Open Folder"), "OpenDiagnosticsFolderButton");
    buttons->addStretch(1);
    layout->addLayout(buttons);

    connect(m_refreshButton, &QPushButton::clicked, this, [this]() { OnRefresh(); });
    connect(m_checkButton, &QPushButton::clicked, this, [this]() { OnCheckDatabases(); });
    connect(m_repairButton, &QPushButton::clicked, this, [this]() { OnRepairDatabases(); });
    connect(open, &QPushButton::clicked, this, [this]() { OnOpenDiagnosticsFolder(); });

    // Has to come after the widgets are made, since the report is written into m_reportEdit.
    RefreshDiagnosticsReport();
}

CDiagnosticsPage::~CDiagnosticsPage() = default;

// Keeps two forms of the text: m_report holds it unchanged with its CR LF line ends, while the
// edit box gets plain LF. "a\r\nb" is stored as it is and shown as "a\nb".
void CDiagnosticsPage::SetDiagnosticsReportText(const CString& text)
{
    m_report = text;
    QString shown = text.q();
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    m_reportEdit->setPlainText(shown);
}

// Collects the file list and builds the report on the calling thread; the list serves here for its
// count alone.
void CDiagnosticsPage::RefreshDiagnosticsReport()
{
    std::vector<CString> files;
    FindDatabaseFiles(files);
    SetDiagnosticsReportText(BuildDiagnosticsReport()
                             + CString::Formatted(L"\r\nDatabase files found: %Iu\r\n", files.size()));
}

void CDiagnosticsPage::OnRefresh()
{
    WriteJournal(L"Diagnostics", L"Refresh");
    RefreshDiagnosticsReport();
}

void CDiagnosticsPage::OnCheckDatabases()
{
    WriteJournal(L"Diagnostics", L"Check databases");
    StartCheck(false);
}

void CDiagnosticsPage::OnRepairDatabases()
{
    WriteJournal(L"Diagnostics", L"Repair databases");
    StartCheck(true);
}

void CDiagnosticsPage::OnOpenDiagnosticsFolder()
{
    WriteJournal(L"Diagnostics", L"Open diagnostics folder");
    OpenDiagnosticsFolder(this, m_desktop);
}

// Switches the page between idle and running in one place, so the flag, the three buttons and the
// progress bar cannot disagree. Open Folder stays usable during a run.
void CDiagnosticsPage::SetRunning(bool running)
{
    m_running = running;
    m_refreshButton->setEnabled(!running);
    m_checkButton->setEnabled(!running);
    m_repairButton->setEnabled(!running);
    m_progress->setVisible(running);
    if (running) {
        // A range of 0 to 0 makes QProgressBar show a busy indicator; it lasts until the first
        // progress message brings a real count.
        m_progress->setRange(0, 0);
        m_progress->setFormat(QStringLiteral("Looking for database files..."));
    }
}

// Starts a check, or a repair when asked, and returns without waiting for the answer, which comes
// later as UM_DATABASE_CHECK_FINISHED.
void CDiagnosticsPage::StartCheck(bool repair)
{
    // The disabled buttons stop clicks, but OnCheckDatabases and OnRepairDatabases are public and
    // can be called directly, so the flag decides.
    if (m_running)
        return;
    SetRunning(true);
    // The handle and the timeout are copied so that the operation never reads the page object from
    // its own thread.
    const WindowHandle page = m_handle;
    const int busyTimeoutMs = m_busyTimeoutMs;
    try {
        RunBackgroundOperation(repair ? L"Repair databases" : L"Check databases", [page, repair, busyTimeoutMs]() {
            DatabaseHealthOptions options;
            options.busyTimeoutMs = busyTimeoutMs;
            // The callback refers to the operation's own copy of the handle, which lives as long
            // as the function around it. The counts are narrowed to int for the progress bar.
            options.progress = [&page](std::size_t index, std::size_t count, const CString&) {
                auto report = std::make_unique<DatabaseCheckProgress>();
                report->index = static_cast<int>(index);
                report->count = static_cast<int>(count);
                page.Post(UM_DATABASE_CHECK_PROGRESS, std::move(report));
            };
            auto run = std::make_unique<DatabaseCheckRun>();
            // The page waits for this answer: a failure still ends the run.
            try {
                if (repair)
                    RepairAndOptimizeDatabases(run->results, run->summary, options);
                else
                    CheckDatabases(run->results, run->summary, options);
            } catch (const std::exception& e) {
                // Results gathered before the exception stay in run and are still reported, with
                // this text as their summary.
                run->summary = CString::Formatted(L"The database check failed: %S", e.what());
            } catch (...) {
                run->summary = L"The database check failed.";
            }
            // Sent after success and failure alike; without it the buttons would stay disabled and
            // the progress bar visible.
            page.Post(UM_DATABASE_CHECK_FINISHED, std::move(run));
        });
    } catch (const std::system_error&) {
        // The standard library throws std::system_error when a thread cannot be started. No finish
        // message will follow then, so the page is unlocked here.
        SetRunning(false);
        SetDiagnosticsReportText(L"The database check could not be started.");
    }
}

// Goes through the results one by one. A refusal or a failed repair moves on to the next file, and
// the report on display is not rebuilt afterwards.
void CDiagnosticsPage::OfferRepairs(const std::vector<DatabaseCheckResult>& results)
{
    for (const DatabaseCheckResult& result : results) {
        CString question;
        DamagedDatabaseRepair repair;
        // The lookup is skipped for a file that is in order; for a damaged one it fills in both
        // the question and the repair to run.
        if (result.ok || !FindDamagedDatabaseRepair(result.path, question, repair))
            continue;
        if (AppMessageBox(question, PromptIcon::Warning, PromptButtons::YesNo, PromptResult::No) != PromptResult::Yes)
            continue;
        CString error;
        if (repair.repair(result.path, error))
            WriteJournal(L"Diagnostics", CString(L"Damaged database set aside: ") + result.path);
        else
            AppMessageBox(error, PromptIcon::Error);
    }
}

void CDiagnosticsPage::customEvent(QEvent* event)
{
    auto* message = dynamic_cast<CPostedMessage*>(event);
    // Events of other kinds, and posted messages without a record, go to the base class, because
    // the code below reads the record without a further test.
    if (!message || !message->HasRecord()) {
        CPropertyPage::customEvent(event);
        return;
    }
    if (message->Message() == UM_DATABASE_CHECK_PROGRESS) {
        const auto* progress = message->Record<DatabaseCheckProgress>();
        // A range with a real count ends the busy indicator. The value counts the files before the
        // current one: index 2 of 5 puts the bar at 2 while the text says file 3 of 5.
        m_progress->setRange(0, progress->count);
        m_progress->setValue(progress->index);
        m_progress->setFormat(
            QStringLiteral("Checking database file %1 of %2...").arg(progress->index + 1).arg(progress->count));
        return;
    }
    if (message->Message() == UM_DATABASE_CHECK_FINISHED) {
        const auto* run = message->Record<DatabaseCheckRun>();
        // Comes before the repair questions, so the page no longer shows a running check while a
        // message box waits for an answer.
        SetRunning(false);
        SetDiagnosticsReportText(BuildDiagnosticsReport() + CString(L"\r\n")
                                 + FormatDatabaseCheckReport(run->results, run->summary));
        OfferRepairs(run->results);
        return;
    }
    CPropertyPage::customEvent(event);
}
