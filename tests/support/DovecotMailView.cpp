/*
 * Gives Dovecot-backed tests a server user with a stored account and, one class further, a visible
 * mail view. The base set-up prepares the user, the services and the account, and the view then
 * loads from them. Tear-down runs the other way round: message frames first, then the view, and
 * the IMAP sessions last.
 */
#include "support/DovecotMailView.h"

#include "mail/backend/ImapSession.h"
#include "mail/view/MailRowBuilding.h"
#include "mail/view/ui/MailReportCtrl.h"
#include "mail/view/ui/MailReportModel.h"
#include "mail/view/ui/MailView.h"
#include "mail/window/ui/MailFrame.h"
#include "support/DovecotMailAccount.h"
#include "support/MailViewLoading.h"
#include "support/TestEnvironment.h"

#include <QtCore/QPointer>
#include <QtWidgets/QApplication>

#include <vector>

void DovecotAccountTest::SetUp()
{
    DovecotFixture& dovecot = DovecotFixture::Shared();
    ASSERT_TRUE(dovecot.IsRunning()) << dovecot.StartError().toStdString();
    m_services.trustedCaFile = dovecot.CaFile();
    m_user = dovecot.AddUser();
    CString error;
    ASSERT_TRUE(SaveDovecotImapAccount(m_user, "Test", m_account, error)) << error.ToStdString();
    TestPrompter().Clear();
    TestChooser().Clear();
}

void DovecotAccountTest::TearDown()
{
    CloseAllImapSessions();
}

void DovecotAccountTest::Deliver(const char* folder, const QByteArray& message)
{
    ASSERT_TRUE(DovecotFixture::Shared().Deliver(m_user, QString::fromLatin1(folder), message));
}

std::size_t DovecotAccountTest::ServerCount(const char* folder) const
{
    return CountServerMessages(m_account, folder, m_services);
}

void DovecotMailViewTest::SetUp()
{
    DovecotAccountTest::SetUp();
    // A failed ASSERT in the base set-up only returns from that function, so the failure is
    // checked here before a view is built on an account that was not stored.
    if (HasFatalFailure())
        return;
    m_view = std::make_unique<CMailView>(nullptr);
    m_view->SetMailServices(m_services);
    m_view->resize(m_viewSize);
    m_view->show();
}

void DovecotMailViewTest::TearDown()
{
    // Deleting a window deletes its own top-level children: the list is read
    // into guarded pointers first.
    std::vector<QPointer<CMailFrame>> frames;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* frame = qobject_cast<CMailFrame*>(widget))
            frames.emplace_back(frame);
    // Deleting one frame can take another in the list with it. Its QPointer is then null, and
    // deleting null does nothing.
    for (const QPointer<CMailFrame>& frame : frames)
        delete frame.data();
    m_view.reset();
    DovecotAccountTest::TearDown();
}

bool DovecotMailViewTest::LoadInbox()
{
    return LoadFolderAndWait(*m_view, m_account.id, CString(L"INBOX"));
}

MailGridRow* DovecotMailViewTest::RowWithSubject(const char* subject) const
{
    // If several rows share the subject, the first one in display order is returned.
    for (MailGridRow* row : m_view->Grid()->Model()->RowsInDisplayOrder())
        if (row->message.subject == CString(subject))
            return row;
    return nullptr;
}
