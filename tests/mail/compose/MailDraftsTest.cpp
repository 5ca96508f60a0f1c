/*
 * Checks how a compose window keeps unsent work in two places: a draft row in the database and a
 * recovery file in the databases folder. SaveComposeDraft writes both, CloseNormally removes the
 * file when the row holds the text, and OfferDraftRecovery asks about files whose window is gone.
 * CComposeDrafts objects stand in for windows, so the order in which they are created, closed and
 * destroyed decides what the next one may offer. One test runs this same program as a child
 * process and kills it to get a real crash.
 */
#include "mail/window/MailDrafts.h"

#include "core/AppFolders.h"
#include "mail/backend/MailQueue.h"
#include "platform/ArchiveString.h"
#include "support/ProcessTestSupport.h"
#include "support/TestEnvironment.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QProcess>
#include <QtCore/QThread>

#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

namespace {

// Reads the rows afresh from the database at each call, so a caller sees what was stored and not
// what a window object remembers.
std::vector<MailDraft> Drafts()
{
    std::vector<MailDraft> drafts;
    CString error;
    EXPECT_TRUE(LoadDrafts(drafts, error)) << error.ToStdString();
    return drafts;
}

// The pattern matches the plain compose_recovery.draft as well as names with a suffix such as
// compose_recovery-gone.draft. A folder that does not exist gives an empty list.
QStringList RecoveryFiles()
{
    return QDir(GetDatabasesFolder().q()).entryList({QStringLiteral("compose_recovery*.draft")}, QDir::Files);
}

// Wraps the text in a full document with a style, as an editor would. Even an empty body is
// therefore not an empty string, and the emptiness check has to look past the markup. Account 1
// counts as valid and 0 as none.
ComposeSnapshot Typed(const wchar_t* body, int accountId = 1)
{
    ComposeSnapshot s;
    s.accountId = accountId;
    s.bodyHtml = CString(L"<html><body style=\"font:10pt sans-serif;\"><p>") + body + L"</p></body></html>";
    return s;
}

struct EmptinessRow
{
    const char* name;
    ComposeSnapshot snapshot;
    bool empty;
};

class ComposeEmptinessTest : public ::testing::TestWithParam<EmptinessRow>
{
};

// The judgement takes nothing but the snapshot, with no window and no earlier state.
TEST_P(ComposeEmptinessTest, JudgesTheDocumentInTheEditorNow)
{
    EXPECT_EQ(IsComposeSnapshotEmpty(GetParam().snapshot), GetParam().empty);
}

// Takes the snapshot by value and sets the one field that the member pointer selects, so a row can
// differ from a blank document in a single field.
ComposeSnapshot With(ComposeSnapshot s, CString ComposeSnapshot::*field, const wchar_t* value)
{
    s.*field = CString(value);
    return s;
}

// The signature is plain text with a line break, while the body shows it with br tags. The two
// match only when the body is compared as text.
ComposeSnapshot Signed(const wchar_t* body)
{
    ComposeSnapshot s = Typed(body);
    s.signatureText = L"Ann Example\nSales";
    return s;
}

// Refers to a path where the test creates no file; the entry in the list is what must make the
// snapshot count as not empty.
ComposeSnapshot Attached()
{
    ComposeSnapshot s = Typed(L"");
    s.attachments.push_back({CString(L"/tmp/a.pdf"), CString(L"a.pdf"), CString()});
    return s;
}

// Non-breaking spaces, breaks and an untouched signature are not work worth saving. A picture is,
// although it has no text, and so is a single filled field or an attachment.
INSTANTIATE_TEST_SUITE_P(
    Rows, ComposeEmptinessTest,
    ::testing::Values(EmptinessRow{"blank_document", Typed(L""), true},
                      EmptinessRow{"only_blanks_and_breaks", Typed(L"&nbsp; <br><br>"), true},
                      EmptinessRow{"typed_body_only", Typed(L"Typed but never addressed"), false},
                      EmptinessRow{"signature_only", Signed(L"<br>Ann Example<br>Sales"), true},
                      EmptinessRow{"signature_and_text", Signed(L"Hi<br>Ann Example<br>Sales"), false},
                      EmptinessRow{"pasted_picture_only", Typed(L"<img src=\"data:image/png;base64,AA==\">"), false},
                      EmptinessRow{"subject_only", With(Typed(L""), &ComposeSnapshot::subject, L"Hi"), false},
                      EmptinessRow{"bcc_only", With(Typed(L""), &ComposeSnapshot::bcc, L"b@x.test"), false},
                      EmptinessRow{"attachment_only", Attached(), false}),
    [](const auto& row) { return std::string(row.param.name); });

// The inner block destroys the first window before the next is created, as when the user closes
// one and later opens another.
TEST(ComposeDraftsTest, ATypedBodySurvivesCloseAsADraftAndLeavesNothingToRecover)
{
    {
        CComposeDrafts window;
        EXPECT_TRUE(window.SaveComposeDraft(Typed(L"Only typed text")));
        EXPECT_TRUE(QFile::exists(window.RecoveryFilePath().q()));
        // True says that the draft row holds the text, so the recovery file is no longer needed
        // and is deleted.
        window.CloseNormally(true);
    }
    const std::vector<MailDraft> drafts = Drafts();
    ASSERT_EQ(drafts.size(), 1u);
    EXPECT_TRUE(drafts[0].body.q().contains(QStringLiteral("Only typed text")));
    EXPECT_TRUE(RecoveryFiles().isEmpty());

    CComposeDrafts next;
    ComposeSnapshot restored;
    // No file is left, so there is nothing to ask about and the prompter must not have been used.
    EXPECT_EQ(next.OfferDraftRecovery(restored), CComposeDrafts::Offer::NothingOffered);
    EXPECT_EQ(TestPrompter().Count(), 0u);
    EXPECT_EQ(Drafts().size(), 1u); // an ordinary draft is never touched by the offer
}

// Follows one window through three saves: the first creates the row, the second updates it, and
// the third, with an empty body, takes row and file away again.
TEST(ComposeDraftsTest, SavesKeepUpdatingOneRowAndAnEmptiedWindowRemovesRowAndFile)
{
    CComposeDrafts window;
    ASSERT_TRUE(window.SaveComposeDraft(Typed(L"first")));
    // Kept to show that the second save reuses the row. A new id would mean one more draft for
    // each save.
    const int id = window.DraftId();
    ASSERT_TRUE(window.SaveComposeDraft(Typed(L"second")));
    EXPECT_EQ(window.DraftId(), id);
    ASSERT_EQ(Drafts().size(), 1u);
    EXPECT_TRUE(Drafts()[0].body.q().contains(QStringLiteral("second")));
    EXPECT_EQ(FileMode(window.RecoveryFilePath().q()), 0600);

    // False means that no draft is stored. Here that is the wanted result of an emptied window,
    // not an error, and the id goes back to 0 so that a later save would start a new row.
    EXPECT_FALSE(window.SaveComposeDraft(Typed(L"")));
    EXPECT_TRUE(Drafts().empty());
    EXPECT_EQ(window.DraftId(), 0);
    EXPECT_FALSE(QFile::exists(window.RecoveryFilePath().q()));
}

TEST(ComposeDraftsTest, WithoutAValidAccountOnlyTheRecoveryFileIsWrittenAndKeptOnClose)
{
    CComposeDrafts window;
    // A draft row needs an account, so the save returns false, yet the recovery file is written.
    // The result therefore tells about the row alone.
    EXPECT_FALSE(window.SaveComposeDraft(Typed(L"no account yet", 0)));
    EXPECT_TRUE(Drafts().empty());
    EXPECT_TRUE(QFile::exists(window.RecoveryFilePath().q()));
    // The file is the only copy of the text, so a normal close keeps it.
    window.CloseNormally(false);
    EXPECT_TRUE(QFile::exists(window.RecoveryFilePath().q()));
}

// Both windows are alive at once. The file of the first exists on disk, but as long as its window
// is open it does not count as abandoned.
TEST(ComposeDraftsTest, AnOpenWindowsFileIsNeverOfferedToAnother)
{
    CComposeDrafts open;
    ASSERT_TRUE(open.SaveComposeDraft(Typed(L"still being written")));
    EXPECT_TRUE(CComposeDrafts::FindAbandonedRecoveryFiles().empty());
    CComposeDrafts other;
    ComposeSnapshot restored;
    EXPECT_EQ(other.OfferDraftRecovery(restored), CComposeDrafts::Offer::NothingOffered);
    EXPECT_EQ(TestPrompter().Count(), 0u);
}

// A recovery file left by a window that is gone, as an older version or a
// killed process leaves it: no live lock beside it.
void LeaveAbandonedFile(const QString& name, const ComposeSnapshot& snapshot, int draftId)
{
    // Uses the same encoding the program reads back and writes nothing else, so no lock marks the
    // file as in use. A draft id of 0 means that it names no row.
    WriteFileBytes(GetDatabaseFilePath(CString(name)).q(), EncodeComposeRecovery(snapshot, draftId));
}

// Saying No throws away the recovery copy alone. The saved draft it points to is separate work and
// must stay in the list.
TEST(ComposeDraftsTest, NoDeletesTheAbandonedFileButNotTheDraftRowItNames)
{
    MailDraft row;
    row.accountId = 1;
    row.subject = L"kept";
    CString error;
    ASSERT_TRUE(SaveDraft(row, error)) << error.ToStdString();
    // Comes after SaveDraft because it needs the id which that call puts into row.
    LeaveAbandonedFile(QStringLiteral("compose_recovery-gone.draft"),
                       With(Typed(L"x"), &ComposeSnapshot::subject, L"kept"), row.id);

    TestPrompter().Script({PromptResult::No});
    CComposeDrafts window;
    ComposeSnapshot restored;
    EXPECT_EQ(window.OfferDraftRecovery(restored), CComposeDrafts::Offer::Declined);
    ASSERT_EQ(TestPrompter().Count(), 1u);
    const PromptRequest asked = TestPrompter().Taken()[0].request;
    EXPECT_EQ(asked.text, L"Tavmora found an unsent recovered draft. Restore it?");
    EXPECT_EQ(asked.icon, PromptIcon::Question);
    EXPECT_EQ(asked.buttons, PromptButtons::YesNo);
    EXPECT_EQ(asked.defaultResult, PromptResult::Yes);
    EXPECT_TRUE(RecoveryFiles().isEmpty());
    ASSERT_EQ(Drafts().size(), 1u);
    EXPECT_EQ(Drafts()[0].id, row.id);
}

// Leaves two abandoned files, of which only the later one names a draft row. The window must pick
// that one and take over both its file and its row.
TEST(ComposeDraftsTest, YesRestoresTheNewestFileAndCarriesOnWithItsDraftRow)
{
    ComposeSnapshot older = With(Typed(L"older"), &ComposeSnapshot::subject, L"Older");
    LeaveAbandonedFile(QStringLiteral("compose_recovery.draft"), older, 0);
    QFile(GetDatabaseFilePath(CString(L"compose_recovery.draft")).q())
        .setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime);
    MailDraft row;
    row.accountId = 1;
    CString error;
    ASSERT_TRUE(SaveDraft(row, error)) << error.ToStdString();
    ComposeSnapshot newer = With(Typed(L"newer"), &ComposeSnapshot::to, L"ann@example.test");
    newer.attachments.push_back({CString(L"/tmp/n.txt"), CString(L"n.txt"), CString(L"text/plain")});
    LeaveAbandonedFile(QStringLiteral("compose_recovery-newer.draft"), newer, row.id);

