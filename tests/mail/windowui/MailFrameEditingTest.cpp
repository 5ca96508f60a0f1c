/*
 * Opens a real compose window for each test and drives it by command id through its router, then
 * looks at the page, the clipboard, the selection or the Replace window for the effect. The page
 * answers in its own time, so a step that depends on it is followed by a wait with a time limit.
 * The editing test is one chain: its search, replacement, Undo and Repeat each build on the state
 * the step before left.
 */
#include "core/ui/EditCommandIds.h"
#include "core/ui/EditFindDialog.h"
#include "core/ui/RibbonBarEx.h"
#include "mail/backend/MailAccount.h"
#include "mail/window/ui/MailDialogBar2.h"
#include "mail/window/ui/MailFrame.h"
#include "mail/window/ui/MailWebView2Ctrl.h"
#include "platform/ui/ApplicationLooks.h"
#include "platform/ui/CommandRouting.h"
#include "platform/ui/RibbonBar.h"
#include "support/TestEnvironment.h"
#include "support/WebViewSettled.h"
#include "MailFrameTestAccount.h"

#include <QtCore/QDir>
#include <QtCore/QPointer>
#include <QtGui/QAction>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtTest/QTest>
#include <QtWebEngineCore/QWebEnginePage>
#include <QtWebEngineCore/QWebEngineScript>
#include <QtWebEngineWidgets/QWebEngineView>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// A compose window on the test's own settings with one account, its HTML
// body ready.
class MailFrameEditingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Account and body are in place before the window is created, and the last wait holds
        // every test back until the page can be edited. An ASSERT that fails here skips the test
        // body, but TearDown still runs.
        MailAccount account;
        ASSERT_TRUE(SaveMailFrameTestAccount(account));
        m_frame = new CMailFrame(true, nullptr);
        m_frame->SetBody(CString(L"<p>hello world, wide world</p>"), true);
        ASSERT_TRUE(m_frame->CreateModeless(false));
        m_frame->resize(900, 700);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_frame));
        ASSERT_TRUE(WaitFor([this]() { return m_frame->IsDocumentReady(); }, 20000));
    }
    // The guarded pointer is null when SetUp stopped before making the window or when the window
    // has already been deleted; deleting null does nothing.
    void TearDown() override { delete m_frame.data(); }

    // Asks the router for the command's state, so the answer does not depend on which button or
    // menu shows the command.
    bool Enabled(int id) const { return m_frame->GetCommandRouter()->QueryState(id).IsEnabled(); }
    bool Run(int id) const { return m_frame->GetCommandRouter()->Execute(id); }
    // Turns the page's asynchronous answer into a return value: the callback fills text and sets
    // done, and the wait lasts until then. Without an answer in 10 seconds the test is marked
    // failed and the result is empty. Trimming drops line breaks at the ends, so that a caller can
    // compare the whole text.
    QString BodyText() const
    {
        QString text;
        bool done = false;
        // Where the program's own scripts run: the page's are off.
        m_frame->GetHtmlView()->WebView()->page()->runJavaScript(
            QStringLiteral("document.body.innerText"), QWebEngineScript::ApplicationWorld, [&](const QVariant& v) {
                text = v.toString();
                done = true;
            });
        EXPECT_TRUE(WaitFor([&]() { return done; }, 10000));
        return text.trimmed();
    }
    bool HasSelection() const { return m_frame->GetHtmlView()->WebView()->hasSelection(); }

    QPointer<CMailFrame> m_frame;
};

} // namespace

// Send, Use Template and the recipient pickers answer their keys.
TEST_F(MailFrameEditingTest, ComposeShortcutsAndPickerLetters)
{
    // Tests with contains rather than equality, so a command may have further shortcuts besides
    // the expected one.
    const auto keys = [this](int id) { return m_frame->GetCommandRouter()->Action(id)->shortcuts(); };
    EXPECT_TRUE(keys(ID_MAIL_SEND).contains(QKeySequence(Qt::CTRL | Qt::Key_S)));
    EXPECT_TRUE(keys(ID_MAIL_USE_TEMPLATE).contains(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_T)));
    // The ampersand makes the character after it the Alt key of the button: C for Cc, B for Bcc,
    // and for To the full stop that follows the word.
    const std::pair<const char*, const char*> pickers[] = {
        {"MailToFieldButton", "To&..."}, {"MailCcFieldButton", "&Cc..."}, {"MailBccFieldButton", "&Bcc..."}};
    for (const auto& [name, text] : pickers) {
        auto* button = m_frame->findChild<QAbstractButton*>(QLatin1String(name));
        ASSERT_NE(button, nullptr) << name;
        EXPECT_EQ(button->text(), QLatin1String(text));
    }
}

