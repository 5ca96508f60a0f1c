/*
 * Puts the window, document, view stack and command routing that the executor needs into one
 * widget. The constructor registers view factories on the document class, then creates the
 * document and its home page; further views are made when the document is asked for them. Services
 * hands the executor a fixed clock, this document and a desktop that only stores URLs. Tests then
 * read the public records of switches, commands, URLs and calendar calls. The factories are static
 * and outlive the object, so the destructor clears them after the views and the document are gone.
 */
#pragma once

#include "calendar/ui/CalendarPublic.h"
#include "core/FrameJob.h"
#include "core/ui/OrganizerHost.h"
#include "core/ui/TavmoraOrganizerDoc.h"
#include "core/ui/ViewHost.h"
#include "home/ui/AssistantActionExecutor.h"
#include "mail/ui/MailPublic.h"
#include "platform/ui/CommandRouting.h"
#include "records/ui/RecordsPublic.h"

#include <QtCore/QPointer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QStackedWidget>

#include <map>
#include <memory>
#include <vector>

// The assistant's tests run against a small organizer of their own: a main
// window that keeps the views of a real document in a stack, records the
// view switches and the commands sent to it, and shows the real Tasks and
// Password Keeper views. The calendar view is a recorder of the entry points
// the assistant calls, or (calendar false) the placeholder the program shows
// until the calendar is in place; the Mail view is the real one or the
// placeholder.

// Wednesday, 10 December 2025, half past nine.
inline QDateTime AssistantTestNow()
{
    // Fixed in the middle of a week and of a day, so "now", "today" and "this week" begin at three
    // different times.
    return QDateTime(QDate(2025, 12, 10), QTime(9, 30));
}