    TestPrompter().Script({PromptResult::Yes});
    CComposeDrafts window;
    ComposeSnapshot restored;
    ASSERT_EQ(window.OfferDraftRecovery(restored), CComposeDrafts::Offer::Restored);
    // Compares the snapshots as a whole, so a recipient or attachment lost on the way through the
    // file would show.
    EXPECT_EQ(restored, newer);
    EXPECT_EQ(window.DraftId(), row.id);
    // The window goes on writing to the recovered file instead of starting one of its own, so the
    // same work is not left behind in two files.
    EXPECT_TRUE(window.RecoveryFilePath().q().endsWith(QStringLiteral("compose_recovery-newer.draft")));

    ASSERT_TRUE(window.SaveComposeDraft(restored));
    EXPECT_EQ(Drafts().size(), 1u); // the same row, no copy
    // The older file waits for the next window.
    EXPECT_EQ(CComposeDrafts::FindAbandonedRecoveryFiles().size(), 1u);
}

// A damaged file still gives back the fields before the break. Since not everything could be read,
// the file is kept, unlike after No.
TEST(ComposeDraftsTest, AFileCutShortRestoresWhatWasReadAndStays)
{
    QByteArray bytes;
    // The strings are stored in the file's field order: the first comes back as to and the fourth
    // as subject. Two more bytes follow and then the file ends, so reading fails after the
    // subject.
    for (const wchar_t* field : {L"ann@example.test", L"", L"", L"Cut"})
        WriteArchiveString(bytes, CString(field));
    WriteFileBytes(GetDatabaseFilePath(CString(L"compose_recovery-cut.draft")).q(),
                   bytes + QByteArray::fromHex("fffe"));

    TestPrompter().Script({PromptResult::Yes});
    CComposeDrafts window;
    ComposeSnapshot restored;
    EXPECT_EQ(window.OfferDraftRecovery(restored), CComposeDrafts::Offer::PartlyRestored);
    EXPECT_EQ(restored.to, L"ann@example.test");
    EXPECT_EQ(restored.subject, L"Cut");
    EXPECT_EQ(RecoveryFiles(), QStringList{QStringLiteral("compose_recovery-cut.draft")});
}

