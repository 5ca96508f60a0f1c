#include "mail/window/AttachmentOpening.h"

#include "mail/backend/ImapMailRecords.h"
#include "support/ProcessTestSupport.h"
#include "support/TestEnvironment.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QProcess>
#include <QtCore/QUrl>

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/xattr.h>

namespace {

// Size is taken from the bytes, so the two agree by default. A test that needs them to disagree
// changes size afterwards, as the row for missing bytes does.
ImapMailAttachment Attachment(const QString& name, const QByteArray& data, int blocked = 0)
{
    ImapMailAttachment attachment;
    attachment.fileName = CString(name);
    attachment.contentType = CString(L"application/octet-stream");
    attachment.data = data;
    attachment.size = static_cast<std::uint64_t>(data.size());
    attachment.securityBlocked = blocked;
    return attachment;
}

// The desktop handler's stand-in: remembers what it was asked to open.
struct RecordingDesktop
{
    // Filled in call order, so its size also shows how often the desktop was asked.
    QList<QUrl> opened;
    // What openUrl reports back; false plays a desktop that could not open the file.
    bool answer = true;

    // The lambda captures this, so the returned services must not be used after the
    // RecordingDesktop is gone. The tests keep it in a local that lives past the OpenAttachment
    // call.
    DesktopServices Services()
    {
        DesktopServices desktop;
        desktop.openUrl = [this](const QUrl& url) {
            opened << url;
            return answer;
        };
        return desktop;
    }
};

// Gives three kinds of answer: the attribute's text, a fixed marker when the file system has no
// such attributes, and an empty string for other errors such as a missing attribute. Keeping the
// last two apart lets a test accept the file system's limit yet still fail when the origin was not
// written.
QString OriginOf(const QString& path)
{
    char value[512] = {};
    const ssize_t size = ::getxattr(QFile::encodeName(path).constData(), "user.xdg.origin.url", value, sizeof value);
    if (size < 0)
        return errno == ENOTSUP ? QStringLiteral("(not supported)") : QString();
    // getxattr does not add a terminating zero, so the returned size sets the length.
    return QString::fromUtf8(value, size);
}

// The literal is split after \x7F because a hex escape takes as many hex digits as follow, and the
// E of ELF is one. The explicit length 8 keeps the final zero byte, where a zero-terminated
// reading would stop at 7.
const QByteArray kElf("\x7F"
                      "ELF\x02\x01\x01\x00",
                      8);

class AttachmentOpeningTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // The child run of the exit test leaves the folder to the exit.
        if (qEnvironmentVariableIsEmpty("TAVMORA_ATTACHMENT_EXIT_PARENT"))
            RemoveOpenedAttachmentsFolder();
    }
};

} // namespace

