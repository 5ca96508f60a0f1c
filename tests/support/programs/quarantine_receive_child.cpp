// Receives one account's mail with the real send/receive job, the way the
// organizer does, for tests that kill it on the way: the account id and the
// CA file the test's servers use are its arguments, the folders come from
// the environment. The attachment checks run without engines (their static
// checks alone quarantine programs), so only the program's own work is
// timed.
#include "mail/backend/MailAccount.h"
#include "mainframe/SendReceiveJob.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3)
        return 2;
    const int accountId = std::atoi(argv[1]);
    std::vector<MailAccount> accounts;
    CString error;
    if (!LoadMailAccounts(accounts, error))
        return 3;
    CSendReceiveJob job;
    for (const MailAccount& account : accounts)
        if (account.id == accountId)
            job.m_allAccounts.push_back(account);
    if (job.m_allAccounts.empty())
        return 4;
    job.m_receiveAccounts = job.m_allAccounts;
    job.m_fullCheck = true;
    job.m_services.trustedCaFile = CString(QString::fromLocal8Bit(argv[2]));
    const QString none = QDir::tempPath() + QStringLiteral("/no-such-engine");
    job.m_services.engines.clamscan = CString(none);
    job.m_services.engines.clamdSocket = CString(none);
    job.m_services.engines.yara = CString(none);
    job.m_services.engines.freshclam = CString(none);
    const SendReceiveResult result = job.Run();
    std::printf("new %d failures %d\n", result.newMessages, result.checkFailures);
    return 0;
}