inline QString AssistantTestTime(const COleDateTime& value)
{
    // Seconds are left out, so expected texts compare to the minute.
    return value.ToQDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

// Each recorded call becomes one line of text, such as "new on 2025-07-23 00:00", so a test can
// compare entry point and arguments in one step.
class CAssistantTestCalendarView final : public COrganizerView, public ICalendarViewEntries
{
public:
    CAssistantTestCalendarView(CTavmoraOrganizerDoc* document, QWidget* parent)
        : COrganizerView(kViewModeCalendar, document, parent)
    {}
    bool OpenAppointmentByEntry(const CString&, const COleDateTime&, const COleDateTime&) override { return false; }
    void NewAppointmentOnDate(const COleDateTime& date) override
    {
        calls.push_back(QStringLiteral("new on ") + AssistantTestTime(date));
    }
    void OnNewAppointment() override { calls.push_back(QStringLiteral("new")); }
    int ShowAppointmentsInRange(const COleDateTime& from, const COleDateTime& to) override
    {
        calls.push_back(QStringLiteral("range ") + AssistantTestTime(from) + QStringLiteral(" .. ")
                        + AssistantTestTime(to));
        return rangeResult;
    }
    int ShowAgenda(const COleDateTime& from, const COleDateTime& to) override
    {
        calls.push_back(QStringLiteral("agenda ") + AssistantTestTime(from) + QStringLiteral(" .. ")
                        + AssistantTestTime(to));
        return agendaResult;
    }

    std::vector<QString> calls;
    int rangeResult = 4;
    // Set by a test before an action to choose the count the assistant is told, including a
    // negative one.
    int agendaResult = 3;
};

struct AssistantTestViews
{
    bool mail = false;
    bool calendar = true;
};

class CAssistantTestOrganizer final : public QWidget, public IOrganizerHost, public IViewHost, public ICommandTarget
{
public:
    explicit CAssistantTestOrganizer(AssistantTestViews views = {})
    {
        // An empty factory is set explicitly when a view is not wanted, so the result does not
        // depend on what the static table held before.
        CTavmoraOrganizerDoc::SetViewFactory(
            kViewModeMail, views.mail ? CTavmoraOrganizerDoc::ViewFactory(
                               [](CTavmoraOrganizerDoc* doc, QWidget* parent) { return new CMailView(doc, parent); })
                                      : CTavmoraOrganizerDoc::ViewFactory());
        CTavmoraOrganizerDoc::SetViewFactory(
            kViewModeCalendar, views.calendar
                                   ? CTavmoraOrganizerDoc::ViewFactory([](CTavmoraOrganizerDoc* doc, QWidget* parent) {
                                         return new CAssistantTestCalendarView(doc, parent);
                                     })
                                   : CTavmoraOrganizerDoc::ViewFactory());
        CTavmoraOrganizerDoc::SetViewFactory(
            kViewModeTasks, [](CTavmoraOrganizerDoc* doc, QWidget* parent) { return new CTasksView(doc, parent); });
        CTavmoraOrganizerDoc::SetViewFactory(kViewModePasswordKeeper, [](CTavmoraOrganizerDoc* doc, QWidget* parent) {
            return new CPasswordKeeperView(doc, parent);
        });
        // The handlers only note the id, so a test can see a command arrive without a backup or an
        // update check starting.
        for (int id : {kAssistantDatabaseBackupCommand, kAssistantCheckVersionCommand, 32967})
            m_commands.On(id, [this, id]() { commands.push_back(id); });
        // This window is the router's only target, so a routed command ends in the map filled
        // above.
        router = new CCommandRouter(this, [this]() { return std::vector<const ICommandTarget*>{this}; });
        stack = new QStackedWidget(this);
        resize(1000, 700);
        // No layout manages the stack, so it is given the window's size by hand.
        stack->resize(1000, 700);
        document = std::make_unique<CTavmoraOrganizerDoc>();
        auto* home = new CPlaceholderView(kViewModeHome, document.get(), stack);
        AddView(home);
        SetActiveView(home);
        // By now the home page is in the stack and is what GetActiveView returns.
        document->AdoptHomeView(this);
    }
    ~CAssistantTestOrganizer() override
    {
        // The windows the actions opened; closing one may take another.
        std::vector<QPointer<QWidget>> dialogs;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (qobject_cast<QDialog*>(widget))
                dialogs.emplace_back(widget);
        }
        // Deleting a dialog can destroy another one in the list. Its QPointer is then null, and
        // deleting null does nothing, where a plain pointer would be deleted twice.
        for (const QPointer<QWidget>& dialog : dialogs)
            delete dialog.data();
        // The views go before the document they were made for.
        delete stack;
        stack = nullptr;
        document.reset();
        // Pages handed over through SetNavigationPage are held as plain pointers and are freed
        // here.
        for (const auto& [mode, page] : pages)
            delete page;
        for (int mode = kViewModeMail; mode < kViewModeCount; ++mode)
            CTavmoraOrganizerDoc::SetViewFactory(mode, {});
    }

    // IOrganizerHost
    QWidget* GetHostWindow() override { return this; }
    void SetCaptionBarText(const CString&) override {}
    void SetStatusText(const CString& text) override { status = text; }
    CString GetStatusText() const override { return status; }
    CCommandRouter* GetCommandRouter() const override { return router; }
    CRibbonBar* GetRibbonBar() const override { return nullptr; }
    QWidget* GetNavigationPage(int mode) const override
    {
        // find is used because operator[] would insert an entry for an unknown mode and cannot be
        // called in a const method.
        const auto found = pages.find(mode);
        return found == pages.end() ? nullptr : found->second;
    }
    void SetNavigationPage(int mode, QWidget* page) override { pages[mode] = page; }
    // Records the request and changes nothing else, so tests can tell a switch of the main window
    // from a change of the document's view mode.
    void SwitchViewMode(int mode) override { switchedTo.push_back(mode); }
    void DockPane(QDockWidget*, Qt::DockWidgetArea) override {}
    CFrameJobSet& GetFrameJobs() override { return jobs; }

    // IViewHost
    void AddView(COrganizerView* view) override
    {
        view->SetHost(this);
        stack->addWidget(view);
    }
    // Null when the stack is empty or its current page is not an organizer view.
    COrganizerView* GetActiveView() const override { return qobject_cast<COrganizerView*>(stack->currentWidget()); }
    void SetActiveView(COrganizerView* view) override
    {
        // QStackedWidget can only make a page current that it already holds, so a new view is
        // added first.
        if (stack->indexOf(view) < 0)
            AddView(view);
        stack->setCurrentWidget(view);
    }
    void SetMessageText(const CString&) override {}

    const CCommandMap& GetCommandMap() const override { return m_commands; }

    // Never creates a view. A missing view and a view of another type both give null, which is how
    // tests tell a placeholder from the real one.
    template <typename View> View* ViewOf(int mode) const { return dynamic_cast<View*>(document->GetView(mode)); }

    AssistantExecutorServices Services() const
    {
        AssistantExecutorServices services;
        services.now = []() { return AssistantTestNow(); };
        // The document is captured as a plain pointer, so an executor using these services must
        // not call them after the organizer is gone.
        CTavmoraOrganizerDoc* doc = document.get();
        services.document = [doc]() { return doc; };
        // The list is shared, not copied, so URLs opened through any copy of the services show up
        // in openedUrls.
        services.desktop.openUrl = [opened = openedUrls](const QUrl& url) {
            opened->push_back(url);
            return true;
        };
        return services;
    }

    QStackedWidget* stack = nullptr;
    CCommandRouter* router = nullptr;
    std::unique_ptr<CTavmoraOrganizerDoc> document;
    std::map<int, QWidget*> pages;
    std::vector<int> switchedTo;
    std::vector<int> commands;
    std::shared_ptr<std::vector<QUrl>> openedUrls = std::make_shared<std::vector<QUrl>>();
    CString status;
    CFrameJobSet jobs;

private:
    CCommandMap m_commands;
};

// Finds windows by type among all top-level widgets of the application, shown or not, and in no
// promised order. Windows left over from elsewhere would be counted too, which is why the
// organizer's destructor deletes the dialogs.
template <typename T> std::vector<T*> AssistantTestWindows()
{
    std::vector<T*> windows;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* window = qobject_cast<T*>(widget))
            windows.push_back(window);
    }
    return windows;
}
