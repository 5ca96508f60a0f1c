/*
 * This fixture runs commands by id against a real document and main window, then lets a test read
 * the outcome from the details dialog, the recorded prompts, the status text or the search box.
 * The defaults, account status map, view factory, prompter and chooser are shared beyond a single
 * fixture, so set-up puts them into a known state before a test begins. Send/receive jobs can be
 * collected in a list instead of being started. Two chooser helpers below it let a test step in
 * between menus and put the previous chooser back afterwards.
 */
#pragma once

#include "core/ApplicationDefaults.h"
#include "core/ui/TavmoraOrganizerDoc.h"
#include "mail/backend/MailAccount.h"
#include "mail/view/ui/MailView.h"
#include "mainframe/ui/DetailsMessageDialog.h"
#include "mainframe/ui/MainCommandIds.h"
#include "mainframe/ui/MainFrame.h"
#include "mainframe/ui/SendReceiveControl.h"
#include "platform/ui/CommandRouting.h"
#include "platform/ui/RibbonBar.h"
#include "support/TestEnvironment.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtGui/QGuiApplication>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

// The real main window over the test's own folders, with the prompter and
// the chooser answering its boxes, dialogs and menus.
class ToolsFrameTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CApplicationDefaults& defaults = GetApplicationDefaults();
        defaults.Load();
        // Set after Load, which could otherwise bring back whatever the stored settings hold.
        defaults.m_mailOfflineMode = false;
        defaults.m_backgroundMailCheckingEnabled = true;
        AccountMailStatusMap().clear();
        CTavmoraOrganizerDoc::SetViewFactory(
            kViewModeMail, [](CTavmoraOrganizerDoc* doc, QWidget* parent) { return new CMailView(doc, parent); });
        document = std::make_unique<CTavmoraOrganizerDoc>();
        // The frame gets a raw pointer to the document, so it is created after it and has to go
        // before it.
        frame = std::make_unique<CMainFrame>(document.get());
        // While this timer is armed, its handler could still run in the middle of a test, so
        // set-up waits it out.
        ASSERT_TRUE(WaitFor([this]() { return !frame->IsTimerArmed(TIMER_RESTORE_VIEW_MODE); }));
        // Cleared last, so that nothing recorded while the window started up counts towards the
        // test.
        TestPrompter().Clear();
        TestChooser().Clear();
    }
    void TearDown() override
    {
        CloseDetails();
        frame.reset();
        document.reset();
        CTavmoraOrganizerDoc::SetViewFactory(kViewModeMail, {});
    }

    // A command that does not execute is reported with its id, but the test carries on.
    void Run(int id) { EXPECT_TRUE(frame->GetCommandRouter()->Execute(id)) << id; }

    // No open dialog and a dialog without text both give an empty string.
    static std::string Details()
    {
        CDetailsMessageDialog* dialog = CDetailsMessageDialog::Current();
        return dialog ? dialog->GetAccumulatedText().ToStdString() : std::string();
    }
    static std::string DetailsTitle()
    {
        CDetailsMessageDialog* dialog = CDetailsMessageDialog::Current();
        return dialog ? dialog->windowTitle().toStdString() : std::string();
    }
    static void CloseDetails()
    {
        if (CDetailsMessageDialog* dialog = CDetailsMessageDialog::Current()) {
            dialog->close();
            // A deletion requested with deleteLater would normally wait for the event loop.
            // Delivering it here means such a dialog is gone before the caller continues, and in
            // TearDown before the frame is destroyed.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }

    // The boxes shown so far, as "icon|buttons|text".
    static std::vector<std::string> Boxes()
    {
        std::vector<std::string> out;
        for (const CRecordingPrompter::Shown& shown : TestPrompter().Taken())
            out.push_back(std::to_string(static_cast<int>(shown.request.icon)) + "|"
                          + std::to_string(static_cast<int>(shown.request.buttons)) + "|"
                          + shown.request.text.ToStdString());
        return out;
    }
    // Builds the expected counterpart of an entry from Boxes(); the format has to stay the same in
    // both. Icon value 2, buttons value 1 and "Done" would give "2|1|Done".
    static std::string Box(PromptIcon icon, PromptButtons buttons, const std::string& text)
    {
        return std::to_string(static_cast<int>(icon)) + "|" + std::to_string(static_cast<int>(buttons)) + "|" + text;
    }

    std::string Status() const { return frame->GetStatusText().ToStdString(); }
    CString SearchBox() const { return CString(frame->GetRibbonBar()->EditText(ID_MAIL_SEARCH)); }
    void SetSearchBox(const QString& text) { frame->GetRibbonBar()->SetEditText(ID_MAIL_SEARCH, text); }

    static MailAccount SaveAccount(const wchar_t* address, const wchar_t* name = L"Tester")
    {
        MailAccount account;
        account.displayName = CString(name);
        account.emailAddress = CString(address);
        account.incomingServer = CString(L"127.0.0.1");
        account.userName = CString(L"tester");
        account.outgoingServer = CString(L"127.0.0.1");
        CString error;
        // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(SaveMailAccount(account, error)) << error.ToStdString();
        return account;
    }

    // Send/receive runs are kept here instead of starting a thread, so the
    // window stays busy until the test says otherwise.
    void CaptureSendReceiveRuns()
    {
        // Call this before the command that starts a run. Jobs are copied into runs in starting
        // order, and nothing here carries them out or finishes them.
        frame->GetSendReceiveControl()->m_startJob = [this](const CSendReceiveJob& job) { runs.push_back(job); };
    }

    std::unique_ptr<CTavmoraOrganizerDoc> document;
    std::unique_ptr<CMainFrame> frame;
    std::vector<CSendReceiveJob> runs;
};

// Delegates to the test's chooser and lets a test act just before a given
// menu opens (the count starts at 0).
class CChooserWithStep final : public IChooser
{
public:
    // The step must be callable, as an empty std::function throws when the first menu opens.
    explicit CChooserWithStep(std::function<void(int menu)> step) : m_step(std::move(step)) {}
    std::vector<CString> ChooseFiles(const FileChoiceRequest& request) override
    {
        return TestChooser().ChooseFiles(request);
    }
    int ChooseMenuItem(const MenuChoiceRequest& request) override
    {
        // The step runs before the request is passed on, so what it changes is in place when the
        // answer is picked. File choices do not advance the count.
        m_step(m_menus++);
        return TestChooser().ChooseMenuItem(request);
    }

private:
    std::function<void(int)> m_step;
    int m_menus = 0;
};

// Installs a chooser for one scope.
class CScopedChooser
{
public:
    // SetChooser hands back the chooser it replaces, which is kept for the destructor. Nested
    // scopes must therefore end in reverse order, or an inner chooser would be put back for good.
    explicit CScopedChooser(std::shared_ptr<IChooser> chooser) : m_old(SetChooser(std::move(chooser))) {}
    ~CScopedChooser() { SetChooser(m_old); }
    CScopedChooser(const CScopedChooser&) = delete;
    CScopedChooser& operator=(const CScopedChooser&) = delete;

private:
    std::shared_ptr<IChooser> m_old;
};
