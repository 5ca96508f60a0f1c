#pragma once

#include "mail/security/PhishingFeeds.h"
#include "mail/security/SpamAssassinDriver.h"
#include "platform/SettingsFile.h"

#include "mail/security/SecurityTestSupport.h"
#include "support/FakeHttpServer.h"
#include "support/TestCertificates.h"

#include <QtCore/QMap>
#include <QtCore/QStandardPaths>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>

// Every SpamAssassin test runs with "-L" (no network), a stand-in sa-update
// that only counts its calls, and the three feed hosts pointed at one HTTPS
// server on loopback that the test's own authority vouches for. Nothing can
// reach the internet. The engines and the authority are the test's own
// (engines, m_caFile), handed to the calls it makes.
class SpamTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(TestCertificates::Create(TestFolders::Root() + QStringLiteral("/certs"), m_certificates));
        m_caFile = CString(m_certificates.caFile);
        m_updateCalls = TestFolders::Root() + QStringLiteral("/sa-update-calls");
        engines.spamassassin = CString(QStandardPaths::findExecutable(QStringLiteral("spamassassin")));
        engines.saLearn = CString(QStandardPaths::findExecutable(QStringLiteral("sa-learn")));
        engines.saUpdate = CString(
            WriteStandInScript(QStringLiteral("sa-update"), QStringLiteral("echo \"$*\" >> '%1'").arg(m_updateCalls)));

        m_server = std::make_unique<FakeHttpServer>([this](const FakeHttpRequest& request) {
            std::lock_guard<std::mutex> lock(m_feedsMutex);
            FakeHttpResponse response;
            response.contentType = "text/plain";
            const auto feed = m_feeds.constFind(request.Path());
            if (feed == m_feeds.constEnd())
                response.status = 404;
            else
                response = feed.value();
            return response;
        });
        ASSERT_TRUE(m_server->Start(m_certificates.certFile, m_certificates.keyFile));
        const QString host = QStringLiteral("127.0.0.1:%1").arg(m_server->Port());
        SetSetting("Security/OpenPhishFeedHost", host);
        SetSetting("Security/PhishStatsFeedHost", host);
        SetSetting("Security/UrlhausFeedHost", host);
        SetSetting("Security/SpamAssassinExtraArguments", QStringLiteral("-L"));
        SetSetting("Security/SpamAssassinUpdateFolder", TestFolders::Root() + QStringLiteral("/no-update-folder"));
    }

    void TearDown() override { m_server->Stop(); }

    static void SetSetting(const char* key, const QVariant& value)
    {
        auto settings = OpenSettings();
        settings->setValue(QLatin1String(key), value);
        settings->sync();
    }

    // What the server answers for a path; unknown paths get 404.
    void ServeFeed(const QByteArray& path, int status, const QByteArray& body)
    {
        std::lock_guard<std::mutex> lock(m_feedsMutex);
        FakeHttpResponse response;
        response.status = status;
        response.contentType = "text/plain";
        response.body = body;
        m_feeds[path] = response;
    }

    int FeedRequests(const QByteArray& path) const
    {
        int count = 0;
        for (const FakeHttpRequest& request : m_server->Requests())
            if (request.Path() == path)
                ++count;
        return count;
    }

    int UpdateCalls() const { return static_cast<int>(ReadFileBytes(m_updateCalls).count('\n')); }

    static QString FeedFile(const char* name)
    {
        return GetSpamAssassinFeedsFolder().q() + QStringLiteral("/") + QLatin1String(name);
    }

    static QString ConfigFile()
    {
        return GetSpamAssassinConfigFolder().q() + QStringLiteral("/") + QLatin1String(kPhishingConfigFileName);
    }

    TestCertificates m_certificates;
    CString m_caFile;
    SecurityEngineLocations engines;
    QString m_updateCalls;
    std::unique_ptr<FakeHttpServer> m_server;
    mutable std::mutex m_feedsMutex; // guards m_feeds, read on the server's threads
    QMap<QByteArray, FakeHttpResponse> m_feeds;
};
