/*
 * Runs mail send and receive passes for the main frame, one at a time. StartSendReceive gathers
 * the accounts and the due outbox messages, sets m_busy and hands a job its data and a shared
 * cancel flag; the progress and finished handlers then bring the outcome back to the status
 * window, ribbon, journal and alerts. A non-full run asked for while another is busy is kept in
 * m_pending and started by OnSendReceiveFinished. A single-shot timer, armed again after each
 * firing, wakes the control when the next delayed outbox message is due.
 */
#include "mainframe/ui/SendReceiveControl.h"

#include "core/ApplicationDefaults.h"
#include "core/Journal.h"
#include "core/ui/OrganizerView.h"
#include "core/ui/TavmoraOrganizerDoc.h"
#include "mail/backend/MailQueue.h"
#include "mainframe/ui/MainCommandIds.h"
#include "mainframe/ui/MainFrame.h"
#include "core/ui/RibbonImages.h"
#include "mainframe/ui/SendReceiveStatusWnd.h"
#include "platform/Prompter.h"
#include "platform/ui/CommandRouting.h"
#include "platform/ui/DesktopAlert.h"
#include "platform/ui/RibbonBar.h"

#include <QtCore/QDateTime>
#include <QtCore/QElapsedTimer>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTimer>

#include <algorithm>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QApplication>

// Each pair gives one message number under two names. Changing just one of them stops the build
// here.
static_assert(kSendReceiveFinishedMessage == UM_SEND_RECEIVE_FINISHED);
static_assert(kSendReceiveProgressMessage == UM_SEND_RECEIVE_PROGRESS);

// Keyed by account id and shared by every caller, since a reference is returned.
// OnSendReceiveProgress creates entries on first use; there is no lock around the map.
std::map<int, AccountMailStatus>& AccountMailStatusMap()
{
    static std::map<int, AccountMailStatus> map;
    return map;
}

// Tick of the last automatic check for each account id. It lives only as long as the process, and
// StartSendReceive writes it only for full runs that are not interactive.
MailCheckTicks& LastAutomaticMailChecks()
{
    static MailCheckTicks ticks;
    return ticks;
}

namespace {

std::uint64_t MonotonicTickCount()
{
    // The clock starts at the first call, not at program start: that call returns about 86400000,
    // and one made 5 seconds later about 86405000.
    static QElapsedTimer timer;
    if (!timer.isValid())
        timer.start();
    // Offset so that a first automatic check never looks recent.
    return static_cast<std::uint64_t>(timer.elapsed()) + 24ull * 3600 * 1000;
}

// A string as a GVariant text literal, so gdbus takes it as a string
// whatever it holds.
QString GVariantText(QString text)
{
    // Backslashes must be doubled first. Done later, this step would also double the ones added
    // for quotes and newlines, and a quote in the text would end the literal early. For example,
    // it's becomes 'it\'s'.
    text.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    text.replace(QLatin1Char('\''), QLatin1String("\\'"));
    text.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    return QLatin1Char('\'') + text + QLatin1Char('\'');
}

} // namespace

// No QObject parent is passed on, so the frame does not delete this object through Qt ownership.
// Methods use m_frame without a null check, so it must be valid while they run.
CSendReceiveControl::CSendReceiveControl(CMainFrame* frame, const MailServices& services)
    : QObject(nullptr), m_frame(frame), m_services(services)
{
    setObjectName(QStringLiteral("SendReceiveControl"));
    m_outboxTimer = new QTimer(this);
    // Single shot because ArmOutboxTimer works out a fresh delay from the outbox each time.
    m_outboxTimer->setSingleShot(true);
    // A coarse timer may be off by about 5 percent, which is 3 minutes on a one-hour wait.
    m_outboxTimer->setTimerType(Qt::PreciseTimer);
    connect(m_outboxTimer, &QTimer::timeout, this, &CSendReceiveControl::OnOutboxTimer);
}

CSendReceiveControl::~CSendReceiveControl()
{
    // The job holds the same shared flag, so raising it reaches a run still in progress, and the
    // flag outlives this object if the job does.
    if (m_cancel)
        m_cancel->store(true);
    delete m_statusWnd.data();
}

