#pragma once

#include "core/ui/OrganizerView.h"
#include "home/DashboardContent.h"
#include "home/DashboardMailCommands.h"
#include "home/ui/HomePublic.h"
#include "mail/backend/MailServices.h"
#include "platform/ui/CommandRouting.h"

#include <QtCore/QPointer>

#include <functional>
#include <vector>

class CMainMailReportCtrl;
class CMainTasksPane;

// The Home view: one scrolling page with the dashboard's status lines, the
// open tasks, the next 30 days of the calendar and the newest inbox mail of
// every account. It holds no data of its own and is built afresh whenever
// it is shown, whenever the main window becomes active again and after each
// of its actions. Rows open their task, appointment or message; the mail
// grids' menu deletes, moves to spam or back, marks read and flags.
class CShortcutsView final : public COrganizerView, public IDashboardRefresh, public ICommandTarget
{
    Q_OBJECT

public:
    explicit CShortcutsView(CTavmoraOrganizerDoc* document, QWidget* parent = nullptr);
    ~CShortcutsView() override;

    // The servers and the clock the view uses (tests give their own).
    void SetMailServices(const MailServices& services) { m_services = services; }
    void SetClock(std::function<COleDateTime()> clock) { m_clock = std::move(clock); }

    void RefreshDashboard() override;
    // The view came to the front, or its main window became active again.
    void OnActivateView();

    bool OpenDashboardItem(int key);
    bool OpenDashboardMail(int accountId, const CString& folder, const CString& uid);
    bool OnDashboardCommand(CMainMailReportCtrl* grid, int commandId);
    // A command sent to the view: an item key opens its item; the commands
    // of another view go to the main window after the one showing that view.
    // False for a command the view does not take.
    bool OnCommand(int commandId);

    bool DeleteDashboardMails(const std::vector<int>& keys);
    bool MoveDashboardMailsToSpam(const std::vector<int>& keys);
    bool MoveDashboardMailsToInbox(const std::vector<int>& keys);
    bool MarkDashboardMailsRead(const std::vector<int>& keys);
    bool FlagDashboardMails(const std::vector<int>& keys);
    void CollectDashboardGridKeys(CMainMailReportCtrl* grid, std::vector<int>& keys) const;

    // A server command runs in the background until its result arrives.
    bool IsMailCommandRunning() const { return m_commandRunning; }
    const CDashboardItems& GetItems() const { return m_items; }
    const std::vector<QPointer<CMainMailReportCtrl>>& GetGrids() const { return m_grids; }
    CMainTasksPane* GetPane() const { return m_pane; }
    int BuildCount() const { return m_buildCount; }

    const CCommandMap& GetCommandMap() const override { return m_commands; }

Q_SIGNALS:
    // A server command ended (after the page was rebuilt) with the number
    // of messages it handled.
    void MailCommandFinished(int handled);

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void BuildDashboard();
    void AddGridGroup(const CString& caption, int gridKind, int gridId, const std::vector<DashboardGridLine>& lines);
    void AddMailGroup(const DashboardMailGroup& group, int gridId);
    std::vector<DashboardMailTarget> MailTargets(const std::vector<int>& keys) const;
    bool StartServerCommand(DashboardServerCommand command, const std::vector<int>& keys);
    void PassCommandsToMainWindow(std::vector<int> commandIds);
    bool IsDashboardMailCommand(int commandId) const;

    CMainTasksPane* m_pane;
    QPointer<QWidget> m_watchedWindow;
    CDashboardItems m_items;
    std::vector<QPointer<CMainMailReportCtrl>> m_grids;
    MailServices m_services;
    std::function<COleDateTime()> m_clock;
    CCommandMap m_commands;
    bool m_commandRunning = false;
    bool m_building = false;
    int m_buildCount = 0;
};
