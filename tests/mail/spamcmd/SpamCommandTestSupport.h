#pragma once

#include "mail/backend/ImapSession.h"
#include "mail/backend/MailAccount.h"
#include "mail/backend/MessageCache.h"
#include "mail/security/ClamAvDriver.h"
#include "mail/backend/SenderLists.h"
#include "mail/view/MailSpamCommands.h"
#include "mail/view/ui/MailReportCtrl.h"
#include "mail/view/ui/MailReportModel.h"
#include "mail/view/ui/MailView.h"
#include "mail/spam/SpamTestSupport.h"
#include "mail/view/MailRowBuilding.h"
#include "support/DovecotFixture.h"
#include "support/DovecotMailAccount.h"
#include "support/MailViewLoading.h"

#include <QtCore/QObject>

#include <algorithm>

// The spam commands' tests: the SpamAssassin set-up of the spam driver's
// tests (always "-L", feeds on loopback), clamscan with a database the test
// writes, a private Dovecot user with a stored account, and a fake Ollama.
class SpamCommandTest : public SpamTest
{
protected:
    void SetUp() override
    {
        SpamTest::SetUp();
        ASSERT_TRUE(IsSpamAssassinAvailable(engines))
            << "spamassassin and sa-learn (Debian package spamassassin) are missing";
        engines.clamscan = CString(QStandardPaths::findExecutable(QStringLiteral("clamscan")));
        // A scan starts the daily database check beside it: never the real
        // freshclam, and no ClamAV daemon of the machine.
        engines.freshclam = CString(TestFolders::Root() + QStringLiteral("/no-freshclam"));
        engines.clamdSocket = CString(TestFolders::Root() + QStringLiteral("/no-clamd.socket"));
        ASSERT_FALSE(FindClamAvTool(CString(L"clamscan"), engines).IsEmpty())
            << "clamscan (Debian package clamav) is missing";
        WriteClamAvTestDatabase(GetClamAvDatabaseFolder().q());

        DovecotFixture& dovecot = DovecotFixture::Shared();
        ASSERT_TRUE(dovecot.IsRunning()) << dovecot.StartError().toStdString();
        m_user = dovecot.AddUser();
        CString error;
        ASSERT_TRUE(SaveDovecotImapAccount(m_user, "Test", m_account, error)) << error.ToStdString();
        // The view reaches the Dovecot and the feed server, each vouched for
        // by its own test authority, and the test's engines.
        const QString caFile = TestFolders::Root() + QStringLiteral("/spam-test-ca.pem");
        WriteFileBytes(caFile, ReadFileBytes(dovecot.CaFile()) + "\n" + ReadFileBytes(m_caFile.q()));
        m_services.trustedCaFile = CString(caFile);
        m_services.engines = engines;

        m_ollama = std::make_unique<FakeHttpServer>([](const FakeHttpRequest& request) {
            // The subject in the prompt says how sure the model is.
            FakeHttpResponse response;
            QByteArray answer = "SAFE|95|ordinary mail";
            for (const QByteArray& level : {QByteArray("89"), QByteArray("90")})
                if (request.body.contains("ollama-" + level))
                    answer = "SPAM|" + level + "|looks like spam";
            response.body = "{\"model\":\"m\",\"response\":\"" + answer + "\",\"done\":true}";
            return response;
        });
        ASSERT_TRUE(m_ollama->Start());
    }

    void TearDown() override
    {
        m_ollama->Stop();
        CloseAllImapSessions();
        SpamTest::TearDown();
    }

    ImapConnectionSettings Settings() const
    {
        ImapConnectionSettings s;
        MakeImapServerSettings(m_account, s);
        return s;
    }

    // Delivers a message and caches its header as the folder load would.
    QString Deliver(const QString& mailbox, const QByteArray& from, const QByteArray& subject, const QByteArray& body)
    {
        const QByteArray message = "From: " + from + "\r\nTo: me@example.test\r\nSubject: " + subject
                                   + "\r\nDate: Mon, 1 Jan 2024 10:00:00 +0000\r\nMessage-ID: <"
                                   + QByteArray::number(++m_sequence) + "@example.test>\r\n\r\n" + body + "\r\n";
        EXPECT_TRUE(DovecotFixture::Shared().Deliver(m_user, mailbox, message));
        const QString uid = QString::number(++m_uids[mailbox]);
        ImapMailMessage header;
        header.uid = uid;
        header.sender = CString(QString::fromUtf8(from));
        header.recipients = "me@example.test";
        header.subject = CString(QString::fromUtf8(subject));
        header.date = "Mon, 1 Jan 2024 10:00:00 +0000";
        CString error;
        EXPECT_TRUE(StoreCachedMessageHeader(m_account.id, CString(mailbox), header, nullptr, error))
            << error.ToStdString();
        return uid;
    }

