/*
 * Seals text with ProtectSecret, opens it with UnprotectSecret and checks both against a key file
 * that is intact, foreign, damaged or gone. The first sealing creates that file, so tests that
 * inspect or damage it call Protect beforehand. Opening reports trouble only as an empty text,
 * while sealing returns false with a message. The last test has several threads seal at once while
 * the key may still have to be created.
 */
#include "platform/SecretProtection.h"

#include "core/AppFolders.h"
#include "support/TestEnvironment.h"

#include <QtCore/QFileInfo>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <thread>

namespace {

// A failure is recorded but does not stop the test, so callers that need a value check it for
// emptiness.
CString Protect(const CString& plain)
{
    CString hex;
    CString error;
    EXPECT_TRUE(ProtectSecret(plain, hex, error)) << error.ToStdString();
    return hex;
}

// Keeps only the permission bits. info starts zeroed, so a path that cannot be read gives 0 and
// matches none of the expected modes.
int ModeOf(const QString& path)
{
    struct stat info
    {
    };
    ::stat(QFile::encodeName(path).constData(), &info);
    return static_cast<int>(info.st_mode & 0777);
}

} // namespace

TEST(SecretProtection, RoundTripsAndWritesUpperCaseHex)
{
    const CString secrets[] = {
        CString(L"p"),
        CString("pässwörd 世界 🙂 \"quoted\" \\ back"),
        CString(QString(5000, QLatin1Char('k'))),
        CString(L"1//refresh-token-with-slashes/and+plus="),
    };
    for (const CString& secret : secrets) {
        const CString hex = Protect(secret);
        ASSERT_FALSE(hex.IsEmpty());
        EXPECT_EQ(hex.q(), hex.q().toUpper());
        // The first byte is the format version; a value starting with 02 is refused further down.
        EXPECT_TRUE(hex.q().startsWith(QLatin1String("01")));
        EXPECT_EQ(hex.Find(secret), -1);
        EXPECT_EQ(UnprotectSecret(hex), secret);
        // Lower-case digits read back as well; a fresh nonce makes each sealing differ.
        EXPECT_EQ(UnprotectSecret(CString(hex.q().toLower())), secret);
        EXPECT_NE(Protect(secret), hex);
    }
    // Starts out filled to show that an empty secret clears it; that counts as success and stores
    // nothing.
    CString hex = CString(L"x");
    CString error;
    EXPECT_TRUE(ProtectSecret(CString(L""), hex, error));
    EXPECT_TRUE(hex.IsEmpty());
    EXPECT_TRUE(UnprotectSecret(CString(L"")).IsEmpty());
}

TEST(SecretProtection, KeyIsPrivateAndLivesApartFromTheDatabases)
{
    Protect(CString(L"secret"));
    const QString keyFile = GetSecretKeyFilePath().q();
    EXPECT_TRUE(keyFile.startsWith(TestFolders::ConfigHome() + QStringLiteral("/Tavmora/Organizer/keys/")));
    EXPECT_FALSE(keyFile.startsWith(GetDatabasesFolder().q()));
    EXPECT_EQ(QFileInfo(keyFile).size(), 32);
    EXPECT_EQ(ModeOf(keyFile), 0600);
    EXPECT_EQ(ModeOf(QFileInfo(keyFile).absolutePath()), 0700);
}

TEST(SecretProtection, UnreadableValuesReadAsEmpty)
{
    const CString secret(L"correct horse battery staple");
    const CString hex = Protect(secret);
    QString flipped = hex.q();
    // Picks a digit that differs from the present one, so the value is sure to change while its
    // length and alphabet stay valid.
    flipped[30] = flipped[30] == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');

    struct Row
    {
        const char* name;
        CString stored;
    };
    const Row rows[] = {
        {"tampered cipher text", CString(flipped)},
        {"odd length", hex.Left(hex.GetLength() - 1)},
        {"not hexadecimal", CString(QString(hex.q()).replace(4, 2, QStringLiteral("zz")))},
        {"truncated to the header", hex.Left(20)},
        {"another format version", CString(QStringLiteral("02") + hex.q().mid(2))},
        {"plain text of the old kind", CString(L"hunter2")},
    };
    for (const Row& row : rows)
        EXPECT_TRUE(UnprotectSecret(row.stored).IsEmpty()) << row.name;

    // Another user's (or machine's) key: the value cannot be opened.
    WriteFileBytes(GetSecretKeyFilePath().q(), QByteArray(32, '\x5A'));
    // The foreign key has the proper 32 bytes, so this fails because the key does not fit and not
    // because the file is damaged.
    EXPECT_TRUE(UnprotectSecret(hex).IsEmpty());
    // No key at all.
    QFile::remove(GetSecretKeyFilePath().q());
    EXPECT_TRUE(UnprotectSecret(hex).IsEmpty());
}

TEST(SecretProtection, DamagedKeyFailsProtectionWithoutReplacingTheKey)
{
    Protect(CString(L"first"));
    WriteFileBytes(GetSecretKeyFilePath().q(), QByteArray("short"));
    CString hex;
    CString error;
    // A new key in place of the damaged one would make values sealed earlier unreadable for good,
    // so sealing fails and the file stays as it is.
    EXPECT_FALSE(ProtectSecret(CString(L"my-password"), hex, error));
    EXPECT_TRUE(hex.IsEmpty());
    EXPECT_TRUE(error.q().startsWith(QLatin1String("The secret key file ")));
    EXPECT_EQ(error.Find(CString(L"my-password")), -1);
    EXPECT_EQ(ReadFileBytes(GetSecretKeyFilePath().q()), QByteArray("short"));
}

TEST(SecretProtection, ThreadsCreatingTheKeyAtOnceShareOneKey)
{
    // Sized before the threads start, and each thread writes only its own element, so no lock is
    // needed.
    std::vector<CString> sealed(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < sealed.size(); ++i)
        threads.emplace_back([&sealed, i]() {
            CString error;
            ProtectSecret(CString(QStringLiteral("secret %1").arg(i)), sealed[i], error);
        });
    for (auto& thread : threads)
        thread.join();
    // If two threads had settled on different keys, some of these values would no longer open.
    for (std::size_t i = 0; i < sealed.size(); ++i)
        EXPECT_EQ(UnprotectSecret(sealed[i]), CString(QStringLiteral("secret %1").arg(i)));
    // Nothing but the key may remain, so temporary files from threads that lost the race must be
    // gone.
    const QStringList leftovers = QDir(QFileInfo(GetSecretKeyFilePath().q()).absolutePath()).entryList(QDir::Files);
    EXPECT_EQ(leftovers, QStringList{QStringLiteral("secret-protection.key")});
}