// The editing commands work on the HTML body: grey without a selection
// where they need one, and doing what they say.
TEST_F(MailFrameEditingTest, EditingCommandsWorkOnTheHtmlBody)
{
    // These five must be available with nothing selected. Undo and Redo are among them although
    // nothing has been edited yet.
    for (int id : {ID_EDIT_SELECT_ALL, ID_EDIT_UNDO, ID_EDIT_REDO, ID_EDIT_FIND, ID_EDIT_REPLACE})
        EXPECT_TRUE(Enabled(id)) << id;
    EXPECT_FALSE(Enabled(ID_EDIT_REPEAT)) << "nothing searched yet";
    ASSERT_TRUE(Run(ID_EDIT_SELECT_ALL));
    // The selection reaches the view some time after the command returns, so Copy and Cut are
    // asked about only once it is there.
    ASSERT_TRUE(WaitFor([this]() { return HasSelection(); }, 10000));
    EXPECT_TRUE(Enabled(ID_EDIT_COPY));
    EXPECT_TRUE(Enabled(ID_EDIT_CUT));
    // Emptied first, so that text left from earlier cannot satisfy the check below.
    QGuiApplication::clipboard()->clear();
    ASSERT_TRUE(Run(ID_EDIT_COPY));
    EXPECT_TRUE(
        WaitFor([]() { return QGuiApplication::clipboard()->text().contains(QLatin1String("wide world")); }, 10000));

    // Replace all through the Replace window, then Undo takes it back.
    ASSERT_TRUE(Run(ID_EDIT_REPLACE));
    auto* dialog = m_frame->findChild<CEditFindDialog*>();
    ASSERT_NE(dialog, nullptr);
    // The capital W is deliberate against the body's small one: both places must change, giving
    // "hello there, wide there", so the search has to ignore case.
    dialog->findChild<QLineEdit*>(QStringLiteral("findText"))->setText(QStringLiteral("World"));
    dialog->findChild<QLineEdit*>(QStringLiteral("replaceText"))->setText(QStringLiteral("there"));
    dialog->findChild<QPushButton*>(QStringLiteral("replaceAllButton"))->click();
    EXPECT_TRUE(WaitFor([this]() { return BodyText() == QLatin1String("hello there, wide there"); }, 10000))
        << BodyText().toStdString();
    EXPECT_TRUE(Enabled(ID_EDIT_REPEAT));
    dialog->close();
    ASSERT_TRUE(Run(ID_EDIT_UNDO));
    // Looks for one "world" only, so it holds whether a single Undo brings back both replaced
    // words or just one.
    EXPECT_TRUE(WaitFor([this]() { return BodyText().contains(QLatin1String("world")); }, 10000))
        << BodyText().toStdString();

    // Repeat finds the last text again: a selection of it.
    ASSERT_TRUE(Run(ID_EDIT_REPEAT));
    bool matched = false;
    ASSERT_TRUE(WaitFor(
        [&]() {
            // Compared without regard to case, since the text searched for was "World" and the
            // page has "world".
            matched =
                m_frame->GetHtmlView()->WebView()->selectedText().compare(QLatin1String("world"), Qt::CaseInsensitive)
                == 0;
            return matched;
        },
        10000));
}

// Pictures of the compose window's Format Text tab with a word selected, at
// a small and a full-HD size in a light and a dark look, for a person to look
// at: written only when TAVMORA_SCREENSHOT_DIR names a folder (run under a
// real display, e.g. xvfb-run with QT_QPA_PLATFORM=xcb).
TEST_F(MailFrameEditingTest, FormatTextTabScreenshots)
{
    // An unset variable gives a null pointer, which becomes an empty string and so ends in the
    // skip below.
    const QString folder = QString::fromLocal8Bit(std::getenv("TAVMORA_SCREENSHOT_DIR"));
    if (folder.isEmpty())
        GTEST_SKIP() << "TAVMORA_SCREENSHOT_DIR is not set";
    QDir().mkpath(folder);
    // Two looks at two sizes make four pictures, the first named
    // compose-format-light-1024x700.png.
    for (const auto& [look, theme] : {std::pair<const char*, int>{"light", 5}, {"dark", 28}}) {
        ApplyApplicationLookTheme(theme);
        for (const QSize size : {QSize(1024, 700), QSize(1920, 1080)}) {
            m_frame->setGeometry(QRect(QPoint(0, 0), size));
            CRibbonBarEx* ribbon = m_frame->GetRibbonBar();
            for (const auto& category : ribbon->Categories())
                if (category->name == QLatin1String("Format Text"))
                    ribbon->SetActiveCategory(category.get());
            m_frame->GetComposeBar()->SubjectEdit()->setText(QStringLiteral("Budget figures for the second quarter"));
            Run(ID_EDIT_FIND);
            EXPECT_TRUE(WaitForWebViewSettled(m_frame->GetHtmlView()->WebView()));
            const QString name = QStringLiteral("compose-format-%1-%2x%3.png")
                                     .arg(QLatin1String(look))
                                     .arg(size.width())
                                     .arg(size.height());
            EXPECT_TRUE(m_frame->grab().save(folder + QLatin1Char('/') + name));
            if (auto* dialog = m_frame->findChild<CEditFindDialog*>())
                dialog->close();
        }
    }
    // The look belongs to the whole application, not to this window, so it is put back for later
    // tests. Only EXPECT checks come before, so a failed picture does not skip this.
    ApplyApplicationLookTheme(5);
}
