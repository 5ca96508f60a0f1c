// The System category's centres: the journal's tail and notifications, the
// task log with its controls, the security engines, the database tools and
// the supporting software; and the Home category's forum link.

#include "mainframe/ui/MainFrame.h"

#include "core/AppFolders.h"
#include "core/ApplicationDefaults.h"
#include "core/BackgroundTaskLog.h"
#include "core/Journal.h"
#include "mainframe/ActivityCentres.h"
#include "mainframe/ui/MainCommandIds.h"
#include "mainframe/ui/SendReceiveControl.h"
#include "mainframe/ui/SupportingSoftwareDialog.h"
#include "platform/Chooser.h"
#include "platform/Prompter.h"

#include <QtGui/QGuiApplication>
#include <QtWebEngineCore/qtwebenginecoreglobal.h>

namespace {

// The values are the item ids that ChooseMenuItem hands back to the switch in OnTaskManager. They
// start at 1, so no item has the id 0, and a result that matches none of them reaches the default
// case and changes nothing.
enum TaskManagerItem {
    kTaskPauseResume = 1,
    kTaskCancelSendReceive = 2,
    kTaskRetrySendReceive = 3,
};

// The wait cursor for work the window waits for.
class CWaitCursor
{
public:
    // Qt keeps override cursors on a stack, so the push here must be matched by exactly one
    // restore. Leaving that to the destructor keeps the pair matched on an early return or an
    // exception too.
    CWaitCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~CWaitCursor() { QGuiApplication::restoreOverrideCursor(); }
    // A copy would restore the cursor a second time for a single push, so copying is ruled out.
    CWaitCursor(const CWaitCursor&) = delete;
    CWaitCursor& operator=(const CWaitCursor&) = delete;
};

} // namespace

// Ties the command ids to the handlers below. Checking and repairing the databases share
// OnDatabaseTool, and the flag passed here is what tells them apart.
void CMainFrame::BuildCentreHandlers()
{
    m_commands.On(ID_SYSTEM_ACTIVITY_CENTER, [this]() { OnActivityCenter(); });
    m_commands.On(ID_SYSTEM_NOTIFICATION_CENTER, [this]() { OnNotificationCenter(); });
    m_commands.On(ID_SYSTEM_CLEAR_COMPLETED, [this]() { OnClearCompletedActivity(); });
    m_commands.On(ID_SYSTEM_TASK_MANAGER, [this]() { OnTaskManager(); });
    m_commands.On(ID_SYSTEM_SECURITY_DASHBOARD, [this]() { OnSecurityDashboard(); });
    m_commands.On(ID_DATABASE_CHECK, [this]() { OnDatabaseTool(false); });
    m_commands.On(ID_DATABASE_REPAIR, [this]() { OnDatabaseTool(true); });
    m_commands.On(ID_HELP_SUPPORTING_SOFTWARE, [this]() { OnSupportingSoftware(); });
    m_commands.On(ID_HELP_FORUM, [this]() { OnHelpForum(); });
}

// The text is built from the journal file each time the command runs, so nothing is kept between
// two openings.
void CMainFrame::OnActivityCenter()
{
    ShowDetailsWindow(this, CString(L"Tavmora Activity Center"), BuildActivityCenterText(GetJournalFilePath()));
}

void CMainFrame::OnNotificationCenter()
{
    ShowDetailsWindow(this, CString(L"Tavmora Notification Center"), BuildNotificationCenterText(GetJournalFilePath()));
}

// Any answer but Yes, a dismissed prompt included, returns before the journal is touched.
void CMainFrame::OnClearCompletedActivity()
{
    if (AppMessageBox(CString(L"Clear completed Activity Center history?"), PromptIcon::Question, PromptButtons::YesNo,
                      PromptResult::Yes)
        != PromptResult::Yes)
        return;
    // The task log is this run's memory and stays as it is.
    ClearCompletedActivity(GetJournalFilePath());
    SetStatusText(CString(L"Completed Activity Center history cleared."));
}