    // How many messages the server holds in a mailbox, as the server says.
    // Not the maildir's files: a session that opens the folder (the view's
    // reload after a command) moves them from new/ to cur/, and a reading of
    // cur/ then new/ misses a file moved in between.
    int ServerCount(const QString& mailbox) const
    {
        return static_cast<int>(CountServerMessages(m_account, mailbox.toUtf8().constData(), m_services));
    }

    bool Cached(const QString& mailbox, const QString& uid) const
    {
        int exists = 0;
        CString error;
        CachedMessageExists(m_account.id, CString(mailbox), CString(uid), &exists, error);
        return exists != 0;
    }

    static QByteArray Gtube()
    {
        return QByteArray("XJS*C4JDBQADN1.NSBN3*2IDNEN*") + QByteArray("GTUBE-STANDARD-ANTI-UBE-TEST-EMAIL*C.34X");
    }

    DovecotFixture::User m_user;
    MailAccount m_account;
    MailServices m_services;
    std::unique_ptr<FakeHttpServer> m_ollama;
    std::map<QString, int> m_uids;
    int m_sequence = 0;
};

// The mail view over the private Dovecot (INBOX, Junk flagged \Junk,
// Junkers, Work) with its spam commands.
class SpamViewTest : public SpamCommandTest
{
protected:
    void SetUp() override
    {
        SpamCommandTest::SetUp();
        // No learner runs in these tests: training is tested on its own.
        SecurityEngineLocations noTraining = engines;
        noTraining.saLearn = CString(WriteStandInScript(QStringLiteral("sa-learn"), QStringLiteral("exit 0")));
        m_services.spamTraining = [training = m_training, noTraining](const ImapMailMessage& header,
                                                                      const ImapMailBody& body, bool spam) {
            training->Queue(header, body, spam, noTraining);
        };
        m_view = std::make_unique<CMailView>(nullptr);
        m_view->SetMailServices(m_services);
        m_view->resize(900, 600);
        m_view->show();
    }
    void TearDown() override
    {
        WaitFor([this]() { return m_training->Pending() == 0; }, 30000);
        m_view.reset();
        SpamCommandTest::TearDown();
    }

    bool Show(const QString& folder) { return LoadFolderAndWait(*m_view, m_account.id, folder); }
    std::vector<MailGridRow*> Rows() const { return m_view->Grid()->Model()->RowsInDisplayOrder(); }
    MailGridRow* RowOf(const QString& subject) const
    {
        for (MailGridRow* row : Rows())
            if (row->message.subject.q() == subject)
                return row;
        return nullptr;
    }
    QStringList Subjects() const
    {
        QStringList subjects;
        for (MailGridRow* row : Rows())
            subjects << row->message.subject.q();
        subjects.sort();
        return subjects;
    }
    void Check(const QStringList& subjects)
    {
        std::vector<MailGridRow*> rows;
        for (const QString& s : subjects)
            rows.push_back(RowOf(s));
        m_view->Grid()->SetCheckedRows(rows);
    }
    void Focus(const QString& subject)
    {
        m_view->Grid()->setCurrentIndex(m_view->Grid()->Model()->IndexOf(RowOf(subject), kMailColSubject));
    }
    std::vector<CString> Blocked() const
    {
        std::vector<CString> list;
        CString error;
        LoadSpamSenders(m_account.id, list, error);
        std::sort(list.begin(), list.end());
        return list;
    }
    std::vector<CString> Trusted() const
    {
        std::vector<CString> list;
        CString error;
        LoadTrustedSenders(m_account.id, list, error);
        std::sort(list.begin(), list.end()); // the store keeps no order within one second
        return list;
    }
    static CString LastBox()
    {
        const auto taken = TestPrompter().Taken();
        return taken.empty() ? CString() : taken.back().request.text;
    }

    std::unique_ptr<CMailView> m_view;
    // The view's own training queue.
    std::shared_ptr<CSpamAssassinTrainingQueue> m_training = std::make_shared<CSpamAssassinTrainingQueue>();
};
