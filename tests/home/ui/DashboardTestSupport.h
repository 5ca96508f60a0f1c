#pragma once

#include "calendar/ui/CalendarPublic.h"
#include "core/FrameJob.h"
#include "core/ui/OrganizerHost.h"
#include "core/ui/TavmoraOrganizerDoc.h"
#include "core/ui/ViewHost.h"
#include "home/ui/DashboardMailReportCtrl.h"
#include "home/ui/DashboardTasksPane.h"
#include "home/ui/ShortcutsView.h"
#include "mail/backend/MailAccount.h"
#include "mail/backend/MessageCache.h"

#include <gtest/gtest.h>

#include <QtWidgets/QLabel>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QVBoxLayout>

#include <memory>
#include <vector>

// A main window for the Home view under test: it shows the document's views
// in a stack, keeps the caption and remembers the modes it was asked to
// show.
class CDashboardTestHost final : public QWidget, public IViewHost, public IOrganizerHost
{
public:
    CDashboardTestHost() : m_stack(new QStackedWidget(this))
    {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(m_stack);
    }

    // IViewHost
    void AddView(COrganizerView* view) override
    {
        view->SetHost(this);
        m_stack->addWidget(view);
    }
    COrganizerView* GetActiveView() const override { return qobject_cast<COrganizerView*>(m_stack->currentWidget()); }
    void SetActiveView(COrganizerView* view) override
    {
        if (m_stack->indexOf(view) < 0)
            AddView(view);
        m_stack->setCurrentWidget(view);
    }
    void SetMessageText(const CString&) override {}

    // IOrganizerHost
    QWidget* GetHostWindow() override { return this; }
    void SetCaptionBarText(const CString& text) override { caption = text; }
    void SetStatusText(const CString& text) override { status = text; }
    CString GetStatusText() const override { return status; }
    CCommandRouter* GetCommandRouter() const override { return router; }
    CRibbonBar* GetRibbonBar() const override { return nullptr; }
    QWidget* GetNavigationPage(int) const override { return nullptr; }
    void SetNavigationPage(int, QWidget* page) override { delete page; }
    void SwitchViewMode(int mode) override { switchedTo.push_back(mode); }
    void DockPane(QDockWidget*, Qt::DockWidgetArea) override {}
    CFrameJobSet& GetFrameJobs() override { return jobs; }

    QStackedWidget* Stack() const { return m_stack; }

    CString caption;
    CString status;
    std::vector<int> switchedTo;
    CFrameJobSet jobs;
    // The main window's command routing, when a test gives one (a child of
    // this window).
    CCommandRouter* router = nullptr;

private:
    QStackedWidget* m_stack;
};

// The document, its host and the Home view made the way the main window
// makes them.
struct DashboardTestWindow
{
    explicit DashboardTestWindow(const MailServices* services = nullptr)
        : document(std::make_unique<CTavmoraOrganizerDoc>()), host(std::make_unique<CDashboardTestHost>())
    {
        view = new CShortcutsView(document.get(), host->Stack());
        if (services)
            view->SetMailServices(*services);
        view->SetPaneId(kViewPaneFirst);
        host->AddView(view);
        host->Stack()->setCurrentWidget(view);
        document->AdoptHomeView(host.get());
        host->resize(1024, 700);
    }
    ~DashboardTestWindow()
    {
        host.reset();
        document.reset();
    }

    // The grids of the current build, by id.
    CMainMailReportCtrl* Grid(int id) const
    {
        for (const QPointer<CMainMailReportCtrl>& grid : view->GetGrids())
            if (grid && grid->GetGridId() == id)
                return grid;
        return nullptr;
    }
    // Every group caption, top to bottom.
    std::vector<CString> Captions() const
    {
        std::vector<CString> captions;
        for (QWidget* group : view->GetPane()->Groups())
            captions.push_back(CString(group->accessibleName()));
        return captions;
    }
    // The text lines of the group with the caption.
    std::vector<CString> Lines(const CString& caption) const
    {
        std::vector<CString> lines;
        for (QWidget* group : view->GetPane()->Groups())
            if (CString(group->accessibleName()) == caption)
                for (CDashboardTextLine* line : group->findChildren<CDashboardTextLine*>())
                    lines.push_back(CString(line->Text()));
        return lines;
    }

    std::unique_ptr<CTavmoraOrganizerDoc> document;
    std::unique_ptr<CDashboardTestHost> host;
    CShortcutsView* view = nullptr;
};

// A calendar view that knows one appointment, for the dashboard's
// appointment rows while the real calendar view is elsewhere.
class CDashboardTestCalendarView final : public COrganizerView, public ICalendarViewEntries
{
public:
    CDashboardTestCalendarView(CTavmoraOrganizerDoc* document, QWidget* parent)
        : COrganizerView(kViewModeCalendar, document, parent)
    {}

    bool OpenAppointmentByEntry(const CString& entryId, const COleDateTime& start, const COleDateTime& finish) override
    {
        opened.push_back({entryId, start, finish});
        return entryId == known;
    }
    void NewAppointmentOnDate(const COleDateTime&) override {}
    void OnNewAppointment() override {}
    int ShowAppointmentsInRange(const COleDateTime&, const COleDateTime&) override { return 0; }
    int ShowAgenda(const COleDateTime&, const COleDateTime&) override { return 0; }

    struct Opened
    {
        CString entryId;
        COleDateTime start;
        COleDateTime finish;
    };
    static inline CString known;
    std::vector<Opened> opened;
};

// A stored POP3 account (no server needed until a command reaches for one).
inline MailAccount SaveDashboardPopAccount(int port = 1)
{
    MailAccount pop;
    pop.displayName = CString(L"Pop");
    pop.emailAddress = CString(L"pop@example.test");
    pop.incomingProtocol = 1;
    pop.incomingServer = CString(L"127.0.0.1");
    pop.incomingPort = port;
    CString error;
    if (!SaveMailAccount(pop, error))
        ADD_FAILURE() << error.ToStdString();
    return pop;
}

// One cached inbox header of the account.
inline void StoreDashboardInboxMessage(int accountId, const wchar_t* uid, const wchar_t* subject,
                                       const wchar_t* sender = L"Dana <dana@example.test>")
{
    ImapMailMessage message;
    message.uid = CString(uid);
    message.sender = CString(sender);
    message.subject = CString(subject);
    message.date = CString(L"Mon, 1 Jan 2024 10:00:00 +0000");
    CString error;
    if (!StoreCachedMessageHeaders(accountId, CString(L"INBOX"), {message}, nullptr, error))
        ADD_FAILURE() << error.ToStdString();
}