// Runs in a child process only: a window that saved its work and is then
// killed without closing.
TEST(ComposeDraftsChild, DISABLED_SavesAndWaitsToBeKilled)
{
    // The parent's folders, not the ones this process was given.
    ::setenv("LOCALAPPDATA", qgetenv("TAVMORA_CHILD_LOCALAPPDATA").constData(), 1);
    // Must be created after the folder variable is set, or its files could land in this process's
    // own folders, where the parent would not find them.
    CComposeDrafts window;
    ComposeSnapshot s = With(Typed(L"typed before the crash"), &ComposeSnapshot::subject, L"Crash");
    ASSERT_TRUE(window.SaveComposeDraft(s));
    std::fputs("saved\n", stdout);
    // Output to a pipe is held back until flushed. Without this the parent would not see the word
    // and would wait until its time runs out.
    std::fflush(stdout);
    // Keeps the window open until the kill. Leaving the loop would run the destructor and make
    // this an orderly end instead of a crash.
    for (;;)
        QThread::sleep(1);
}

// The child writes into this test's folders, so after the kill its files and its row can be
// checked here directly.
TEST(ComposeDraftsTest, AKilledWindowLeavesARecoveryFileTheNextStartOffers)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Passed under a separate name because the child's own test setup gives it other folders; the
    // child copies the value over before it opens its window.
    env.insert(QStringLiteral("TAVMORA_CHILD_LOCALAPPDATA"), TestFolders::LocalAppData());
    child.setProcessEnvironment(env);
    // Starts this same test program. The disabled test needs both the flag that allows it and the
    // filter that picks it alone.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_also_run_disabled_tests"),
                 QStringLiteral("--gtest_filter=ComposeDraftsChild.DISABLED_SavesAndWaitsToBeKilled")});
    ASSERT_TRUE(child.waitForStarted());
    QByteArray output;
    ASSERT_TRUE(WaitFor(
        [&] {
            // Output is collected over the calls, since each read empties the pipe and the word
            // may arrive in pieces. A child that ends early also stops the wait, so a failed start
            // does not cost the full 30 seconds.
            output += child.readAllStandardOutput();
            return output.contains("saved") || child.state() != QProcess::Running;
        },
        30000));
    // The wait also ends when the child exits, so this makes sure it is still running and that the
    // kill really interrupts an open window.
    ASSERT_EQ(child.state(), QProcess::Running);
    child.kill();
    ASSERT_TRUE(child.waitForFinished());
    ASSERT_EQ(RecoveryFiles().size(), 1);
    ASSERT_EQ(Drafts().size(), 1u);

    TestPrompter().Script({PromptResult::Yes});
    CComposeDrafts next;
    ComposeSnapshot restored;
    ASSERT_EQ(next.OfferDraftRecovery(restored), CComposeDrafts::Offer::Restored);
    EXPECT_EQ(restored.subject, L"Crash");
    EXPECT_TRUE(restored.bodyHtml.q().contains(QStringLiteral("typed before the crash")));
    // The id was stored in the recovery file, so the new window carries on with the row the killed
    // one had saved.
    EXPECT_EQ(next.DraftId(), Drafts()[0].id);
}

