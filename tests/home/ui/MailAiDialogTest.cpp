/*
 * Drives the AI dialog for a selected e-mail against a fake HTTP server on loopback and checks
 * what it sends, what it shows and which follow-up buttons it offers. A test queues replies with
 * Script, opens the dialog and starts an action; the server's handler takes the next reply from
 * the queue, and the answer reaches the dialog as a posted message that carries a request number.
 * That number decides whether the answer is still wanted. The fixture points the application-wide
 * settings at the fake server, so it must wait for running workers before it stops the server and
 * puts the settings back.
 */
#include "core/ApplicationDefaults.h"
#include "core/BackgroundOperation.h"
#include "core/BackgroundTaskLog.h"
#include "home/MailAiJob.h"
#include "home/MailAiText.h"
#include "home/ui/MailAiDialog.h"
#include "mail/ui/MailPublic.h"
#include "platform/ui/ApplicationLooks.h"
#include "support/FakeHttpServer.h"
#include "support/TestEnvironment.h"

#include <QtCore/QDir>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QTimer>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

#include <deque>
#include <mutex>

namespace {

// The sender, subject and text are passed to the dialog and also to BuildMailAiPrompt when a test
// works out the expected prompt, so both sides must use these same constants.
const wchar_t* const kMailAiTestSender = L"Anna Berg <anna@example.test>";
const wchar_t* const kMailAiTestSubject = L"Invoice 42";
const wchar_t* const kMailAiTestText = L"Please pay invoice 42 (1,250 EUR) by Friday.";

// A reply of /api/generate as Ollama writes it without streaming.
FakeHttpResponse MailAiGenerateReply(const QString& answer, int delayMs = 0)
{
    // The answer travels in the "response" field; the other fields make the body look like a
    // finished reply. A delay keeps the dialog busy long enough for a test to look at it or close
    // it.
    QJsonObject body;
    body.insert(QStringLiteral("model"), QStringLiteral("llama3.2:latest"));
    body.insert(QStringLiteral("created_at"), QStringLiteral("2026-12-15T10:00:00.123Z"));
    body.insert(QStringLiteral("response"), answer);
    body.insert(QStringLiteral("done"), true);
    body.insert(QStringLiteral("done_reason"), QStringLiteral("stop"));
    FakeHttpResponse reply;
    reply.contentType = "application/json; charset=utf-8";
    reply.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    reply.delayMs = delayMs;
    return reply;
}

// The body goes out as it is, so the caller supplies the JSON with the error text.
FakeHttpResponse MailAiServerError(int status, const QByteArray& body)
{
    FakeHttpResponse reply;
    reply.status = status;
    reply.body = body;
    return reply;
}

// Finds the button by its object name. A missing one is reported with the name that was asked for.
QPushButton* MailAiButton(QWidget& dialog, const char* name)
{
    auto* button = dialog.findChild<QPushButton*>(QLatin1String(name));
    EXPECT_NE(button, nullptr) << name;
    return button;
}

QComboBox* MailAiActionList(QWidget& dialog)
{
    return dialog.findChild<QComboBox*>(QStringLiteral("MailAiAction"));
}

QLineEdit* MailAiInputBox(QWidget& dialog)
{
    return dialog.findChild<QLineEdit*>(QStringLiteral("MailAiInput"));
}

// Which of the four result buttons are enabled: Copy, Use as Reply, Apply
// Category, Mark as Spam.
std::string MailAiButtonStates(QWidget& dialog)
{
    std::string states;
    // The order of this list fixes the place of each digit: "1001" means Copy and Mark as Spam are
    // enabled and the two in the middle are not.
    for (const char* name : {"MailAiCopy", "MailAiUseAsReply", "MailAiApplyCategory", "MailAiMarkSpam"})
        states += MailAiButton(dialog, name)->isEnabled() ? '1' : '0';
    return states;
}

// Dialogs over a fake Ollama server on loopback that answers each request
// with the next scripted reply.
class MailAiDialogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_server = std::make_unique<FakeHttpServer>([this](const FakeHttpRequest&) { return NextReply(); });
        // The server has to be running before its base URL goes into the settings below.
        ASSERT_TRUE(m_server->Start());
        CApplicationDefaults& defaults = GetApplicationDefaults();
        // A full copy taken before the first change. The settings are one object shared by the
        // whole process, so changes left behind would reach later tests.
        m_savedDefaults = defaults;
        defaults.m_ollamaEnabled = true;
        // With the remote service off and the local one on, requests go to m_ollamaUrl, which is
        // the fake server.
        defaults.m_remoteOllamaEnabled = false;
        defaults.m_ollamaUrl = CString(m_server->BaseUrl());
        defaults.m_ollamaModel = L"llama3.2:latest";
        // The category tests expect fixed names and indexes, such as Green Category at 1 and Red
        // Category at 4, so names set elsewhere must not leak in.
        for (int i = 0; i < kMailCategoryCount; ++i)
            defaults.m_categoryNames[i] = GetDefaultCategoryName(i);
    }
    void TearDown() override
    {
        // No worker may outlive the server it talks to.
        EXPECT_TRUE(WaitForBackgroundOperations(20000));
        // The server stops before the fixture's queue and mutex are destroyed, since its handler
        // uses both. The settings are restored after that, when no worker reads them any more.
        m_server->Stop();
        GetApplicationDefaults() = m_savedDefaults;
    }

    // Replaces whatever is still queued instead of adding to it.
    void Script(std::vector<FakeHttpResponse> replies)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_replies.assign(replies.begin(), replies.end());
    }
    // Called by the server for each request, while the test may be calling Script, hence the lock.
    // An empty queue answers with status 500 and a clear text, so an unplanned request shows up as
    // an error in the dialog and does not hang.
    FakeHttpResponse NextReply()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_replies.empty())
            return MailAiServerError(500, "{\"error\":\"no reply scripted\"}");
        FakeHttpResponse reply = m_replies.front();
        m_replies.pop_front();
        return reply;
    }
    std::size_t RequestCount() const { return m_server->Requests().size(); }

    // Shows the dialog without a modal loop, so the test keeps control and can click and type
    // itself.
    static std::unique_ptr<CMailAiDialog> OpenMailAiDialog()
    {
        auto dialog = std::make_unique<CMailAiDialog>(CString(kMailAiTestSender), CString(kMailAiTestSubject),
                                                      CString(kMailAiTestText));
        dialog->show();
        return dialog;
    }
    // Runs the action and waits for its answer.
    static void RunMailAiAction(CMailAiDialog& dialog, int action, const QString& input = {})
    {
        MailAiActionList(dialog)->setCurrentIndex(action);
        MailAiInputBox(dialog)->setText(input);
        QTest::mouseClick(MailAiButton(dialog, "MailAiRun"), Qt::LeftButton);
        // The assertion returns only from this helper. Tests wrap the call in
        // ASSERT_NO_FATAL_FAILURE to stop as well when the answer does not come in time.
        ASSERT_TRUE(WaitFor([&dialog]() { return !dialog.IsBusy(); }, 20000));
    }

    // Its handler calls NextReply on this fixture. The queue and the mutex are declared later and
    // so are destroyed earlier, which is why TearDown stops the server explicitly.
    std::unique_ptr<FakeHttpServer> m_server;
    CApplicationDefaults m_savedDefaults;
    std::mutex m_mutex; // guards m_replies
    // Replies still to be given, the next one at the front; each is used once.
    std::deque<FakeHttpResponse> m_replies;
};

} // namespace