TEST_F(AttachmentOpeningTest, OpensDocumentsAndRefusesWhatWouldRunBeforeTheDesktopSeesIt)
{
    // Empty data with a size of 4096 means the content has not arrived and must give NoData. The
    // "empty file" row has empty data too, but with size 0, and that one opens.
    ImapMailAttachment notAtHand = Attachment(QStringLiteral("big.pdf"), QByteArray());
    notAtHand.size = 4096;
    // The refused rows cover names and content separately. install.sh holds a plain "echo hi" with
    // no shebang, so its name has to be enough; cat.jpg and the second notes.txt have harmless
    // names, so their first bytes have to be. In readme.txt the launcher header stands on the
    // second line, after a comment, so looking at the first line alone would miss it.
    const struct
    {
        const char* label;
        ImapMailAttachment attachment;
        AttachmentOpenStatus status;
        const char* writtenName; // the file handed to the desktop, when opened
    } rows[] = {
        {"text file", Attachment(QStringLiteral("notes.txt"), "hello"), AttachmentOpenStatus::Opened, "notes.txt"},
        {"pdf", Attachment(QStringLiteral("report.pdf"), "%PDF-1.4 x"), AttachmentOpenStatus::Opened, "report.pdf"},
        {"traversal in the name", Attachment(QStringLiteral("..\\..\\plan.txt"), "x"), AttachmentOpenStatus::Opened,
         "plan.txt"},
        {"empty file", Attachment(QStringLiteral("empty.txt"), ""), AttachmentOpenStatus::Opened, "empty.txt"},
        {"desktop launcher", Attachment(QStringLiteral("run.desktop"), "[Desktop Entry]\nExec=true\n"),
         AttachmentOpenStatus::Refused, ""},
        {"launcher named as text",
         Attachment(QStringLiteral("readme.txt"), "# hi\n[Desktop Entry]\nType=Application\nExec=true\n"),
         AttachmentOpenStatus::Refused, ""},
        {"shell script", Attachment(QStringLiteral("install.sh"), "echo hi\n"), AttachmentOpenStatus::Refused, ""},
        {"script in capitals", Attachment(QStringLiteral("INSTALL.SH"), "echo hi\n"), AttachmentOpenStatus::Refused,
         ""},
        {"python script", Attachment(QStringLiteral("tool.py"), "print(1)\n"), AttachmentOpenStatus::Refused, ""},
        {"perl script", Attachment(QStringLiteral("tool.pl"), "print 1;\n"), AttachmentOpenStatus::Refused, ""},
        {"shebang behind a text name", Attachment(QStringLiteral("notes.txt"), "#!/bin/sh\nrm -rf ~\n"),
         AttachmentOpenStatus::Refused, ""},
        {"AppImage", Attachment(QStringLiteral("App.AppImage"), kElf), AttachmentOpenStatus::Refused, ""},
        {"ELF without extension", Attachment(QStringLiteral("tool"), kElf), AttachmentOpenStatus::Refused, ""},
        {"ELF behind a picture name", Attachment(QStringLiteral("cat.jpg"), kElf), AttachmentOpenStatus::Refused, ""},
        {"Windows program", Attachment(QStringLiteral("setup.exe"), "MZ\x90"), AttachmentOpenStatus::Refused, ""},
        {"blocked by its scan", Attachment(QStringLiteral("invoice.pdf"), "%PDF-1.4", 1), AttachmentOpenStatus::Blocked,
         ""},
        {"bytes not at hand", notAtHand, AttachmentOpenStatus::NoData, ""},
    };
    for (const auto& row : rows) {
        // A new recorder for each row, so the count of opened URLs belongs to that row alone.
        RecordingDesktop desktop;
        const AttachmentOpenResult result = OpenAttachment(row.attachment, 1, desktop.Services());
        EXPECT_EQ(result.status, row.status) << row.label << ": " << result.message.ToStdString();
        // Without an open there is no file to inspect, so the row ends here, after checking that
        // the desktop was not asked, no path is given out and the user gets a message.
        if (row.status != AttachmentOpenStatus::Opened) {
            EXPECT_TRUE(desktop.opened.isEmpty()) << row.label;
            EXPECT_TRUE(result.path.IsEmpty()) << row.label;
            EXPECT_FALSE(result.message.IsEmpty()) << row.label;
            continue;
        }
        // Has to be an ASSERT: front() on an empty list is undefined.
        ASSERT_EQ(desktop.opened.size(), 1) << row.label;
        const QString path = desktop.opened.front().toLocalFile();
        EXPECT_EQ(path, result.path.q()) << row.label;
        // For the traversal row this shows that "..\..\plan.txt" is cut down to "plan.txt", with
        // backslashes counted as separators.
        EXPECT_EQ(QFileInfo(path).fileName(), QString::fromUtf8(row.writtenName)) << row.label;
        EXPECT_EQ(ReadFileBytes(path), row.attachment.data) << row.label;
        EXPECT_EQ(FileMode(path), 0600) << row.label << ": owner-only, never executable";
        EXPECT_EQ(FileMode(QFileInfo(path).absolutePath()), 0700) << row.label;
        // A missing attribute reads as an empty string and fails both alternatives. The .invalid
        // domain is reserved and never resolves, so the mark names no real site.
        const QString origin = OriginOf(path);
        EXPECT_TRUE(origin == QStringLiteral("(not supported)") || origin.endsWith(QStringLiteral(".invalid/")))
            << row.label << ": " << origin.toStdString();
    }
    // A result that nobody filled in must not read as Opened.
    EXPECT_EQ(AttachmentOpenResult{}.status, AttachmentOpenStatus::NoData);
}

TEST_F(AttachmentOpeningTest, TheFolderIsPrivateUnguessableAndRemovedWithEverythingInIt)
{
    RecordingDesktop desktop;
    const AttachmentOpenResult first = OpenAttachment(Attachment(QStringLiteral("a.txt"), "1"), 1, desktop.Services());
    const AttachmentOpenResult second = OpenAttachment(Attachment(QStringLiteral("a.txt"), "2"), 2, desktop.Services());
    ASSERT_EQ(first.status, AttachmentOpenStatus::Opened);
    ASSERT_EQ(second.status, AttachmentOpenStatus::Opened);
    EXPECT_NE(first.path, second.path) << "a second file of the same name never replaces the first";
    EXPECT_EQ(ReadFileBytes(first.path.q()), QByteArray("1"));
    EXPECT_EQ(ReadFileBytes(second.path.q()), QByteArray("2"));

    const QString folder = QFileInfo(first.path.q()).absolutePath();
    EXPECT_EQ(QFileInfo(folder).absolutePath(), TestFolders::RuntimeDir());
    EXPECT_EQ(FileMode(folder), 0700);
    // The name must differ from its pattern, so the X placeholders have to be replaced.
    EXPECT_NE(QFileInfo(folder).fileName(), QStringLiteral("TavmoraOrganizer-attachments-XXXXXX"));

    RemoveOpenedAttachmentsFolder();
    EXPECT_FALSE(QFileInfo::exists(folder));
    // Opening after a removal must not rely on the remembered path of the folder that is gone.
    const AttachmentOpenResult third = OpenAttachment(Attachment(QStringLiteral("b.txt"), "3"), 1, desktop.Services());
    ASSERT_EQ(third.status, AttachmentOpenStatus::Opened);
    EXPECT_NE(QFileInfo(third.path.q()).absolutePath(), folder) << "the next open makes a new folder";
}

