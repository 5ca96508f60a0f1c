#pragma once

#include "mail/backend/ImapSession.h"
#include "mail/backend/MailAccount.h"
#include "mail/backend/MailQueue.h"
#include "mail/security/AttachmentSecurity.h"
#include "mainframe/SendReceiveJob.h"
#include "support/DovecotFixture.h"
#include "support/ProcessTestSupport.h"
#include "support/SmtpSinkFixture.h"
#include "support/TestEnvironment.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QUuid>

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <vector>

// A message with a small attachment, so the attachment checks see it.
inline QByteArray MailWithSmallFile(int n)
{
    return "From: Ann <ann@friends.test>\r\nTo: me@mail.test\r\nSubject: Note " + QByteArray::number(n)
           + "\r\nDate: Mon, 1 Jan 2024 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
             "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nWord"
           + QByteArray::number(n)
           + " of the note.\r\n--b\r\nContent-Type: text/plain\r\nContent-Disposition: attachment; "
             "filename=\"n.txt\"\r\n\r\nfile\r\n--b--\r\n";
}

// Attachment checks that pass everything at once, as with the engines off.
inline bool PassEveryAttachment(const ImapMailAttachment&, AttachmentScanResult& out, CString&, bool)
{
    out = AttachmentScanResult{};
    out.scanned = 1;
    return true;
}

// Stands in for the main window: keeps every progress row and result the
// job posts, in the order they arrive, and can react to a row.
class CSendReceiveRecorder : public QObject
{
public:
    bool event(QEvent* e) override
    {
        auto* message = dynamic_cast<CPostedMessage*>(e);
        if (!message)
            return QObject::event(e);
        if (message->Message() == kSendReceiveProgressMessage) {
            const SendReceiveProgress& row = *message->Record<SendReceiveProgress>();
            progress.push_back(row);
            if (onProgress)
                onProgress(row);
        } else if (message->Message() == kSendReceiveFinishedMessage) {
            results.push_back(*message->Record<SendReceiveResult>());
        }
        return true;
    }

    // The rows of one kind, as "percent status" texts.
    std::vector<std::string> Rows(int kind, int accountId) const
    {
        std::vector<std::string> out;
        for (const SendReceiveProgress& p : progress)
            if (p.kind == kind && p.accountId == accountId)
                out.push_back(std::to_string(p.percent) + " " + p.status.ToStdString());
        return out;
    }

    std::vector<SendReceiveProgress> progress;
    std::vector<SendReceiveResult> results;
    std::function<void(const SendReceiveProgress&)> onProgress;
};