TEST_F(MailAiDialogTest, OpensIdleWithTheSelectedMessageAndTheActions)
{
    auto dialog = OpenMailAiDialog();
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Ollama"));
    EXPECT_GE(dialog->width(), 760);
    EXPECT_GE(dialog->height(), 600);
    QComboBox* actions = MailAiActionList(*dialog);
    ASSERT_EQ(actions->count(), kMailAiActionCount);
    EXPECT_EQ(actions->currentIndex(), 0);
    // Tests pick actions by index, so this pins the spam action to 6, the number the spam cases
    // below use.
    EXPECT_EQ(actions->itemText(6), QStringLiteral("Analyze for spam"));
    EXPECT_TRUE(MailAiButton(*dialog, "MailAiRun")->isDefault());
    EXPECT_TRUE(MailAiButton(*dialog, "MailAiRun")->isEnabled());
    EXPECT_EQ(MailAiButtonStates(*dialog), "0000") << "no answer yet";
    const QString page = dialog->ShownPage().q();
    EXPECT_TRUE(page.contains(QStringLiteral("<div class=\"heading\">Selected e-mail</div>")));
    // The angle brackets of the address must arrive escaped; unescaped, the page would read the
    // address as a tag and not show it.
    EXPECT_TRUE(page.contains(QStringLiteral("<strong class=\"field\">From:</strong> Anna Berg "
                                             "&lt;anna@example.test&gt;")));

    // Empty sender and subject are replaced by placeholders, so the page has no blank fields.
    CMailAiDialog unnamed(CString(L""), CString(L""), CString(L"text"));
    EXPECT_TRUE(unnamed.ShownPage().q().contains(QStringLiteral("(unknown sender)")));
    EXPECT_TRUE(unnamed.ShownPage().q().contains(QStringLiteral("(no subject)")));
    // Opening a dialog must not contact the server; a request goes out only when an action is run.
    EXPECT_EQ(RequestCount(), 0u);
}