TEST_F(AttachmentOpeningTest, ADesktopWithoutAnApplicationIsReported)
{
    RecordingDesktop desktop;
    desktop.answer = false;
    const AttachmentOpenResult result =
        OpenAttachment(Attachment(QStringLiteral("data.xyz"), "x"), 1, desktop.Services());
    EXPECT_EQ(result.status, AttachmentOpenStatus::NoApplication);
    EXPECT_EQ(result.message, L"The desktop does not have an application associated with this attachment type.");
    // The one recorded call sets this case apart from Refused, where the desktop is not asked at
    // all.
    EXPECT_EQ(desktop.opened.size(), 1);
}

TEST_F(AttachmentOpeningTest, AttachedEmailsAreRecognisedByTypeOrName)
{
    // The name has no extension here, so the type alone must decide, whatever its letter case. The
    // next check turns this round: a generic type with an .EML name.
    ImapMailAttachment byType = Attachment(QStringLiteral("forwarded"), "x");
    byType.contentType = CString(L"Message/RFC822");
    EXPECT_TRUE(IsAttachedEmail(byType));
    EXPECT_TRUE(IsAttachedEmail(Attachment(QStringLiteral("Old.EML"), "x")));
    // "eml" has to be the extension; as the base name it does not count.
    EXPECT_FALSE(IsAttachedEmail(Attachment(QStringLiteral("eml.txt"), "x")));
}

// The folder goes when the program ends: a child run of this test opens an
// attachment in a folder given by the parent and exits normally.
TEST_F(AttachmentOpeningTest, TheFolderIsGoneAfterTheProgramExits)
{
    // Set only in the child's environment, so a value here means this process is the child.
    const QByteArray childParent = qgetenv("TAVMORA_ATTACHMENT_EXIT_PARENT");
    if (!childParent.isEmpty()) {
        CScopedEnvironment runtime("XDG_RUNTIME_DIR", QString::fromUtf8(childParent));
        RecordingDesktop desktop;
        const AttachmentOpenResult result =
            OpenAttachment(Attachment(QStringLiteral("a.txt"), "1"), 1, desktop.Services());
        ASSERT_EQ(result.status, AttachmentOpenStatus::Opened);
        const QString folder = QFileInfo(result.path.q()).absolutePath();
        // The mode is read now because the folder is gone once the parent looks. The parent splits
        // this line at spaces, so the three fields and the octal form must stay in step with its
        // checks.
        std::printf("OPENED-FOLDER %s %o\n", qPrintable(folder), FileMode(folder));
        return;
    }

    const QString parent = TestFolders::Root() + QStringLiteral("/exit-parent");
    ASSERT_TRUE(QDir().mkpath(parent));
    ASSERT_TRUE(
        QFile::setPermissions(parent, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Goes into the child's copy only; the parent's own environment stays unset, so its TearDown
    // still removes its folder.
    environment.insert(QStringLiteral("TAVMORA_ATTACHMENT_EXIT_PARENT"), parent);
    child.setProcessEnvironment(environment);
    // The filter keeps the child to this one test, which then takes the branch above.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=AttachmentOpeningTest.TheFolderIsGoneAfterTheProgramExits")});
    ASSERT_TRUE(child.waitForFinished(60000));
    const QString output = QString::fromUtf8(child.readAllStandardOutput());
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    // The child's output also holds the test framework's own lines, so the marker is searched for
    // instead of expected at the start.
    const qsizetype at = output.indexOf(QStringLiteral("OPENED-FOLDER "));
    ASSERT_GE(at, 0) << output.toStdString();
    // Takes the text from the marker to the line end: "OPENED-FOLDER /p/f 700" gives three parts,
    // with the folder in parts[1] and the mode in parts[2].
    const QStringList parts = output.mid(at).section(QLatin1Char('\n'), 0, 0).split(QLatin1Char(' '));
    ASSERT_EQ(parts.size(), 3);
    EXPECT_EQ(QFileInfo(parts[1]).absolutePath(), parent);
    EXPECT_EQ(parts[2], QStringLiteral("700"));
    EXPECT_FALSE(QFileInfo::exists(parts[1])) << "removed at exit";
    // Hidden entries are listed too, so a leftover with a dot name would also show.
    EXPECT_TRUE(QDir(parent).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
}
