/*
 * Runs a real mail view on cached messages and replaces its outward calls with recorders. SetUp
 * fixes the global settings before it builds and shows the view, and TearDown undoes this in
 * reverse. Tests fill the cache through the helpers, drive m_view, then read the grid rows, the
 * recorded dialog calls or the prompter. The clock slot and the message dates both start from
 * Noon(), so date results do not depend on the day of the run.
 */
#pragma once

#include "core/ApplicationDefaults.h"
#include "mail/backend/MailAccount.h"
#include "mail/backend/MessageCache.h"
#include "mail/view/MailAssistantServices.h"
#include "mail/view/ui/MailReportCtrl.h"
#include "mail/view/ui/MailReportModel.h"
#include "mail/view/ui/MailView.h"
#include "support/TestEnvironment.h"

#include <QtCore/QDateTime>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

// A mail view whose preview stays empty: a preview loading the focused
// message would race the assistant's own download.
class CQuietPreviewMailView : public CMailView
{
public:
    using CMailView::CMailView;
    void LoadPreview() override {}
};

// The assistant's view tests: a mail view over cached folders, a clock
// standing on Wednesday 2024-05-15 at noon, and recording slots for the
// task store, the calendar view and the mail AI dialog.
class MailAssistantViewTestBase : public ::testing::Test
{
protected:
    static QDateTime Noon() { return QDateTime(QDate(2024, 5, 15), QTime(12, 0), Qt::LocalTime); }

    void SetUp() override
    {
        // The defaults outlive the test, so the values changed here, and those a test changes
        // later, must be put back in TearDown.
        CApplicationDefaults& defaults = GetApplicationDefaults();
        m_savedOffline = defaults.m_mailOfflineMode;
        m_savedOllama = defaults.m_ollamaEnabled;
        m_savedModel = defaults.m_ollamaModel;
        m_savedRemote = defaults.m_remoteOllamaEnabled;
        defaults.m_mailOfflineMode = true;
        defaults.m_ollamaEnabled = true;
        defaults.m_remoteOllamaEnabled = false;
        defaults.m_ollamaModel = "llama3.2:latest";
        m_view = std::make_unique<CQuietPreviewMailView>(nullptr);
        TestPrompter().Clear();
        m_view->SetAssistantServices(Services());
        m_view->resize(900, 600);
        m_view->show();
    }
    void TearDown() override
    {
        // The view goes first: its dialog slot reaches m_dialogCalls and m_outcome through this,
        // and it should end under the settings it ran with.
        m_view.reset();
        CApplicationDefaults& defaults = GetApplicationDefaults();
        defaults.m_mailOfflineMode = m_savedOffline;
        defaults.m_ollamaEnabled = m_savedOllama;
        defaults.m_ollamaModel = m_savedModel;
        defaults.m_remoteOllamaEnabled = m_savedRemote;
    }

    // The slots every test starts with: the clock and a dialog that records
    // its call and answers with m_outcome.
    MailAssistantServices Services()
    {
        MailAssistantServices services;
        services.now = []() { return Noon(); };
        // m_outcome is read when the dialog is called, so a test can set it after SetUp and change
        // it between two calls.
        services.runMailAiDialog = [this](const CString& sender, const CString& subject, const CString& text,
                                          QWidget*) {
            m_dialogCalls.push_back({sender, subject, text});
            return m_outcome;
        };
        return services;
    }

    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. Tests take the
    // account id from the returned copy.
    MailAccount SaveAccount(const char* name, const char* address)
    {
        MailAccount account;
        account.displayName = name;
        account.emailAddress = address;
        account.incomingServer = "127.0.0.1";
        account.incomingPort = 1;
        account.incomingUseSsl = true;
        account.userName = address;
        account.password = "secret";
        CString error;
        EXPECT_TRUE(SaveMailAccount(account, error)) << error.ToStdString();
        return account;
    }

    // An invalid date is stored as text that does not parse as a date, which is how a test gets an
    // undated message.
    static ImapMailMessage Message(int uid, const char* from, const char* subject, const QDateTime& date)
    {
        ImapMailMessage m;
        m.uid = CString(QString::number(uid));
        m.sender = from;
        m.recipients = "me@example.test";
        m.subject = subject;
        m.date = date.isValid() ? CString(date.toString(Qt::RFC2822Date)) : CString(L"no date at all");
        return m;
    }
    // A failed ASSERT leaves just this helper, not the calling test.
    static void Cache(int accountId, const char* folder, const std::vector<ImapMailMessage>& messages)
    {
        CString error;
        ASSERT_TRUE(StoreCachedMessageHeaders(accountId, CString(folder), messages, nullptr, error))
            << error.ToStdString();
    }

    std::vector<MailGridRow*> Rows() const { return m_view->Grid()->Model()->RowsInDisplayOrder(); }
    // Matches the whole subject and returns the first hit in display order, or nullptr when no row
    // has it.
    MailGridRow* RowWithSubject(const char* subject) const
    {
        for (MailGridRow* row : Rows())
            if (row->message.subject == CString(subject))
                return row;
        return nullptr;
    }
    // Sorted, so that comparisons ignore the grid's order. Expected lists must therefore be
    // written in sorted order too.
    std::vector<CString> Subjects(const std::vector<MailGridRow*>& rows) const
    {
        std::vector<CString> out;
        for (const MailGridRow* row : rows)
            out.push_back(row->message.subject);
        std::sort(out.begin(), out.end());
        return out;
    }

    struct DialogCall
    {
        CString sender;
        CString subject;
        CString text;
    };
    std::vector<DialogCall> m_dialogCalls;
    MailAiDialogOutcome m_outcome;
    std::unique_ptr<CMailView> m_view;

private:
    bool m_savedOffline = false;
    bool m_savedOllama = true;
    CString m_savedModel;
    bool m_savedRemote = false;
};