TEST_F(MailAiDialogTest, EnterRunsTheActionAndTheAnswerShowsAsAPage)
{
    // The 300 ms delay leaves time to check the busy state before the answer arrives.
    Script({MailAiGenerateReply(
        QStringLiteral("## Summary\n\n**Amount:** 1,250 EUR\n\n- Pay by Friday\n- Portal: www.portal.example.test"),
        300)});
    auto dialog = OpenMailAiDialog();
    const std::size_t tasksBefore = GetBackgroundTaskSnapshot().size();
    MailAiActionList(*dialog)->setCurrentIndex(3);
    EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("MailAiInputLabel"))->text(),
              QStringLiteral("Additional instructions (optional):"));
    QLineEdit* input = MailAiInputBox(*dialog);
    // The spaces around the text are deliberate: the prompt expected further down is built with
    // "only mine", so the dialog has to trim the input.
    input->setText(QStringLiteral("  only mine "));
    input->setFocus();
    QTest::keyClick(input, Qt::Key_Return);

    // While a request runs, the Run button, the action list, the input and the result buttons are
    // all disabled, and the page says that work is going on.
    EXPECT_TRUE(dialog->IsBusy());
    EXPECT_FALSE(MailAiButton(*dialog, "MailAiRun")->isEnabled());
    EXPECT_FALSE(MailAiActionList(*dialog)->isEnabled());
    EXPECT_FALSE(input->isEnabled());
    EXPECT_EQ(MailAiButtonStates(*dialog), "0000");
    EXPECT_TRUE(dialog->ShownPage().q().contains(QStringLiteral("Ollama is working locally.")));
    // Enter while the request runs starts nothing more.
    QTest::keyClick(dialog.get(), Qt::Key_Return);
    ASSERT_TRUE(WaitFor([&]() { return !dialog->IsBusy(); }, 20000));
    // One request in spite of two presses of Enter.
    ASSERT_EQ(RequestCount(), 1u);

    const FakeHttpRequest request = m_server->Requests().front();
    EXPECT_EQ(request.method, QByteArray("POST"));
    EXPECT_EQ(request.Path(), QByteArray("/api/generate"));
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    EXPECT_EQ(body.value(QStringLiteral("model")).toString(), QStringLiteral("llama3.2:latest"));
    // Compared as a JSON value and not converted to bool: a missing key would be undefined, which
    // is not equal to false, so the key must really be sent.
    EXPECT_EQ(body.value(QStringLiteral("stream")), QJsonValue(false));
    EXPECT_FALSE(body.contains(QStringLiteral("format")));
    // The expected prompt comes from the same builder the program offers. This checks that the
    // right action, input, message and categories were handed over, not the wording of the prompt.
    EXPECT_EQ(CString(body.value(QStringLiteral("prompt")).toString()),
              BuildMailAiPrompt(3, CString(L"only mine"), CString(kMailAiTestSender), CString(kMailAiTestSubject),
                                CString(kMailAiTestText), CurrentMailAiCategoryNames()));

    // The result text uses CRLF line ends, and the single line break between the two bullets
    // becomes a blank line. The blank lines already in the answer are not doubled.
    EXPECT_EQ(dialog->GetResultText(), CString(L"## Summary\r\n\r\n**Amount:** 1,250 EUR\r\n\r\n- Pay by "
                                               L"Friday\r\n\r\n- Portal: www.portal.example.test"));
    const QString page = dialog->ShownPage().q();
    EXPECT_TRUE(page.contains(QStringLiteral("<div class=\"heading\">Summary</div>")));
    EXPECT_TRUE(page.contains(QStringLiteral("<strong class=\"field\">Amount:</strong> 1,250 EUR")));
    EXPECT_TRUE(page.contains(QStringLiteral("<div class=\"bullet\">Pay by Friday</div>")));
    EXPECT_TRUE(
        page.contains(QStringLiteral("<a href=\"https://www.portal.example.test\">www.portal.example.test</a>")));
    EXPECT_TRUE(MailAiButton(*dialog, "MailAiRun")->isEnabled());
    EXPECT_TRUE(input->isEnabled());
    // This action offers Copy only, as the answer is neither a draft, a category nor a spam
    // verdict.
    EXPECT_EQ(MailAiButtonStates(*dialog), "1000");

    // The task is looked up by name and not by a change in the count, as the log may already hold
    // entries from earlier work. The earlier count is only printed on failure.
    bool logged = false;
    for (const BackgroundTaskRecord& task : GetBackgroundTaskSnapshot())
        logged = logged || task.name == CString(L"Mail AI assistant");
    EXPECT_TRUE(logged) << "tasks before: " << tasksBefore;

    // Known text goes into the clipboard first, so a Copy button that did nothing could not pass
    // on old content.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    QTest::mouseClick(MailAiButton(*dialog, "MailAiCopy"), Qt::LeftButton);
    // Copy takes the plain result text with its markers, not the HTML page.
    EXPECT_EQ(CString(QGuiApplication::clipboard()->text()), dialog->GetResultText());
}