CSendReceiveStatusWnd* CSendReceiveControl::StatusWindow() const
{
    return m_statusWnd.data();
}

CDesktopAlert* CSendReceiveControl::LastAlert() const
{
    return m_alert.data();
}

void CSendReceiveControl::SetStatus(const CString& text)
{
    m_frame->SetStatusText(text);
}

// Call this after changing m_busy or the button's label and images, so that the repaint and the
// router's idle update see the new state.
void CSendReceiveControl::RedrawRibbonBar()
{
    if (CRibbonBar* ribbon = m_frame->GetRibbonBar())
        ribbon->update();
    if (CCommandRouter* router = m_frame->GetCommandRouter())
        router->RequestIdleUpdate();
}

void CSendReceiveControl::OnSendReceive()
{
    WriteJournal(CString(L"Mail"), CString(L"Send/Receive"));
    StartSendReceive(true, true);
}

// The timer is armed again in both cases, because the new message may be due sooner than the time
// the timer was waiting for.
void CSendReceiveControl::QueueOutboxSend()
{
    if (!m_busy) {
        StartSendReceive(false, false);
    } else {
        m_pending = true;
        SetStatus(CString(L"Message queued; sending when current mail task finishes..."));
    }
    ArmOutboxTimer();
}

// Returns -1 when no wait is running, which keeps that case apart from 0, a wait that has just run
// out.
int CSendReceiveControl::OutboxTimerRemainingMs() const
{
    return m_outboxTimer->isActive() ? m_outboxTimer->remainingTime() : -1;
}

// Replaces whatever wait was set before. A failed load and an outbox with no next time both leave
// the timer stopped, and the error text is not reported.
void CSendReceiveControl::ArmOutboxTimer()
{
    QDateTime next;
    CString error;
    if (!LoadNextOutboxSendTime(next, error) || !next.isValid()) {
        m_outboxTimer->stop();
        return;
    }
    // send_after has whole seconds: the row is due from that second on.
    const qint64 delay = std::max<qint64>(QDateTime::currentDateTimeUtc().msecsTo(next), 0) + 200;
    // A message due in 10 seconds gives a delay of 10200 ms, and an overdue one gives 200. The
    // limit is 86460000 ms, which fits the int cast below; for anything later the timer stays
    // stopped until this method is called again.
    constexpr qint64 kLongestWaitMs = 24ll * 3600 * 1000 + 60000;
    if (delay > kLongestWaitMs) {
        m_outboxTimer->stop();
        return;
    }
    m_outboxTimer->start(static_cast<int>(delay));
}

// In offline mode no run starts, but the timer is still armed for the next message.
void CSendReceiveControl::OnOutboxTimer()
{
    if (!GetApplicationDefaults().m_mailOfflineMode) {
        if (m_busy)
            m_pending = true;
        else
            StartSendReceive(false, false);
    }
    ArmOutboxTimer();
}

