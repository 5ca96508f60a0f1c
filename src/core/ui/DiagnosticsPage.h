#pragma once

#include "core/DatabaseHealth.h"
#include "platform/CString.h"
#include "platform/DesktopServices.h"
#include "platform/PostedMessage.h"
#include "platform/ui/PropertySheet.h"

#include <vector>

class QPlainTextEdit;
class QProgressBar;
class QPushButton;

// Private messages of the page: a database check reports its progress and
// its end.
constexpr int UM_DATABASE_CHECK_PROGRESS = WM_APP + 0x150;
constexpr int UM_DATABASE_CHECK_FINISHED = WM_APP + 0x151;

// The Diagnostics page of the Options sheet: a report about the program's
// folders and start-up state, and the database check and repair tools. The
// tools run in the background with a progress bar, so a database another
// connection holds locked never freezes the window while the check waits.
class CDiagnosticsPage : public CPropertyPage
{
    Q_OBJECT

public:
    explicit CDiagnosticsPage(const DesktopServices& desktop = DefaultDesktopServices(), QWidget* parent = nullptr);
    ~CDiagnosticsPage() override;

    void OnRefresh();
    void OnCheckDatabases();
    void OnRepairDatabases();
    void OnOpenDiagnosticsFolder();

    void RefreshDiagnosticsReport();
    void SetDiagnosticsReportText(const CString& text);
    // The report as the page holds it (lines end in CR LF).
    const CString& ReportText() const { return m_report; }
    bool IsCheckRunning() const { return m_running; }
    // How long a check waits for a locked file (15 seconds unless a test
    // says otherwise).
    void SetBusyTimeoutMs(int ms) { m_busyTimeoutMs = ms; }

protected:
    void customEvent(QEvent* event) override;

private:
    void StartCheck(bool repair);
    // Asks, for each damaged file an area can repair, whether to do it.
    void OfferRepairs(const std::vector<DatabaseCheckResult>& results);
    void SetRunning(bool running);

    DesktopServices m_desktop;
    WindowHandle m_handle;
    QPlainTextEdit* m_reportEdit = nullptr;
    QPushButton* m_refreshButton = nullptr;
    QPushButton* m_checkButton = nullptr;
    QPushButton* m_repairButton = nullptr;
    QProgressBar* m_progress = nullptr;
    CString m_report;
    bool m_running = false;
    int m_busyTimeoutMs = 15000;
};