TEST_F(MailAiDialogTest, ModifiedEnterDoesNotRun)
{
    auto dialog = OpenMailAiDialog();
    QLineEdit* input = MailAiInputBox(*dialog);
    for (Qt::KeyboardModifier held : {Qt::ShiftModifier, Qt::ControlModifier, Qt::AltModifier})
        QTest::keyClick(input, Qt::Key_Return, held);
    // Gives anything the key presses may have queued a chance to run before the dialog is declared
    // idle.
    QCoreApplication::processEvents();
    EXPECT_FALSE(dialog->IsBusy());
    // Numbers start at 0 and rise when a request begins, so 0 shows that none was ever started.
    EXPECT_EQ(dialog->RequestNumber(), 0);
    EXPECT_EQ(RequestCount(), 0u);
}

namespace {

struct MailAiOutcomeRow
{
    // Becomes the last part of the test's name, so it must be unique in the list and made of
    // letters and digits.
    const char* name;
    int action;
    int status;           // of the server's reply
    const char* response; // the model's answer, or the server's error body
    // One digit per button, 1 for enabled, in the format that MailAiButtonStates returns.
    const char* buttons;  // Copy, Use as Reply, Apply Category, Mark as Spam
    // Index that FindSuggestedCategory must return, or -1 when the answer names no known category.
    int category;
    const char* shown; // a piece of the result text
};

// Adds the table row as a parameter and keeps the server, settings and clean-up of the base
// fixture.
class MailAiDialogOutcomeTest : public MailAiDialogTest, public ::testing::WithParamInterface<MailAiOutcomeRow>
{
};

} // namespace

TEST_P(MailAiDialogOutcomeTest, TheAnswerDecidesWhichFollowUpsAreOffered)
{
    const MailAiOutcomeRow& row = GetParam();
    // With status 200 the row's text is wrapped as a model answer; with another status it is sent
    // unchanged as the error body.
    Script({row.status == 200 ? MailAiGenerateReply(QString::fromUtf8(row.response))
                              : MailAiServerError(row.status, row.response)});
    auto dialog = OpenMailAiDialog();
    ASSERT_NO_FATAL_FAILURE(RunMailAiAction(*dialog, row.action));
    EXPECT_EQ(MailAiButtonStates(*dialog), row.buttons) << dialog->GetResultText().ToStdString();
    EXPECT_EQ(dialog->FindSuggestedCategory(), row.category);
    // Only a piece is compared, so a row need not repeat the changed line ends of the whole text.
    EXPECT_TRUE(dialog->GetResultText().q().contains(QString::fromUtf8(row.shown)))
        << dialog->GetResultText().ToStdString();
}

