#pragma once

#include "mainframe/SendReceiveJob.h"
#include "mail/accounts/SendReceiveRouting.h"
#include "mainframe/SendReceiveSummary.h"
#include "platform/CString.h"
#include "platform/CancelFlag.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtGui/QIcon>

#include <cstdint>
#include <functional>
#include <map>

class CDesktopAlert;
class QTimer;
class CMainFrame;
class CSendReceiveStatusWnd;

// What the main window knows of each account's last send and receive (the
// Account Health report reads it).
struct AccountMailStatus
{
    CString account;
    CString sendStatus;
    CString receiveStatus;
    CString lastError;
    CString lastCheckTime; // "%Y-%m-%d %H:%M:%S", local
    int sendPercent = 0;
    int receivePercent = 0;
};
// Account id to status; user-interface thread only.
std::map<int, AccountMailStatus>& AccountMailStatusMap();
// The last automatic check of each account; user-interface thread only.
MailCheckTicks& LastAutomaticMailChecks();

// The main window's side of send and receive: when a run starts, what its
// progress rows and result change in the window, the status window, the
// new-mail alert and the day's mail error log. Everything runs on the
// user-interface thread; the job reaches it only through posted messages.
class CSendReceiveControl : public QObject
{
    Q_OBJECT

public:
    // services: what every run reaches outside the program.
    explicit CSendReceiveControl(CMainFrame* frame, const MailServices& services = DefaultMailServices());
    ~CSendReceiveControl() override;

    // Starts a run unless offline or busy (then a send-only request waits
    // as one pending run).
    void StartSendReceive(bool interactive, bool fullCheck);
    // The message window queued a message. Queued messages wait out their
    // send delay (the Undo Send period), so a timer starts one more
    // send-only run when the next of them becomes due.
    void QueueOutboxSend();
    // The Send/Receive command.
    void OnSendReceive();

    void OnSendReceiveProgress(const SendReceiveProgress* progress);
    void OnSendReceiveFinished(const SendReceiveResult* result);
    void OnSendReceiveCancel();
    // The window closes: the running job is cancelled (nobody waits for it)
    // and the status window goes.
    void OnFrameClosing();

    void RecordMailError(const CString& summary);
    void ClearMailErrors();
    // The user saw the errors: the button is relabelled, the log kept.
    void ClearMailErrorFlag();
    void UpdateMailStatusButton();
    void SetNewMailOverlay(bool show);
    void ClearNewMailOverlay();
    void ShowNewMailPopup(const SendReceiveResult& result);

    bool IsBusy() const { return m_busy; }
    bool IsPending() const { return m_pending; }
    bool HasNewMailOverlay() const { return m_overlay; }
    const CMailErrorLog& MailErrors() const { return m_errors; }
    const CancelFlag& RunningCancelFlag() const { return m_cancel; }
    CSendReceiveStatusWnd* StatusWindow() const;
    CDesktopAlert* LastAlert() const;
    // Milliseconds until the outbox timer starts its send-only run; -1 when
    // it is not armed.
    int OutboxTimerRemainingMs() const;

    // Seams for tests: how a job is started (default: on its own thread),
    // the tick count of automatic checks, and today's date of the error log.
    std::function<void(const CSendReceiveJob&)> m_startJob;
    std::function<std::uint64_t()> m_tickCount;
    void SetErrorLogClock(CMailErrorLog::Clock today) { m_errors = CMailErrorLog(std::move(today)); }

Q_SIGNALS:
    // A run that sent or checked mail ended while the Mail view is shown.
    void MailFolderReloadRequested();
    // Every finished run: the folder pane's unread counts may have changed.
    void UnreadCountsRefreshRequested();

private:
    void RedrawRibbonBar();
    void SetStatus(const CString& text);
    void ShowStatusWindow(const std::vector<MailAccount>& accounts);
    void NotifyDesktop(const SendReceiveResult& result, const CString& text);
    // Arms the outbox timer for the next queued message that is not yet due
    // (within a day; later ones go with the automatic checks).
    void ArmOutboxTimer();
    void OnOutboxTimer();

    CMainFrame* m_frame;
    MailServices m_services;
    bool m_busy = false;
    bool m_pending = false;
    bool m_overlay = false;
    CancelFlag m_cancel;
    CString m_startText; // what the status bar said when the run started
    QPointer<CSendReceiveStatusWnd> m_statusWnd;
    QPointer<CDesktopAlert> m_alert;
    CMailErrorLog m_errors;
    QIcon m_statusSmallImage; // the Mail Status button's own pictures
    QIcon m_statusLargeImage;
    bool m_statusImagesKept = false;
    QTimer* m_outboxTimer = nullptr;
};
