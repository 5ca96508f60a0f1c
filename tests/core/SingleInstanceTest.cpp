/*
 * Tests the lock that keeps the program to one instance and the message that brings the running
 * one forward, both within this process and against the real program started as a child. The
 * holder owns a lock file and a socket in the runtime folder; a later start that finds the lock
 * held signals the holder and ends. Activations arrive through this process's event loop, so the
 * tests wait with WaitFor instead of blocking.
 */
#include "core/SingleInstance.h"

#include "records/AddressBookStore.h"
#include "support/TestEnvironment.h"

#include <QtCore/QFileInfo>
#include <QtCore/QLockFile>
#include <QtCore/QProcess>
#include <gtest/gtest.h>

namespace {

// Starts the real program as a later instance and waits for it to end.
struct SecondStart
{
    int exitCode = -1;
    QByteArray stderrText;
};

SecondStart RunSecondStart(const QStringList& arguments)
{
    QProcess process;
    process.setProgram(QStringLiteral(TAVMORA_BIN_DIR "/TavmoraOrganizer"));
    process.setArguments(arguments);
    // The child inherits this process's environment, so that it looks for the lock and the data in
    // the same test folders.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Qt's offscreen platform needs no display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("TAVMORA_UNATTENDED"), QStringLiteral("1"));
    process.setProcessEnvironment(env);
    process.start();
    EXPECT_TRUE(process.waitForStarted(10000));
    // Keep our event loop running: this process is the instance it calls.
    EXPECT_TRUE(WaitFor([&]() { return process.state() == QProcess::NotRunning; }, 15000));
    SecondStart result;
    result.exitCode = process.exitCode();
    result.stderrText = process.readAllStandardError();
    return result;
}

} // namespace

TEST(SingleInstance, OneHolderAtATimeAndTheLockFreesOnRelease)
{
    CSingleInstance first;
    ASSERT_EQ(first.Acquire(), CSingleInstance::Result::Acquired);
    EXPECT_TRUE(QFileInfo::exists(TestFolders::RuntimeDir() + QStringLiteral("/TavmoraOrganizer.SingleInstance.lock")));
    EXPECT_TRUE(
        QFileInfo::exists(TestFolders::RuntimeDir() + QStringLiteral("/TavmoraOrganizer.SingleInstance.socket")));

    CSingleInstance second;
    // Both objects live in one process, so the lock must tell holders apart by object and not only
    // by process number.
    EXPECT_EQ(second.Acquire(), CSingleInstance::Result::AlreadyRunning);
    // Released by hand, because the first object stays in scope until the test ends.
    first.Release();
    EXPECT_EQ(second.Acquire(), CSingleInstance::Result::Acquired);
}

TEST(SingleInstance, ALaterStartActivatesTheRunningInstance)
{
    CSingleInstance running;
    ASSERT_EQ(running.Acquire(), CSingleInstance::Result::Acquired);
    int activations = 0;
    QObject::connect(&running, &CSingleInstance::ShowExistingInstance, [&]() { ++activations; });

    const SecondStart plain = RunSecondStart({});
    EXPECT_EQ(plain.exitCode, 0);
    EXPECT_TRUE(plain.stderrText.isEmpty()) << plain.stderrText.constData();
    // The child may end before its message is handled here, so the count is waited for.
    EXPECT_TRUE(WaitFor([&]() { return activations == 1; }));

    const QString card = TestFolders::Root() + QStringLiteral("/hand-over.vcf");
    WriteFileBytes(card, "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Hand Over\r\nEND:VCARD\r\n");
    const SecondStart withCard = RunSecondStart({card});
    EXPECT_EQ(withCard.exitCode, 0);
    // The later process reports the new contact on its own error output; the store is read below
    // to confirm it.
    EXPECT_TRUE(withCard.stderrText.contains("Added Hand Over to the Address Book."))
        << withCard.stderrText.constData();
    EXPECT_TRUE(WaitFor([&]() { return activations == 2; }));
    std::vector<ContactRecord> contacts;
    CString error;
    ASSERT_TRUE(LoadContacts(contacts, error));
    ASSERT_EQ(contacts.size(), 1u);
    EXPECT_EQ(contacts[0].display_name, CString(L"Hand Over"));

    // The tray launcher's message reaches the same handler.
    EXPECT_TRUE(SignalRunningInstance());
    EXPECT_TRUE(WaitFor([&]() { return activations == 3; }));
}

TEST(SingleInstance, AnUnreachableInstanceIsReported)
{
    // Someone holds the lock but nobody listens.
    QLockFile lock(TestFolders::RuntimeDir() + QStringLiteral("/TavmoraOrganizer.SingleInstance.lock"));
    // A wait of 0 makes the attempt fail at once if the lock is taken.
    ASSERT_TRUE(lock.tryLock(0));
    EXPECT_FALSE(SignalRunningInstance(QString::fromLatin1(kSingleInstanceName), 200));

    const SecondStart plain = RunSecondStart({});
    // The exit code is 0 here as well, so only the error text tells this case from a successful
    // hand-over.
    EXPECT_EQ(plain.exitCode, 0);
    EXPECT_TRUE(plain.stderrText.contains("Tavmora Organizer is already running.")) << plain.stderrText.constData();
}

TEST(SingleInstance, ALockLeftByADeadProcessIsTakenOver)
{
    QProcess gone;
    gone.start(QStringLiteral("/bin/true"));
    ASSERT_TRUE(gone.waitForStarted(5000));
    // The number is read while the child counts as started; after it has finished, the number
    // belongs to no running process unless the system reuses it.
    const qint64 deadPid = gone.processId();
    ASSERT_TRUE(gone.waitForFinished(5000));
    const QString path = TestFolders::RuntimeDir() + QStringLiteral("/TavmoraOrganizer.SingleInstance.lock");
    // This is QLockFile's own layout: process number, program name and host name, one per line.
    // The host must be this machine, because Qt can look up a process number only locally.
    WriteFileBytes(path,
                   QByteArray::number(deadPid) + "\nTavmoraOrganizer\n" + QSysInfo::machineHostName().toUtf8() + "\n");
    // An ordinary file takes the socket's place, so Acquire has to replace it before the signal
    // below can arrive.
    WriteFileBytes(TestFolders::RuntimeDir() + QStringLiteral("/TavmoraOrganizer.SingleInstance.socket"), "stale");

    CSingleInstance instance;
    EXPECT_EQ(instance.Acquire(), CSingleInstance::Result::Acquired);
    int activations = 0;
    QObject::connect(&instance, &CSingleInstance::ShowExistingInstance, [&]() { ++activations; });
    EXPECT_TRUE(SignalRunningInstance());
    EXPECT_TRUE(WaitFor([&]() { return activations == 1; }));
}
