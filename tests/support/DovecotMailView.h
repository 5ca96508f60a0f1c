#pragma once

#include "mail/backend/MailAccount.h"
#include "mail/backend/MailServices.h"
#include "support/DovecotFixture.h"

#include <QtCore/QByteArray>
#include <QtCore/QSize>

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>

class CMailView;
struct MailGridRow;

// A user of the binary's private Dovecot with a stored IMAPS account, and
// services that trust the Dovecot's authority. Members a test sets in its
// constructor (a scanner, say) stay as they are.
class DovecotAccountTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    void Deliver(const char* folder, const QByteArray& message);
    // How many messages the folder holds on the server now.
    std::size_t ServerCount(const char* folder) const;

    MailServices m_services;
    DovecotFixture::User m_user;
    MailAccount m_account;
};

// The same with a mail view on the account, shown at m_viewSize. At the end
// the message windows the test left open go, then the view.
class DovecotMailViewTest : public DovecotAccountTest
{
protected:
    void SetUp() override;
    void TearDown() override;

    bool LoadInbox();
    // The row of the subject in display order, or null.
    MailGridRow* RowWithSubject(const char* subject) const;

    QSize m_viewSize{1000, 600};
    std::unique_ptr<CMailView> m_view;
};