// The verdict is matched without regard to case or leading spaces, so "  spam: yes" enables Mark
// as Spam while "SPAM: NO" does not. A category comes from its CATEGORY line: Red Category gives 4
// even though the next line mentions Blue Category, and the unknown "Invoices" gives -1 and no
// Apply Category. Failed requests still enable Copy, so the error text can be copied.
INSTANTIATE_TEST_SUITE_P(
    Answers, MailAiDialogOutcomeTest,
    ::testing::Values(MailAiOutcomeRow{"SpamYesInLowerCase", 6, 200, "  spam: yes\nThe link hides its target.", "1001",
                                       -1, "spam: yes"},
                      MailAiOutcomeRow{"SpamNoInCapitals", 6, 200, "SPAM: NO\nA known sender.", "1000", -1, "SPAM: NO"},
                      MailAiOutcomeRow{"CategoryLineBeatsIndexOrder", 5, 200,
                                       "CATEGORY: Red Category\nUrgent money matters, not Blue Category.", "1010", 4,
                                       "CATEGORY: Red Category"},
                      MailAiOutcomeRow{"CategoryNotInTheList", 5, 200, "CATEGORY: Invoices", "1000", -1, "Invoices"},
                      MailAiOutcomeRow{"DraftOffersUseAsReply", 2, 200, "Dear Anna,\n\nI will pay on Friday.", "1100",
                                       -1, "Dear Anna,\r\n\r\nI will pay on Friday."},
                      MailAiOutcomeRow{"SummaryOffersOnlyCopy", 0, 200, "- Pay 1,250 EUR by Friday", "1000", -1,
                                       "Friday"},
                      // A failed request shows the server's error as text.
                      MailAiOutcomeRow{"ServerErrorIsText", 6, 500, "{\"error\":\"model runner ran out of memory\"}",
                                       "1000", -1, "model runner ran out of memory"},
                      MailAiOutcomeRow{"MissingModel", 0, 404, "{\"error\":\"model 'llama3.2:latest' not found\"}",
                                       "1000", -1, "not found"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(MailAiDialogTest, UseAsReplyFollowsTheActionWhenTheAnswerCame)
{
    // Two replies for two runs; the first belongs to action 2, the reply draft.
    Script({MailAiGenerateReply(QStringLiteral("Dear Anna, paid.")), MailAiGenerateReply(QStringLiteral("Paid."))});
    auto dialog = OpenMailAiDialog();
    ASSERT_NO_FATAL_FAILURE(RunMailAiAction(*dialog, 2));
    EXPECT_EQ(MailAiButtonStates(*dialog), "1100");
    // Another action chosen afterwards changes only the input label.
    MailAiActionList(*dialog)->setCurrentIndex(1);
    EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("MailAiInputLabel"))->text(), QStringLiteral("Question:"));
    EXPECT_EQ(MailAiButtonStates(*dialog), "1100");
    ASSERT_NO_FATAL_FAILURE(RunMailAiAction(*dialog, 1));
    // The second answer came from action 1, so the reply button goes off now and not earlier, when
    // the list selection changed.
    EXPECT_EQ(MailAiButtonStates(*dialog), "1000");
}

TEST_F(MailAiDialogTest, StaleAnswerAfterCloseAndReopenIsNeverShown)
{
    // The first reply is held back for 1500 ms, so it is still on its way when its dialog is
    // closed.
    Script({MailAiGenerateReply(QStringLiteral("FIRST ANSWER"), 1500), MailAiGenerateReply(QStringLiteral("SECOND"))});
    auto first = OpenMailAiDialog();
    QTest::mouseClick(MailAiButton(*first, "MailAiRun"), Qt::LeftButton);
    // Waits until the server has the first request. This ensures that the slow reply is taken by
    // the first dialog and "SECOND" is left for the second one.
    ASSERT_TRUE(WaitFor([this]() { return RequestCount() == 1; }));
    const int pending = first->RequestNumber();
    QTest::mouseClick(MailAiButton(*first, "MailAiClose"), Qt::LeftButton);
    EXPECT_EQ(first->result(), QDialog::Rejected);
    // Closing moves the number on by one. The pending answer carries the old number and so no
    // longer matches.
    EXPECT_EQ(first->RequestNumber(), pending + 1);
    // Kept to show later that the closed dialog's page did not change at all.
    const CString firstPage = first->ShownPage();

    auto second = OpenMailAiDialog();
    QTest::mouseClick(MailAiButton(*second, "MailAiRun"), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&]() { return !second->IsBusy(); }, 20000));
    EXPECT_EQ(second->GetResultText(), CString(L"SECOND"));
    // Every worker has posted by now: nothing else may arrive.
    ASSERT_TRUE(WaitForBackgroundOperations(20000));
    // Delivers whatever the finished workers posted before the test posts messages of its own.
    QCoreApplication::processEvents();

    // An answer for a number the dialog no longer waits for changes nothing,
    // also when it reports success.
    auto stale = std::make_unique<MailAiResult>();
    stale->requestNumber = pending;
    stale->success = true;
    stale->answer = L"FIRST ANSWER";
    // The closed dialog object still exists here, so the message can be posted to it. The point is
    // that the number makes the dialog ignore it.
    EXPECT_TRUE(WindowHandle(first.get()).Post(UM_MAIL_AI_RESULT, std::move(stale)));
    auto older = std::make_unique<MailAiResult>();
    // One below the current number, as an answer to an earlier request of the same dialog would
    // have.
    older->requestNumber = second->RequestNumber() - 1;
    older->success = true;
    older->answer = L"FIRST ANSWER";
    EXPECT_TRUE(WindowHandle(second.get()).Post(UM_MAIL_AI_RESULT, std::move(older)));
    // Posted messages are handled only when events are processed; without this the checks below
    // would pass before the dialog had seen them.
    QCoreApplication::processEvents();

    EXPECT_TRUE(first->GetResultText().IsEmpty());
    EXPECT_EQ(first->ShownPage(), firstPage);
    EXPECT_EQ(second->GetResultText(), CString(L"SECOND"));
    EXPECT_FALSE(second->ShownPage().q().contains(QStringLiteral("FIRST")));
    EXPECT_EQ(RequestCount(), 2u);
}

