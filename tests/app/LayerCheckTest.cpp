/*
 * Runs the scripts/check-layers script as a separate process on a tiny source tree and checks its
 * verdict. A table row gives a source file, the header it includes, and either a piece of the
 * expected complaint or null for an allowed include. The test writes both files, starts the script
 * with their folder as its root, then compares the exit code, 0 for allowed and 1 for refused, and
 * the printed text.
 */
#include "support/TestEnvironment.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <gtest/gtest.h>

namespace {

// One include in a small tree, and what scripts/check-layers makes of it.
struct LayerCheckRow
{
    // Becomes part of the test's name, so it must be unique in the table and hold nothing but
    // letters, digits and underscores.
    const char* name;
    // This path and the include are both relative to the tree's src folder.
    const char* file;
    const char* include;
    const char* reason; // null: the include keeps the layers
};

const LayerCheckRow kLayerCheckRows[] = {
    {"area_uses_core", "mail/view/MailSearch.cpp", "core/Journal.h", nullptr},
    {"area_window_uses_core_window", "mail/view/ui/MailView.cpp", "core/ui/OrganizerView.h", nullptr},
    {"area_window_uses_platform_window", "records/ui/TaskFormatBar.cpp", "platform/ui/RibbonBar.h", nullptr},
    {"area_uses_another_areas_engine", "mail/window/RecipientPicker.cpp", "records/AddressBookStore.h", nullptr},
    {"area_uses_another_areas_public_face", "mail/window/ui/SignatureDialog.cpp", "records/ui/RecordsPublic.h",
     nullptr},
    {"main_window_uses_an_areas_window", "mainframe/ui/MainFrame.cpp", "mail/view/ui/MailView.h", nullptr},
    {"program_uses_the_main_window", "app/main.cpp", "mainframe/ui/MainFrame.h", nullptr},
    {"tray_uses_its_own", "tray/TrayMain.cpp", "tray/TrayMenu.h", nullptr},
    {"area_reaches_the_main_window", "mail/view/ui/MailPane.cpp", "mainframe/ui/MainFrame.h",
     "an area never includes the main window"},
    {"area_engine_reaches_the_main_window", "mail/view/MailFolderLoad.cpp", "mainframe/FrameJob.h",
     "an area never includes the main window"},
    {"core_reaches_an_area", "core/ui/OptionsPropSheet.cpp", "mail/accounts/ui/MailAccountsPage.h",
     "core includes no area"},
    {"core_reaches_the_main_window", "core/ui/TavmoraAboutDlg.cpp", "mainframe/UpdateChecks.h",
     "core includes no area"},
    {"platform_reaches_core", "platform/Sqlite.cpp", "core/AppFolders.h", "platform may not include core"},
    {"area_reaches_another_areas_window", "mail/window/ui/SignatureDialog.cpp", "records/ui/TaskFormatBar.h",
     "public face records/ui/RecordsPublic.h"},
    {"engine_reaches_a_window", "mail/backend/MailQueue.cpp", "mail/view/ui/MailView.h",
     "engine code never includes a ui/ header"},
    {"main_window_reaches_the_program", "mainframe/ui/MainFrame.cpp", "app/Options.h", "a higher layer"},
    {"tray_reaches_platform", "tray/TrayMain.cpp", "platform/CString.h", "a program of its own"},
    {"core_reaches_the_tray", "core/SingleInstance.cpp", "tray/TrayMenu.h", "a program of its own"},
    {"unknown_folder", "passwords/PasswordStore.cpp", "core/AppFolders.h", "not a layer this check knows"},
};

class LayerCheckTest : public ::testing::TestWithParam<LayerCheckRow>
{
protected:
    // A failed ASSERT_TRUE leaves this helper but not the test that called it, which records the
    // failure and goes on.
    static void WriteSource(const QString& root, const QString& path, const QByteArray& text)
    {
        const QString full = root + QLatin1Char('/') + path;
        ASSERT_TRUE(QDir().mkpath(QFileInfo(full).path()));
        WriteFileBytes(full, text);
    }
};

} // namespace

TEST_P(LayerCheckTest, NamesTheOffendingIncludeWithItsFileAndLine)
{
    const LayerCheckRow& row = GetParam();
    const QString root = TestFolders::Root() + QStringLiteral("/src");
    // The included header is written as well, so the include names a file that really exists in
    // the tree.
    WriteSource(root, QString::fromLatin1(row.include), "#pragma once\n");
    WriteSource(root, QString::fromLatin1(row.file),
                "// A file of the tree.\n#include <QtCore/QString>\n#include \"" + QByteArray(row.include) + "\"\n");

    const QString script = QStringLiteral(TAVMORA_TEST_DATA_DIR "/../../scripts/check-layers");
    QProcess check;
    check.setProcessChannelMode(QProcess::MergedChannels);
    check.setWorkingDirectory(TestFolders::Root());
    check.start(QStringLiteral("python3"), {script, QStringLiteral("--root"), root});
    // This is also false when python3 cannot be started, so the exit code below is not read from a
    // process that never ran.
    ASSERT_TRUE(check.waitForFinished(30000));
    const QString output = QString::fromUtf8(check.readAll());
    if (!row.reason) {
        EXPECT_EQ(check.exitCode(), 0) << output.toStdString();
        return;
    }
    EXPECT_EQ(check.exitCode(), 1) << output.toStdString();
    // The include stands on the third line of the text written above, after a comment and a Qt
    // include, hence the fixed 3. For tray_reaches_platform the output must hold
    // src/tray/TrayMain.cpp:3: #include "platform/CString.h": with the reason somewhere in the
    // same output.
    const QString where =
        QStringLiteral("src/%1:3: #include \"%2\": ").arg(QLatin1String(row.file), QLatin1String(row.include));
    EXPECT_TRUE(output.contains(where)) << output.toStdString();
    EXPECT_TRUE(output.contains(QLatin1String(row.reason))) << output.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Includes, LayerCheckTest, ::testing::ValuesIn(kLayerCheckRows),
                         [](const testing::TestParamInfo<LayerCheckRow>& row) { return row.param.name; });
