#pragma once

#include "core/ui/OrganizerHost.h"
#include "home/AssistantLocalRules.h"
#include "platform/DesktopServices.h"
#include "platform/PostedMessage.h"

#include <QtCore/QDateTime>
#include <QtCore/QObject>

#include <functional>

class CApplicationDefaults;
class CTavmoraOrganizerDoc;

// Posted by the executor to itself so the calendar is shown only after the
// reply that announces it is on screen.
constexpr int UM_ASSISTANT_DEFERRED_ACTION = WM_APP + 0xFA;

// The commands some actions send to the main window.
constexpr int kAssistantDatabaseBackupCommand = 33228;
constexpr int kAssistantCheckVersionCommand = 33238;

// What the executor reaches besides the main window: the clock, the
// document, the settings and the desktop that opens folders. Empty slots
// are the program's own.
struct AssistantExecutorServices
{
    std::function<QDateTime()> now;
    std::function<CTavmoraOrganizerDoc*()> document;
    CApplicationDefaults* defaults = nullptr;
    DesktopServices desktop;

    QDateTime Now() const { return now ? now() : QDateTime::currentDateTime(); }
    QDate Today() const { return Now().date(); }
    CTavmoraOrganizerDoc* Document() const;
    CApplicationDefaults& Defaults() const;
};

// Runs one action string of the side assistant against the organizer's
// views, the main window and the storage, and says what it did. Actions the
// language model names come as outside text: they may run only the approved
// actions, while opening a password entry or switching to the overview
// stays with the phrase rules that read the user's own question.
class CAssistantActionExecutor final : public QObject, public IAssistantActionRunner
{
    Q_OBJECT

public:
    CAssistantActionExecutor(IOrganizerHost* host, AssistantExecutorServices services, QObject* parent = nullptr);

    void SetHost(IOrganizerHost* host) { m_host = COrganizerHostRef(host); }
    IOrganizerHost* GetHost() const { return m_host.Get(); }
    const AssistantExecutorServices& Services() const { return m_services; }

    // True when the action ran, or could not for want of a main window or a
    // document (the reply says so); false for a name this origin may not run
    // (the reply is untouched).
    bool RunAssistantAction(const CString& action, AssistantActionOrigin origin, CString& reply) override;
    // Shows the appointments of the coming days (1: today) or of the range
    // in the calendar once the event loop is back; false when that cannot be
    // arranged.
    bool DeferShowUpcoming(int days);
    bool DeferShowRange(const COleDateTime& from, const COleDateTime& to) override;
    // The deferred display; failures go to a message box.
    void OnDeferredAction();

protected:
    bool event(QEvent* event) override;

private:
    struct ActionContext;
    using Handler = void (CAssistantActionExecutor::*)(const ActionContext& context, CString& reply);
    struct ActionRow
    {
        const char* name;
        bool needsDocument;
        Handler handler;
    };
    static const ActionRow kActionRows[];

    void SwitchToMode(const ActionContext& context, int mode) const;
    void SendCommand(const ActionContext& context, int id) const;
    bool ShowDeferredAppointments(CString& error);
    void ShowTaskList(const ActionContext& context, bool tasksNotToDos, CString& reply);
    void StartTask(const ActionContext& context, bool isTask, CString& reply);

    void ShowBackupStatus(const ActionContext& context, CString& reply);
    void OpenDatabaseFolder(const ActionContext& context, CString& reply);
    void OpenBackupFolder(const ActionContext& context, CString& reply);
    void RunDatabaseBackup(const ActionContext& context, CString& reply);
    void OpenOptions(const ActionContext& context, CString& reply);
    void CheckVersionUpdate(const ActionContext& context, CString& reply);
    void MigrateDatabases(const ActionContext& context, CString& reply);
    void ComposeEmail(const ActionContext& context, CString& reply);
    void FindMailFrom(const ActionContext& context, CString& reply);
    void ShowMailResults(const ActionContext& context, CString& reply);
    void ShowMailReceived(const ActionContext& context, CString& reply);
    void SelectAllMail(const ActionContext& context, CString& reply);
    void DeselectRecentMail(const ActionContext& context, CString& reply);
    void MoveSelectedMail(const ActionContext& context, CString& reply);
    void CreateFollowUpTasks(const ActionContext& context, CString& reply);
    void OpenPassword(const ActionContext& context, CString& reply);
    void ShowOverview(const ActionContext& context, CString& reply);
    void NewAppointment(const ActionContext& context, CString& reply);
    void ShowUpcomingAppointments(const ActionContext& context, CString& reply);
    void ShowAgenda(const ActionContext& context, CString& reply);
    void ShowTasks(const ActionContext& context, CString& reply);
    void ShowToDos(const ActionContext& context, CString& reply);
    void NewTask(const ActionContext& context, CString& reply);
    void NewToDo(const ActionContext& context, CString& reply);

    COrganizerHostRef m_host;
    AssistantExecutorServices m_services;
    // The deferred calendar display: each deferral overwrites it, the
    // display clears days and the flag.
    int m_deferredDays = 0;
    bool m_deferredExplicitRange = false;
    COleDateTime m_deferredFrom;
    COleDateTime m_deferredTo;
};

// Opens a folder the program keeps, creating it (one level) when missing;
// the reply names the folder. Always true.
bool OpenAssistantFolder(const CString& path, CString& reply, const DesktopServices& desktop);