TEST_F(MailAiDialogTest, DisabledOllamaSendsNothing)
{
    // Changed after SetUp and before the dialog opens. TearDown puts the saved settings back.
    GetApplicationDefaults().m_ollamaEnabled = false;
    GetApplicationDefaults().m_remoteOllamaEnabled = false;
    auto dialog = OpenMailAiDialog();
    QTest::mouseClick(MailAiButton(*dialog, "MailAiRun"), Qt::LeftButton);
    // No wait is needed: the refusal is in place as soon as the click returns, because no worker
    // is started.
    EXPECT_FALSE(dialog->IsBusy());
    EXPECT_EQ(dialog->GetResultText(),
              CString(L"Ollama is disabled. Enable Remote AI (Ollama) or Local AI (Ollama) in Options."));
    EXPECT_TRUE(dialog->ShownPage().q().contains(QStringLiteral("Ollama is disabled.")));
    // The notice counts as result text, so it can be copied, but it offers no other follow-up.
    EXPECT_EQ(MailAiButtonStates(*dialog), "1000");
    EXPECT_EQ(dialog->RequestNumber(), 0);
    EXPECT_EQ(RequestCount(), 0u);
}

TEST_F(MailAiDialogTest, TheCallerLearnsHowTheDialogEnded)
{
    // Only two replies, because the third row closes the dialog without running an action.
    Script({MailAiGenerateReply(QStringLiteral("SPAM: YES\nThe sender is forged.")),
            MailAiGenerateReply(QStringLiteral("CATEGORY: Green Category"))});
    QWidget parent;
    const struct
    {
        int action;
        // The button that ends the dialog. Each one must give its own outcome: Mark as Spam and
        // Apply Category return the answer text and Apply Category also the index, here 1 for
        // Green Category. Close returns no text and -1.
        const char* button;
        MailAiDialogOutcome expected;
    } rows[] = {
        {6, "MailAiMarkSpam", {true, 3, CString(L"SPAM: YES\r\n\r\nThe sender is forged."), -1}},
        {5, "MailAiApplyCategory", {true, 2, CString(L"CATEGORY: Green Category"), 1}},
        {0, "MailAiClose", {false, 0, CString(L""), -1}},
    };
    for (const auto& row : rows) {
        bool driven = false;
        // RunMailAiDialog does not return until the dialog is closed, so the clicks are queued
        // beforehand and run inside the dialog's own event loop.
        QTimer::singleShot(0, &parent, [&]() {
            auto* dialog = qobject_cast<CMailAiDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            // Action 0 stands here for "run nothing", not for the first entry of the list.
            if (row.action != 0) {
                ASSERT_NO_FATAL_FAILURE(RunMailAiAction(*dialog, row.action));
            }
            QTest::mouseClick(MailAiButton(*dialog, row.button), Qt::LeftButton);
            // Reached only when the checks above have passed, since a failed assertion leaves just
            // the lambda. The outer test looks at the flag to notice that.
            driven = true;
        });
        const MailAiDialogOutcome outcome =
            RunMailAiDialog(CString(kMailAiTestSender), CString(kMailAiTestSubject), CString(kMailAiTestText), &parent);
        EXPECT_TRUE(driven);
        EXPECT_EQ(outcome, row.expected) << row.button;
    }
}