// A mail account at the binary's Dovecot (IMAPS or POP3S) that sends
// through the SMTP sink, stored in the test's settings database.
class SendReceiveTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dovecot.IsRunning()) << dovecot.StartError().toStdString();
        ASSERT_TRUE(sink.IsRunning()) << sink.StartError().toStdString();
        // curl (SMTP, POP3) and the IMAP sockets trust both test authorities.
        const QString caFile = TestFolders::Root() + QStringLiteral("/test-ca.pem");
        WriteFileBytes(caFile, ReadFileBytes(dovecot.CaFile()) + "\n" + ReadFileBytes(sink.CaFile()));
        services.trustedCaFile = caFile;
        tag = QUuid::createUuid().toString(QUuid::Id128).left(12);
        user = dovecot.AddUser();
    }
    void TearDown() override { CloseAllImapSessions(); }

    MailAccount Account(int protocol = 0) const
    {
        MailAccount a;
        a.displayName = L"Test " + CString(tag);
        a.emailAddress = CString(user.name); // the mail user is an address
        a.incomingProtocol = protocol;
        a.incomingServer = CString(dovecot.Host());
        a.incomingPort = protocol == 0 ? dovecot.ImapsPort() : dovecot.Pop3sPort();
        a.incomingUseSsl = true;
        a.incomingUseStartTls = false;
        a.userName = CString(user.name);
        a.password = CString(user.password);
        a.outgoingServer = CString(sink.Host());
        a.outgoingPort = sink.StartTlsPort();
        a.outgoingUseSsl = false;
        a.outgoingUseStartTls = true;
        a.outgoingUseReceiveCredentials = false;
        a.outgoingUserName = CString(sink.UserName());
        a.outgoingPassword = CString(sink.Password());
        return a;
    }
    MailAccount SavedAccount(int protocol = 0) const
    {
        MailAccount a = Account(protocol);
        CString error;
        EXPECT_TRUE(SaveMailAccount(a, error)) << error.ToStdString();
        return a;
    }

    // Queues a message and makes it due at once.
    OutboxMessage Queue(int accountId, const char* name, const CString& bcc = CString()) const
    {
        OutboxMessage m;
        m.accountId = accountId;
        m.recipient = Address(name);
        m.bcc = bcc;
        m.subject = CString(QStringLiteral("%1 %2").arg(QLatin1String(name), tag));
        m.body = L"<p>Hello from the outbox.</p>";
        CString error;
        EXPECT_TRUE(EnqueueOutboxMessage(m, error)) << error.ToStdString();
        EXPECT_TRUE(RescheduleOutboxMessage(m.id, 0, error)) << error.ToStdString();
        return m;
    }
    CString Address(const char* who) const
    {
        return CString(QString::fromLatin1(who) + QLatin1Char('-') + tag + QStringLiteral("@sink.test"));
    }
    static std::vector<OutboxMessage> Due()
    {
        std::vector<OutboxMessage> rows;
        CString error;
        EXPECT_TRUE(LoadDueOutboxMessages(rows, error)) << error.ToStdString();
        return rows;
    }

    // The sink's messages of this test.
    std::vector<SmtpSinkFixture::Message> Sent() const { return sink.MessagesContaining(tag.toUtf8()); }

    static QByteArray Mail(const QByteArray& from, const QByteArray& subject, bool withDate = true)
    {
        QByteArray m = "From: " + from + "\r\nTo: me@mail.test\r\nSubject: " + subject + "\r\n";
        if (withDate)
            m += "Date: Mon, 1 Jan 2024 10:00:00 +0000\r\n";
        m += "Message-ID: <" + QUuid::createUuid().toString(QUuid::Id128).toLatin1() + "@mail.test>\r\n\r\nBody of "
             + subject + ".\r\n";
        return m;
    }
    // Messages in a server folder (new and cur of its maildir).
    // A session that opens the folder moves its files from new/ to cur/ and
    // adds flags to their names: new/ is read first and a message counted by
    // the name before the flags, so a file moved between the two readings is
    // counted once.
    int ServerCount(const QString& mailbox) const
    {
        const QString dir = dovecot.MaildirOf(user, mailbox);
        QSet<QString> messages;
        for (const char* part : {"/new", "/cur"})
            for (const QString& name : QDir(dir + QLatin1String(part)).entryList(QDir::Files))
                messages.insert(name.section(QLatin1Char(':'), 0, 0));
        return static_cast<int>(messages.size());
    }

    CSendReceiveJob Job(const std::vector<MailAccount>& accounts, bool fullCheck = true) const
    {
        CSendReceiveJob job;
        job.m_frame = WindowHandle(const_cast<CSendReceiveRecorder*>(&recorder));
        job.m_allAccounts = accounts;
        job.m_receiveAccounts = accounts;
        job.m_dueMessages = Due();
        job.m_interactive = true;
        job.m_fullCheck = fullCheck;
        job.m_services = services;
        return job;
    }
    // Runs the job here and delivers what it posted.
    SendReceiveResult RunJob(const CSendReceiveJob& job)
    {
        const std::size_t before = recorder.results.size();
        job.RunAndPost();
        QCoreApplication::sendPostedEvents(&recorder);
        EXPECT_EQ(recorder.results.size(), before + 1);
        return recorder.results.empty() ? SendReceiveResult() : recorder.results.back();
    }

    DovecotFixture& dovecot = DovecotFixture::Shared();
    SmtpSinkFixture& sink = SmtpSinkFixture::Shared();
    DovecotFixture::User user;
    // Given to the jobs, main windows and message windows the test makes.
    MailServices services;
    QString tag;
    CSendReceiveRecorder recorder;
};