// Enter at the question keeps the recovered work (the prompter gives the
// default answer, as Enter does), and only the window that took the work
// over is ever asked about it.
TEST(ComposeDraftsTest, EnterRestoresRecoveredWorkAndItIsOfferedOnce)
{
    LeaveAbandonedFile(QStringLiteral("compose_recovery-enter.draft"),
                       With(Typed(L"recovered words"), &ComposeSnapshot::subject, L"Recovered"), 0);
    {
        CComposeDrafts first;
        ComposeSnapshot restored;
        // No answer is scripted, so the prompt's default decides, and that has to be Yes: a
        // careless Enter must not delete the work.
        ASSERT_EQ(first.OfferDraftRecovery(restored), CComposeDrafts::Offer::Restored);
        ASSERT_EQ(TestPrompter().Count(), 1u);
        EXPECT_EQ(TestPrompter().Taken()[0].request.defaultResult, PromptResult::Yes);
        EXPECT_EQ(restored.subject, L"Recovered");

        CComposeDrafts second;
        ComposeSnapshot none;
        // The first window is still open and has taken the file over, so the second finds nothing,
        // even though the file is still on disk.
        EXPECT_EQ(second.OfferDraftRecovery(none), CComposeDrafts::Offer::NothingOffered);
        // The save runs first and its result tells the close whether the row holds the text. With
        // true the file is deleted, so later windows have nothing to offer.
        first.CloseNormally(first.SaveComposeDraft(restored));
    }
    CComposeDrafts later;
    ComposeSnapshot none;
    EXPECT_EQ(later.OfferDraftRecovery(none), CComposeDrafts::Offer::NothingOffered);
    // Still the one prompt from the first window; neither of the other two asked.
    EXPECT_EQ(TestPrompter().Count(), 1u);
    ASSERT_EQ(Drafts().size(), 1u);
    EXPECT_EQ(Drafts()[0].subject, L"Recovered");
}

} // namespace