// Pictures of the dialog after a summary with a heading, fields, bullets and
// links, in a light and a dark look on a small and a large screen. Run by
// hand under Xvfb (QT_QPA_PLATFORM=xcb) with TAVMORA_SCREENSHOT_DIR set and
// --gtest_also_run_disabled_tests.
TEST_F(MailAiDialogTest, DISABLED_ScreenshotsAfterASummary)
{
    const QString out = qEnvironmentVariable("TAVMORA_SCREENSHOT_DIR");
    ASSERT_FALSE(out.isEmpty());
    // The text covers what the page formats: a heading, bold fields, bullets, a full link, a
    // mailto link and a bare www address.
    const QString answer = QStringLiteral(
        "## Invoice 42 from Anna Berg\n\n**From:** Anna Berg\n**Amount:** 1,250 EUR\n**Deadline:** Friday, "
        "18 December\n\n- Pay invoice 42 through the portal (https://portal.example.test/pay).\n- Ask "
        "[accounting](mailto:accounting@example.test) for the purchase order number.\n- The contract is "
        "on www.example.test/contracts.\n\nNo other requests are in the e-mail.");
    const struct
    {
        const char* name;
        int theme;
        QSize size;
    } shots[] = {{"light-1024x700", 0, QSize(1024, 700)},
                 {"dark-1024x700", 26, QSize(1024, 700)},
                 {"light-1920x1080", 0, QSize(1920, 1080)},
                 {"dark-1920x1080", 26, QSize(1920, 1080)}};
    for (const auto& shot : shots) {
        ApplyApplicationLookTheme(shot.theme);
        // Queued again for each picture, since a reply is used up by the request it answers.
        Script({MailAiGenerateReply(answer)});
        auto dialog = OpenMailAiDialog();
        ASSERT_NO_FATAL_FAILURE(RunMailAiAction(*dialog, 0, QStringLiteral("mention the deadline")));
        // Resized after the answer is in, so the page has to lay itself out again at the size
        // being shot.
        dialog->resize(shot.size);
        auto* view = dialog->findChild<CMailWebView2Ctrl*>(QStringLiteral("MailAiResult"));
        ASSERT_NE(view, nullptr);
        // The result page loads on its own time; a picture taken earlier could show an empty view.
        // The fixed wait that follows leaves time for painting after the load.
        ASSERT_TRUE(WaitFor([view]() { return view->IsDocumentReady(); }, 20000));
        QTest::qWait(800);
        EXPECT_TRUE(dialog->grab().save(
            QDir(out).filePath(QStringLiteral("mail-ai-dialog-%1.png").arg(QLatin1String(shot.name)))));
    }
    // Goes back to the light theme, as the look applies to the whole application and not just to
    // this dialog.
    ApplyApplicationLookTheme(0);
}