// Shows the task list first and then a menu of actions. The labels and states of the items are
// worked out from the settings and the send/receive control just before the menu opens.
void CMainFrame::OnTaskManager()
{
    ShowDetailsWindow(this, CString(L"Background Task Manager"), FormatBackgroundTaskList());
    CApplicationDefaults& defaults = GetApplicationDefaults();
    MenuChoiceRequest menu;
    menu.owner = this;
    // The first label names what a click will do, not the present state. The third value ties the
    // cancel item to a running job and the retry item to offline mode being off.
    menu.items = {
        {kTaskPauseResume, CString(defaults.m_backgroundMailCheckingEnabled ? L"Pause Automatic Mail Checks"
                                                                            : L"Resume Automatic Mail Checks")},
        {kTaskCancelSendReceive, CString(L"Cancel Active Send/Receive"), m_sendReceive->IsBusy()},
        {kTaskRetrySendReceive, CString(L"Retry Send/Receive"), !defaults.m_mailOfflineMode},
    };
    switch (ChooseMenuItem(menu)) {
    case kTaskPauseResume:
        // The flag is flipped and saved before the timers are rearmed, and the status text reads
        // the new value. With checks on, the menu said Pause, the flag turns false here and the
        // text says paused.
        defaults.m_backgroundMailCheckingEnabled = !defaults.m_backgroundMailCheckingEnabled;
        defaults.Save();
        RearmAutomaticTimers();
        SetStatusText(CString(defaults.m_backgroundMailCheckingEnabled ? L"Automatic mail checks resumed"
                                                                       : L"Automatic mail checks paused"));
        break;
    case kTaskCancelSendReceive:
        // The job stops at its next look at the flag.
        if (const CancelFlag& flag = m_sendReceive->RunningCancelFlag()) {
            // The busy test was made before the menu opened, and the job may have ended since. The
            // flag is therefore tested again before it is set.
            flag->store(true);
            SetStatusText(CString(L"Canceling Send/Receive..."));
        }
        break;
    case kTaskRetrySendReceive:
        StartSendReceive(true, true);
        break;
    default:
        break;
    }
}

void CMainFrame::OnSecurityDashboard()
{
    SecurityDashboardState state;
    {
        // The inner block ends the wait cursor before the dashboard opens, so the user doesn't
        // read it under a busy pointer.
        CWaitCursor wait;
        state = ReadSecurityDashboardState(m_mailServices.engines);
    }
    ShowDetailsWindow(this, CString(L"Tavmora Security Dashboard"), FormatSecurityDashboard(state));
}

// Checking and repairing take the same path, but only a repair asks first. A check starts at once.
void CMainFrame::OnDatabaseTool(bool repair)
{
    if (repair
        && AppMessageBox(CString(L"Repair and optimize all Tavmora databases now?"), PromptIcon::Question,
                         PromptButtons::YesNo, PromptResult::Yes)
               != PromptResult::Yes)
        return;
    // Declared outside the block because the result is needed after the wait cursor has gone, when
    // the message box opens.
    DatabaseToolOutcome outcome;
    {
        CWaitCursor wait;
        outcome = RunDatabaseTool(repair);
    }
    // The status bar keeps the summary after the box is closed. The outcome's allGood flag changes
    // only the icon, not the text.
    SetStatusText(outcome.summary);
    AppMessageBox(outcome.summary, outcome.allGood ? PromptIcon::Information : PromptIcon::Warning);
}

void CMainFrame::OnSupportingSoftware()
{
    WriteJournal(CString(L"Application"), CString(L"Show supporting software"));
    // qWebEngineVersion gives the version of the Qt WebEngine library in use at run time. The
    // dialog lives on the stack, which works because exec returns only when it is closed.
    CSupportingSoftwareDialog dialog(BuildSupportingSoftwareRows(CString(qWebEngineVersion()), m_mailServices.engines),
                                     m_externalLinks, this);
    dialog.exec();
}

void CMainFrame::OnHelpForum()
{
    // An address that fails the IsWebLink test, such as an empty one, makes the command do
    // nothing, without a message. Strict mode makes QUrl reject a malformed address instead of
    // repairing it.
    const CString url = GetSupportForumUrl();
    if (IsWebLink(url))
        OpenExternalUrl(QUrl(url.q(), QUrl::StrictMode), m_externalLinks);
}