// interactive decides whether problems are shown in message boxes and whether the status window
// opens; fullCheck selects the kind of run. m_busy is set only after both loads succeed, so the
// early returns above it need not reset it.
void CSendReceiveControl::StartSendReceive(bool interactive, bool fullCheck)
{
    if (GetApplicationDefaults().m_mailOfflineMode) {
        if (interactive)
            AppMessageBox(CString(L"Tavmora is in Offline Mode. Cached mail remains available, but server send and "
                                  L"receive are paused."),
                          PromptIcon::Information);
        SetStatus(CString(L"Offline Mode \u2014 send and receive paused"));
        return;
    }
    // Three cases while a run is active: a non-full request is remembered for later, an
    // interactive full one brings the open status window forward, and an automatic full one is
    // dropped, as a later check can cover it.
    if (m_busy) {
        if (!fullCheck) {
            m_pending = true;
            SetStatus(CString(L"Message queued; sending when current mail task finishes..."));
        } else if (interactive) {
            if (m_statusWnd) {
                m_statusWnd->show();
                m_statusWnd->raise();
                m_statusWnd->activateWindow();
            }
            SetStatus(CString(L"Send/Receive is already running..."));
        }
        return;
    }

    std::vector<MailAccount> accounts;
    CString error;
    if (!LoadMailAccounts(accounts, error)) {
        if (interactive)
            AppMessageBox(error, PromptIcon::Warning);
        return;
    }
    if (accounts.empty()) {
        if (interactive)
            AppMessageBox(CString(L"No e-mail accounts have been configured."), PromptIcon::Information);
        return;
    }
    std::vector<MailAccount> receive = accounts;
    // Only automatic full checks are narrowed to the accounts that are due, and only they stamp
    // the tick. A check by hand takes every account and does not delay the next automatic one.
    // With no account due the run still goes on, so due outbox messages are handed over.
    if (fullCheck && !interactive) {
        const std::uint64_t now = m_tickCount ? m_tickCount() : MonotonicTickCount();
        receive = SelectAccountsDueForCheck(accounts, now, LastAutomaticMailChecks());
        for (const MailAccount& account : receive)
            LastAutomaticMailChecks()[account.id] = now;
    }
    std::vector<OutboxMessage> due;
    if (!LoadDueOutboxMessages(due, error)) {
        if (interactive)
            AppMessageBox(error, PromptIcon::Warning);
        return;
    }

    m_busy = true;
    // A fresh flag for each run, so a cancel meant for an earlier run cannot stop this one.
    m_cancel = std::make_shared<std::atomic<bool>>(false);
    RedrawRibbonBar();
    // Kept so that OnSendReceiveFinished can tell this run's text from one set by something else
    // since.
    m_startText = SendReceiveStartText(interactive, fullCheck);
    SetStatus(m_startText);
    if (interactive)
        ShowStatusWindow(accounts);

    CSendReceiveJob job;
    job.m_frame = WindowHandle(m_frame);
    // The account list is moved from here on, so ShowStatusWindow has to be called before this
    // point.
    job.m_allAccounts = std::move(accounts);
    job.m_receiveAccounts = std::move(receive);
    job.m_dueMessages = std::move(due);
    job.m_interactive = interactive;
    job.m_fullCheck = fullCheck;
    job.m_cancel = m_cancel;
    job.m_services = m_services;
    // m_startJob, when set, takes the place of the job's own Start; an exception from either is
    // handled the same way.
    try {
        if (m_startJob)
            m_startJob(job);
        else
            job.Start();
    } catch (const std::exception& e) {
        // No thread, no result: the window must not stay busy.
        m_busy = false;
        m_cancel.reset();
        RedrawRibbonBar();
        SetStatus(CString(L"Mail check failed."));
        RecordMailError(CString::FromUtf8(QByteArray(e.what())));
    }
}

void CSendReceiveControl::ShowStatusWindow(const std::vector<MailAccount>& accounts)
{
    // The window is reused between runs. Connecting only when it is created keeps one cancel
    // request from posting several messages.
    if (!m_statusWnd) {
        m_statusWnd = new CSendReceiveStatusWnd(m_frame);
        connect(m_statusWnd.data(), &CSendReceiveStatusWnd::CancelRequested, this,
                [this]() { WindowHandle(m_frame).Post(UM_SEND_RECEIVE_CANCEL); });
    }
    m_statusWnd->StartStatusDialog(accounts);
    m_statusWnd->CenterOn(m_frame);
    m_statusWnd->show();
    m_statusWnd->raise();
    m_statusWnd->update();
}

// The shared map is updated even when no status window is open, as in an automatic run. Send and
// receive keep separate percent and status values, so one does not overwrite the other.
void CSendReceiveControl::OnSendReceiveProgress(const SendReceiveProgress* progress)
{
    if (!progress)
        return;
    if (m_statusWnd)
        m_statusWnd->UpdateStatusRow(*progress);
    AccountMailStatus& status = AccountMailStatusMap()[progress->accountId];
    status.account = progress->account;
    status.lastCheckTime = CString(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    if (progress->kind == kSendReceiveReceive) {
        status.receivePercent = progress->percent;
        status.receiveStatus = progress->status;
    } else {
        status.sendPercent = progress->percent;
        status.sendStatus = progress->status;
    }
    // An empty detail leaves the last error in place, so an error reported early in a run is still
    // there after later steps that report none.
    if (!progress->detail.IsEmpty())
        status.lastError = progress->detail;
}

// m_busy must be cleared before the pending run starts, or StartSendReceive would only queue it
// again. m_pending is copied and cleared first, so a request made during that new run is not lost.
// The restart comes last, so this run's status text cannot replace the new one's.
void CSendReceiveControl::OnSendReceiveFinished(const SendReceiveResult* result)
{
    m_busy = false;
    m_cancel.reset();
    RedrawRibbonBar();
    const bool pending = m_pending;
    m_pending = false;
    if (m_statusWnd)
        m_statusWnd->FinishStatusDialog();
    if (!result) {
        SetStatus(CString(L" "));
        if (pending)
            StartSendReceive(false, false);
        return;
    }

    CTavmoraOrganizerDoc* document = m_frame->GetActiveDocument();
    const bool mailShown = document && document->GetViewMode() == kViewModeMail;
    if (mailShown) {
        const CString text = SendReceiveStatusText(*result);
        SetStatus(text.IsEmpty() ? CString(L" ") : text);
        // A run that checked no mailbox and sent nothing gives the folder view nothing new to
        // load.
        if (result->mailboxesChecked > 0 || result->sent > 0)
            Q_EMIT MailFolderReloadRequested();
    } else if (m_frame->GetStatusText() == m_startText) {
        // The run's own "Checking mail..." must not outlive it.
        SetStatus(CString(L" "));
    }
    Q_EMIT UnreadCountsRefreshRequested();
    if (!result->canceled && result->newMessages > 0) {
        SetNewMailOverlay(true);
        ShowNewMailPopup(*result);
    }
    const CString summary = SendReceiveSummaryText(*result);
    WriteJournal(CString(L"Mail Send/Receive Result"), summary);
    // Failures are recorded even when the run was canceled. A canceled run without failures leaves
    // earlier errors standing, since it did not finish; only a completed run without failures
    // clears them.
    if (result->sendFailures > 0 || result->checkFailures > 0)
        RecordMailError(summary);
    else if (!result->canceled)
        ClearMailErrors();
    if (pending)
        StartSendReceive(false, false);
}

// Only raises the flag. m_busy stays set until the finished handler runs, so requests made in
// between are still treated as arriving during a run.
void CSendReceiveControl::OnSendReceiveCancel()
{
    if (m_cancel)
        m_cancel->exchange(true);
    SetStatus(CString(L"Send/Receive canceled."));
    RedrawRibbonBar();
}

// Deletes the status window while the frame still exists. The guarded pointer then reads null, so
// the destructor's own delete does nothing.
void CSendReceiveControl::OnFrameClosing()
{
    if (m_cancel)
        m_cancel->store(true);
    delete m_statusWnd.data();
}

void CSendReceiveControl::RecordMailError(const CString& summary)
{
    m_errors.Record(summary);
    UpdateMailStatusButton();
}

void CSendReceiveControl::ClearMailErrors()
{
    m_errors.Clear();
    UpdateMailStatusButton();
}

void CSendReceiveControl::ClearMailErrorFlag()
{
    m_errors.ClearErrorFlag();
    UpdateMailStatusButton();
}

void CSendReceiveControl::UpdateMailStatusButton()
{
    CRibbonBar* ribbon = m_frame->GetRibbonBar();
    if (!ribbon)
        return;
    const std::vector<RibbonElement*> elements = ribbon->FindElements(ID_MAIL_STATUS);
    if (elements.empty())
        return;
    // The normal icons are saved once, before the first change. Read later, they could be the
    // error icon, and the button could not return to its usual look.
    if (!m_statusImagesKept) {
        m_statusSmallImage = elements.front()->smallImage;
        m_statusLargeImage = elements.front()->largeImage;
        m_statusImagesKept = true;
    }
    if (m_errors.HasErrors()) {
        const QIcon errorIcon = ThemeIcon("dialog-error", QStringLiteral("!"), QColor(0xC4, 0x2B, 0x1C));
        ribbon->SetElementLabel(ID_MAIL_STATUS, QStringLiteral("Mail Errors"));
        ribbon->SetElementImages(ID_MAIL_STATUS, errorIcon, errorIcon);
    } else {
        ribbon->SetElementLabel(ID_MAIL_STATUS, QStringLiteral("Mail Status"));
        ribbon->SetElementImages(ID_MAIL_STATUS, m_statusSmallImage, m_statusLargeImage);
    }
    RedrawRibbonBar();
}

// Passing false only resets the flag; an attention request already made is not withdrawn.
void CSendReceiveControl::SetNewMailOverlay(bool show)
{
    // The desktop has no taskbar overlay: the window asks for attention
    // instead, which the desktop shows its own way until the user looks.
    if (show)
        QApplication::alert(m_frame);
    m_overlay = show;
}

void CSendReceiveControl::ClearNewMailOverlay()
{
    if (m_overlay)
        SetNewMailOverlay(false);
}

void CSendReceiveControl::ShowNewMailPopup(const SendReceiveResult& result)
{
    if (result.newMessages <= 0)
        return;
    const CString text = NewMailAlertText(result);
    DesktopAlertOptions options;
    options.caption = QStringLiteral("Tavmora Organizer");
    options.text = text.q(); // shown as plain text
    options.linkText = QStringLiteral("Open Mail");
    options.linkCommand = ID_VIEW_MAIL;
    options.icon = ProgramIcon();
    options.autoCloseMs = 6000;
    options.transparency = 220;
    options.smallCaption = true;
    auto* alert = new CDesktopAlert(options);
    alert->setObjectName(QStringLiteral("NewMailAlert"));
    // The alert may still be open when the frame is gone; the guarded pointer turns a click on its
    // link into no action.
    QPointer<CMainFrame> frame(m_frame);
    connect(alert, &CDesktopAlert::LinkActivated, this, [frame](int command) {
        if (frame)
            frame->GetCommandRouter()->Execute(command);
    });
    m_alert = alert;
    alert->ShowAlert();
    NotifyDesktop(result, text);
}

void CSendReceiveControl::NotifyDesktop(const SendReceiveResult& result, const CString& text)
{
    // Besides our own alert, the desktop's notification service shows the
    // news where the session has one. Nothing depends on it: without a
    // session bus or gdbus nothing happens, and a failed call is ignored.
    if (QGuiApplication::platformName() == QLatin1String("offscreen")
        || qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return;
    const QString gdbus = QStandardPaths::findExecutable(QStringLiteral("gdbus"));
    if (gdbus.isEmpty())
        return;
    const QString summary = result.newMessages == 1 ? QStringLiteral("New e-mail")
                                                    : QStringLiteral("%1 new e-mails").arg(result.newMessages);
    // Notification bodies are markup: the mail's own text is escaped.
    QString body = text.q();
    // GVariantText escapes newlines but not carriage returns, so these pairs are reduced first.
    // Markup is escaped before the quoting: <b> becomes &lt;b&gt;, and GVariantText then handles
    // quotes and backslashes.
    body.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    body = body.toHtmlEscaped();
    // The arguments go to gdbus as a list with no shell between, so only GVariant quoting is
    // needed. They follow Notify's order: program name, 0 for a new notification, icon, summary,
    // body, no actions, no hints, and 6000 ms, the same time as our own alert. Detached, so the
    // window does not wait for it.
    QProcess::startDetached(gdbus,
                            {QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"),
                             QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("--object-path"),
                             QStringLiteral("/org/freedesktop/Notifications"), QStringLiteral("--method"),
                             QStringLiteral("org.freedesktop.Notifications.Notify"),
                             GVariantText(QStringLiteral("Tavmora Organizer")), QStringLiteral("0"),
                             GVariantText(QStringLiteral("mail-unread")), GVariantText(summary), GVariantText(body),
                             QStringLiteral("[]"), QStringLiteral("{}"), QStringLiteral("6000")});
}
