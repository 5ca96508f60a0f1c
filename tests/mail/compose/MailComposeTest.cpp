/*
 * Drives the send path of the compose window without showing it: a ComposeSnapshot is filled by
 * hand, passed to QueueComposedMessage, and the outcome is read back from the outbox, the recorded
 * prompts and the spool files. Table-driven suites pin the order of the checks, the size limit,
 * the detection of executables, the HTML cleanup and the delays. The last test goes further and
 * runs a send job against a test server. The tests share the temporary root, the outbox and the
 * scripted prompter, so their counts rely on each test starting with these empty.
 */
#include "mail/window/MailCompose.h"

#include "mail/backend/MailContacts.h"
#include "mail/backend/MailQueue.h"
#include "mail/window/MailComposeSpool.h"
#include "mail/window/MailDrafts.h"
#include "mainframe/sendreceive/SendReceiveTestSupport.h"
#include "support/ProcessTestSupport.h"
#include "support/TestEnvironment.h"

#include <QtCore/QBuffer>
#include <QtCore/QDateTime>
#include <QtCore/QFileInfo>
#include <QtCore/QTimeZone>
#include <QtGui/QImage>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

// Writes under the temporary test root and returns the full path. The same name gives the same
// path, so a test that needs two files must give them two names.
QString MakeFile(const QString& name, const QByteArray& bytes)
{
    const QString path = TestFolders::Root() + QStringLiteral("/") + name;
    WriteFileBytes(path, bytes);
    return path;
}

// A file of the given size that takes no disk space.
QString MakeSparseFile(const QString& name, qint64 size)
{
    // The file is created empty first and then stretched by resize, so a 25 MiB attachment costs
    // no writing of 25 MiB.
    const QString path = MakeFile(name, QByteArray());
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadWrite) && file.resize(size));
    return path;
}

// The path need not exist: QFileInfo takes the name from the string alone, which is how the
// missing-file rows get an attachment for a file that was never made. The content type is the same
// generic one whatever the file is, so the checks get no hint from it.
MailFileAttachment Attachment(const QString& path)
{
    return {CString(path), CString(QFileInfo(path).fileName()), CString(L"application/octet-stream")};
}

// Joins the due and the scheduled messages, because a message just queued still waits for its
// delay and would be missed by a look at the due ones alone. Due rows come first in the result.
std::vector<OutboxMessage> AllQueued()
{
    std::vector<OutboxMessage> due;
    std::vector<OutboxMessage> scheduled;
    CString error;
    EXPECT_TRUE(LoadDueOutboxMessages(due, error)) << error.ToStdString();
    EXPECT_TRUE(LoadScheduledOutboxMessages(scheduled, error)) << error.ToStdString();
    due.insert(due.end(), scheduled.begin(), scheduled.end());
    return due;
}

// Gives the texts of the prompts shown so far in the order they appeared, so one comparison proves
// which prompts came, in what sequence, and that no other came.
std::vector<std::string> PromptTexts()
{
    std::vector<std::string> texts;
    for (const CRecordingPrompter::Shown& shown : TestPrompter().Taken())
        texts.push_back(shown.request.text.ToStdString());
    return texts;
}

// --- The order of Send's checks -------------------------------------------

enum Files : unsigned {
    // The values are single bits, so a row can combine them: kMissing | kOversized is 3 and
    // attaches both files. kOversized and kExecutable must not be combined, since both use the
    // path big.exe.
    kNone = 0,
    kMissing = 1,    // a path that does not exist
    kOversized = 2,  // 25 MiB + 1 byte, named .exe
    kExecutable = 4, // a small .exe
    kPlain = 8,      // a small PDF
};

// One call of QueueComposedMessage with the prompts and the outcome it must give. A row usually
// has several faults at once, and the prompt that appears shows which check ran first.
struct OrderRow
{
    const char* name;
    bool validFrom;
    unsigned files;
    const wchar_t* bcc; // the only recipient field set; empty: none
    // Answers given to the prompts in order. With an empty list the prompter gives each prompt's
    // default answer.
    std::vector<PromptResult> answers;
    std::vector<std::string> expectedTexts; // "{missing}" stands for the missing path
    ComposeSendOutcome outcome;
};

// Found by GoogleTest through argument-dependent lookup; failures then name the row instead of
// dumping its bytes.
void PrintTo(const OrderRow& row, std::ostream* os)
{
    *os << row.name;
}

// Holds the attachment's name, so it fits only rows whose executable is called big.exe.
const char* const kExeQuestion = "These attachment types can contain executable code:\n\nbig.exe\n\nSend them anyway?";

class ComposeSendOrderTest : public ::testing::TestWithParam<OrderRow>
{
};

// Attaches the files the row asks for, scripts the answers, queues once and then compares outcome,
// prompts and outbox. These are EXPECT checks, so a wrong outcome still shows which prompts led to
// it.
TEST_P(ComposeSendOrderTest, ChecksFromThenAttachmentsThenRecipients)
{
    const OrderRow& row = GetParam();
    ComposeSnapshot s;
    // Account 0 stands for no valid From account.
    s.accountId = row.validFrom ? 1 : 0;
    s.bcc = CString(row.bcc);
    s.subject = L"Order";
    s.bodyHtml = L"<p>Body</p>";
    // Built here because the temporary root is known only at run time. The same path goes into the
    // expected text in place of the {missing} mark.
    const QString missing = TestFolders::Root() + QStringLiteral("/gone.pdf");
    if (row.files & kMissing)
        s.attachments.push_back(Attachment(missing));
    // One byte over the limit and named .exe, so this file breaks the size rule and would also
    // raise the executable question. A single prompt about the size proves that the question was
    // not reached.
    if (row.files & kOversized)
        s.attachments.push_back(Attachment(MakeSparseFile(QStringLiteral("big.exe"), kMaxMessageAttachmentBytes + 1)));
    if (row.files & kExecutable)
        s.attachments.push_back(Attachment(MakeFile(QStringLiteral("big.exe"), "MZ")));
    if (row.files & kPlain)
        s.attachments.push_back(Attachment(MakeFile(QStringLiteral("report.pdf"), "%PDF-1.4")));

    TestPrompter().Script(row.answers);
    CComposeDrafts drafts;
    OutboxMessage queued;
    EXPECT_EQ(QueueComposedMessage(s, kComposeSendDelaySeconds, drafts, queued), row.outcome);

    // A copy, because the row returned by GetParam is const and the mark has to be replaced.
    std::vector<std::string> expected = row.expectedTexts;
    for (std::string& text : expected)
        if (text == "{missing}")
            text = "Attachment is missing or unavailable:\n" + missing.toStdString();
    EXPECT_EQ(PromptTexts(), expected);
    // A refused message must leave no row behind; a queued one must leave exactly one.
    EXPECT_EQ(AllQueued().size(), row.outcome == ComposeSendOutcome::Queued ? 1u : 0u);
}

const std::string kNoFrom = "Select a valid From account before sending.";
const std::string kNoRecipient = "Enter at least one recipient before sending.";
// The total is rounded to one decimal, so 26214401 bytes, one more than the limit, still reads as
// 25.0 MB.
const std::string kTooBig = "Attachments total 25.0 MB. The maximum supported message attachment size is 25 MB.";
const std::string kCanceled = "Sending was canceled because an executable attachment was not approved.";

// The first rows hold two or more faults and expect the text for the earliest check. For example,
// from_before_everything has no account, a missing file and no recipient, yet only the From text
// appears. The executable rows cover Yes, No and no scripted answer; the last of these has a
// recipient, so nothing but the default No can stop it.
INSTANTIATE_TEST_SUITE_P(
    Rows, ComposeSendOrderTest,
    ::testing::Values(
        OrderRow{"from_before_everything", false, kMissing, L"", {}, {kNoFrom}, ComposeSendOutcome::NoFromAccount},
        OrderRow{"missing_file_before_size",
                 true,
                 kMissing | kOversized,
                 L"",
                 {},
                 {"{missing}"},
                 ComposeSendOutcome::AttachmentsRefused},
        OrderRow{"size_before_executable_question",
                 true,
                 kOversized,
                 L"",
                 {},
                 {kTooBig},
                 ComposeSendOutcome::AttachmentsRefused},
        OrderRow{"executable_yes_then_recipients",
                 true,
                 kExecutable,
                 L"",
                 {PromptResult::Yes},
                 {kExeQuestion, kNoRecipient},
                 ComposeSendOutcome::NoRecipient},
        OrderRow{"executable_no_cancels",
                 true,
                 kExecutable,
                 L"",
                 {PromptResult::No},
                 {kExeQuestion, kCanceled},
                 ComposeSendOutcome::AttachmentsRefused},
        OrderRow{"executable_default_answer_is_no",
                 true,
                 kExecutable,
                 L"b@x.test",
                 {},
                 {kExeQuestion, kCanceled},
                 ComposeSendOutcome::AttachmentsRefused},
        OrderRow{"no_recipient", true, kPlain, L"", {}, {kNoRecipient}, ComposeSendOutcome::NoRecipient},
        OrderRow{"bcc_alone_is_enough", true, kPlain, L"b@x.test", {}, {}, ComposeSendOutcome::Queued}),
    [](const auto& row) { return std::string(row.param.name); });

// Calls the validation directly, with no answer scripted. The default No makes it return false,
// and the recorded request then shows how the question was put.
TEST(ComposeSendTest, TheExecutableQuestionIsAWarningWithNoAsDefault)
{
    CString error;
    EXPECT_FALSE(ValidateAttachmentsForSend({Attachment(MakeFile(QStringLiteral("setup.msi"), "x"))}, error));
    // Must stop the test on failure, since the next line reads element 0.
    ASSERT_EQ(TestPrompter().Count(), 1u);
    const PromptRequest asked = TestPrompter().Taken()[0].request;
    EXPECT_EQ(asked.icon, PromptIcon::Warning);
    EXPECT_EQ(asked.buttons, PromptButtons::YesNo);
    EXPECT_EQ(asked.defaultResult, PromptResult::No);
}

struct SizeRow
{
    const char* name;
    // The sizes in bytes, one file for each. The limit applies to their sum, so a row can go over
    // it with files that are each small enough.
    std::vector<qint64> sizes;
    bool passes;
};

class ComposeSizeLimitTest : public ::testing::TestWithParam<SizeRow>
{
};

// Validates sparse files of the given sizes directly, without queueing, so that the limit is
// tested to the byte.
TEST_P(ComposeSizeLimitTest, CountsTheTotalOfAllAttachments)
{
    std::vector<MailFileAttachment> files;
    int n = 0;
    // The counter gives part1.bin, part2.bin and so on. With one shared name the second resize
    // would change the first file too and the total would be wrong.
    for (qint64 size : GetParam().sizes)
        files.push_back(Attachment(MakeSparseFile(QStringLiteral("part%1.bin").arg(++n), size)));
    CString error;
    EXPECT_EQ(ValidateAttachmentsForSend(files, error), GetParam().passes);
    // Both failing rows total 26214401 bytes, so one text fits them. When validation passes, the
    // error must stay empty.
    EXPECT_EQ(error.ToStdString(), GetParam().passes ? std::string() : kTooBig);
    // A size failure comes back through error and raises no prompt here; the prompt seen in the
    // order tests is shown by the queueing step around this call. The .bin names raise no
    // executable question either.
    EXPECT_EQ(TestPrompter().Count(), 0u);
}

// The limit is inclusive. 10485760 + 15728640 is 26214400, exactly 25 MiB, and passes; one byte
// more in the second file fails, although neither file is over the limit alone.
INSTANTIATE_TEST_SUITE_P(Boundary, ComposeSizeLimitTest,
                         ::testing::Values(SizeRow{"exactly_25_mib", {kMaxMessageAttachmentBytes}, true},
                                           SizeRow{"one_byte_more", {kMaxMessageAttachmentBytes + 1}, false},
                                           SizeRow{"split_exactly", {10485760, 15728640}, true},
                                           SizeRow{"split_one_byte_more", {10485760, 15728641}, false}),
                         [](const auto& row) { return std::string(row.param.name); });

struct ExecutableRow
{
    const char* name;
    const char* fileName;
    // The bytes written to disk. In the ELF rows the literal is split after \x7F because E is a
    // hex digit too and would be read as part of the escape. The length passed along counts the
    // bytes: 1 + 3 + 2 is 6, and 1 + 3 is 4.
    QByteArray content;
    const char* sentAs; // the name the recipient sees; null: the file's own
    bool executable;
};

class ComposeExecutableTest : public ::testing::TestWithParam<ExecutableRow>
{
};

// Writes a real file, since the content has to be read as well as the name. Either one is enough
// to make the attachment executable.
TEST_P(ComposeExecutableTest, KnowsProgramsByNameAndByContent)
{
    const ExecutableRow& row = GetParam();
    MailFileAttachment a = Attachment(MakeFile(QString::fromLatin1(row.fileName), row.content));
    // Changes only the name sent along; the file on disk keeps its own. A script stored as
    // notes.txt but sent as notes.sh must still be caught.
    if (row.sentAs)
        a.fileName = CString(row.sentAs);
    EXPECT_EQ(IsExecutableAttachment(a), row.executable);
}

// The upper-case .EXE and the mixed-case .AppImage show that letter case does not matter. An ELF
// file is recognised with no extension and also behind .txt. The one-byte file holds just the
// start of the ELF mark: it must count as harmless content without a read past its end.
INSTANTIATE_TEST_SUITE_P(
    Types, ComposeExecutableTest,
    ::testing::Values(ExecutableRow{"windows_program", "setup.EXE", "MZ", nullptr, true},
                      ExecutableRow{"powershell", "run.ps1", "x", nullptr, true},
                      ExecutableRow{"shell_script", "install.sh", "#!/bin/sh", nullptr, true},
                      ExecutableRow{"desktop_entry", "app.desktop", "[Desktop Entry]", nullptr, true},
                      ExecutableRow{"appimage", "Tool.AppImage", "x", nullptr, true},
                      ExecutableRow{"run_installer", "driver.run", "x", nullptr, true},
                      ExecutableRow{"java_archive", "app.jar", "PK", nullptr, true},
                      ExecutableRow{"elf_without_extension", "tool",
                                    QByteArray("\x7F"
                                               "ELF\x02\x01",
                                               6),
                                    nullptr, true},
                      ExecutableRow{"elf_named_as_text", "notes.txt",
                                    QByteArray("\x7F"
                                               "ELF",
                                               4),
                                    nullptr, true},
                      ExecutableRow{"sent_under_a_program_name", "notes.txt", "hello", "notes.sh", true},
                      ExecutableRow{"text_file", "notes.txt", "hello", nullptr, false},
                      ExecutableRow{"pdf", "report.pdf", "%PDF", nullptr, false},
                      ExecutableRow{"short_file", "a", "\x7F", nullptr, false}),
    [](const auto& row) { return std::string(row.param.name); });

struct CleanRow
{
    const char* name;
    const wchar_t* editor;
    const wchar_t* sent;
};

class ComposeCleanHtmlTest : public ::testing::TestWithParam<CleanRow>
{
};

// Compares the whole document, so a space left behind where an attribute was cut out fails the
// test as well.
TEST_P(ComposeCleanHtmlTest, SendsTheDocumentWithoutTheEditorsTraces)
{
    EXPECT_EQ(CleanEditorHtml(CString(GetParam().editor)).ToStdString(), CString(GetParam().sent).ToStdString());
}

// The attribute goes in its bare, single-quoted and double-quoted forms and in any letter case,
// along with the space before it. The same words outside a tag are the user's text and must stay.
// Of two doctypes the first is dropped together with the line break after it; a single one is left
// as it was.
INSTANTIATE_TEST_SUITE_P(
    Rows, ComposeCleanHtmlTest,
    ::testing::Values(
        CleanRow{"editable_body", L"<html><body contenteditable=\"true\"><p>Hi</p></body></html>",
                 L"<html><body><p>Hi</p></body></html>"},
        CleanRow{"bare_and_single_quoted", L"<div CONTENTEDITABLE><p contenteditable='false'>x</p></div>",
                 L"<div><p>x</p></div>"},
        CleanRow{"word_in_the_text_stays", L"<p>set contenteditable=true to edit</p>",
                 L"<p>set contenteditable=true to edit</p>"},
        CleanRow{"doubled_doctype", L"<!DOCTYPE html>\n<!doctype html><html></html>", L"<!doctype html><html></html>"},
        CleanRow{"single_doctype_stays", L"<!DOCTYPE html><html></html>", L"<!DOCTYPE html><html></html>"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(ComposeEditorTest, PointSizesMapToTheEditorsFontSizes)
{
    // The pairs sit on the edges of each step: 8 gives 1, 9 to 11 give 2, 12 to 17 give 3, 18 to
    // 23 give 4, and from 24 on the result is 5, still so at 72.
    const std::pair<int, int> rows[] = {{8, 1}, {9, 2}, {11, 2}, {12, 3}, {17, 3}, {18, 4}, {23, 4}, {24, 5}, {72, 5}};
    for (const auto& [points, size] : rows)
        EXPECT_EQ(EditorFontSizeForPoints(points), size) << points << " points";
}

// --- Queueing ---------------------------------------------------------------

struct DelayRow
{
    const char* name;
    int delay;
    // Differs from delay where the ten-second minimum applies: a delay of 0 is expected to give
    // 10.
    int expectedSeconds;
};

class ComposeDelayTest : public ::testing::TestWithParam<DelayRow>
{
};

// Takes the clock before and after queueing, since the exact moment in between is unknown, and
// checks that the stored time lies in that window moved on by the expected delay.
TEST_P(ComposeDelayTest, TheRowIsDueAfterTheWindowsDelayButNeverSoonerThanTenSeconds)
{
    ComposeSnapshot s;
    s.accountId = 1;
    s.to = L"ann@example.test";
    s.bodyHtml = L"<p>x</p>";
    CComposeDrafts drafts;
    OutboxMessage queued;
    // The stored time has whole seconds, so a second of slack is given on each side. A message
    // queued at 12:00:00.7 may be stored as 12:00:10, which is earlier than 12:00:10.7 but not
    // than 12:00:09.7.
    const QDateTime before = QDateTime::currentDateTimeUtc().addMSecs(-1000);
    ASSERT_EQ(QueueComposedMessage(s, GetParam().delay, drafts, queued), ComposeSendOutcome::Queued);
    const QDateTime after = QDateTime::currentDateTimeUtc().addMSecs(1000);

    const std::vector<OutboxMessage> rows = AllQueued();
    ASSERT_EQ(rows.size(), 1u);
    QDateTime due = QDateTime::fromString(rows[0].sendAfter.q(), QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    // The parsed text carries no zone and is taken as local time. This relabels it as UTC without
    // moving the clock reading; otherwise the comparison would be off by the machine's UTC offset.
    due.setTimeZone(QTimeZone::utc());
    EXPECT_GE(due, before.addSecs(GetParam().expectedSeconds)) << rows[0].sendAfter.ToStdString();
    EXPECT_LE(due, after.addSecs(GetParam().expectedSeconds)) << rows[0].sendAfter.ToStdString();
}

// The three numeric choices give 15 * 60 = 900, 3600 and 86400 seconds, so tomorrow means 24 hours
// from now and not a fixed time of day.
INSTANTIATE_TEST_SUITE_P(Delays, ComposeDelayTest,
                         ::testing::Values(DelayRow{"send_now", kComposeSendDelaySeconds, 10},
                                           DelayRow{"no_delay_still_waits", 0, 10},
                                           DelayRow{"in_15_minutes", SendLaterDelaySeconds(33265), 900},
                                           DelayRow{"in_1_hour", SendLaterDelaySeconds(33266), 3600},
                                           DelayRow{"tomorrow", SendLaterDelaySeconds(33267), 86400}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(ComposeSendTest, SendLaterNamesItsThreeChoices)
{
    EXPECT_EQ(SendLaterWhenText(33265), L"in 15 minutes");
    EXPECT_EQ(SendLaterWhenText(33266), L"in 1 hour");
    EXPECT_EQ(SendLaterWhenText(33267), L"tomorrow");
    // A number outside the three choices gives 0. Passed on to queueing, that would still become
    // the ten-second wait.
    EXPECT_EQ(SendLaterDelaySeconds(33268), 0);
}

// Saves the message as a draft first, so that there is a row and a recovery file for queueing to
// remove, then looks for all three kinds of recipient in the recent list.
TEST(ComposeSendTest, QueueingRemovesTheDraftAndRemembersEveryRecipient)
{
    CComposeDrafts drafts;
    ComposeSnapshot s;
    s.accountId = 1;
    s.to = L"Ann <ann@example.test>";
    s.cc = L"bob@example.test";
    s.bcc = L"carol@example.test";
    s.subject = L"Hello";
    s.bodyHtml = L"<p>Hi</p>";
    ASSERT_TRUE(drafts.SaveComposeDraft(s));
    // Taken before queueing, so that the check afterwards looks at the very file this save wrote.
    const QString recovery = drafts.RecoveryFilePath().q();
    ASSERT_TRUE(QFile::exists(recovery));

    OutboxMessage queued;
    ASSERT_EQ(QueueComposedMessage(s, 10, drafts, queued), ComposeSendOutcome::Queued);
    std::vector<MailDraft> left;
    CString error;
    ASSERT_TRUE(LoadDrafts(left, error));
    EXPECT_TRUE(left.empty());
    EXPECT_FALSE(QFile::exists(recovery));
    EXPECT_EQ(drafts.DraftId(), 0);

    std::vector<CString> recent;
    ASSERT_TRUE(LoadRecentRecipients(recent, error, 1)) << error.ToStdString();
    std::vector<std::string> addresses;
    for (const CString& a : recent)
        addresses.push_back(a.ToStdString());
    // Matches parts of the entries in any order, so it does not matter whether a display name such
    // as Ann is stored with the address or whether the list holds more.
    EXPECT_THAT(addresses, ::testing::IsSupersetOf({::testing::HasSubstr("ann@example.test"),
                                                    ::testing::HasSubstr("bob@example.test"),
                                                    ::testing::HasSubstr("carol@example.test")}));
}

// What is sent must be what was attached at the moment of Send. The source is overwritten after
// queueing, and the copy named in the row has to keep the old bytes.
TEST(ComposeSendTest, AttachmentsAreCopiedIntoAPrivateSpoolWhenQueued)
{
    const QString original = MakeFile(QStringLiteral("plan.txt"), "version one");
    ComposeSnapshot s;
    s.accountId = 1;
    s.to = L"ann@example.test";
    s.bodyHtml = L"<p>Plan</p>";
    // The shown name differs from the file's own, plan.txt, so the test can tell that the row
    // keeps the shown one.
    s.attachments.push_back({CString(original), CString(L"Plan for Q3.txt"), CString(L"text/plain")});
    CComposeDrafts drafts;
    OutboxMessage queued;
    ASSERT_EQ(QueueComposedMessage(s, 10, drafts, queued), ComposeSendOutcome::Queued);

    WriteFileBytes(original, "version two, written after Send");
    const std::vector<OutboxMessage> rows = AllQueued();
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_EQ(rows[0].attachments.size(), 1u);
    const MailFileAttachment& copy = rows[0].attachments[0];
    EXPECT_NE(copy.filePath, CString(original));
    EXPECT_EQ(copy.fileName, L"Plan for Q3.txt");
    EXPECT_EQ(copy.contentType, L"text/plain");
    EXPECT_EQ(ReadFileBytes(copy.filePath.q()), "version one");
    // The copy may be read and written by its owner alone, and both its folder and the spool root
    // can be entered by the owner alone.
    EXPECT_EQ(FileMode(copy.filePath.q()), 0600);
    EXPECT_EQ(FileMode(QFileInfo(copy.filePath.q()).path()), 0700);
    EXPECT_EQ(FileMode(GetOutboxSpoolFolder().q()), 0700);

    // Once the row is gone (sent or undone) the next Send clears its copy.
    CString error;
    ASSERT_TRUE(DeleteOutboxMessage(rows[0].id, error));
    // The second message has no attachment, so it adds no copy of its own and what is checked next
    // is purely the cleanup.
    s.attachments.clear();
    ASSERT_EQ(QueueComposedMessage(s, 10, drafts, queued), ComposeSendOutcome::Queued);
    EXPECT_FALSE(QFile::exists(copy.filePath.q()));
    // The folder that held the copy has to go too, or empty folders would pile up in the spool.
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(copy.filePath.q()).path()));
}

// --- End to end ---------------------------------------------------------

QByteArray TinyPngBase64()
{
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png.toBase64();
}

using ComposeEndToEndTest = SendReceiveTest;

// A message with a pasted picture, an attachment and a hidden recipient
// goes out once its delay has passed, exactly as it was when queued.
TEST_F(ComposeEndToEndTest, AQueuedMessageReachesTheRecipientWithPictureAttachmentAndHiddenBcc)
{
    const MailAccount account = SavedAccount();
    const QString attachment = MakeFile(QStringLiteral("minutes.txt"), "minutes as attached");
    ComposeSnapshot s;
    s.accountId = account.id;
    s.to = Address("to");
    s.bcc = Address("hidden");
    s.subject = CString(QStringLiteral("Compose %1").arg(tag));
    // The picture is embedded as a data URL with the inline mark, as pasted content. Sending has
    // to turn it into a separate part of the message.
    s.bodyHtml = CString(QStringLiteral("<html><body><p>See the picture:</p><img src=\"data:image/png;base64,%1\" "
                                        "alt=\"\" data-tavmora-inline=\"true\"></body></html>")
                             .arg(QString::fromLatin1(TinyPngBase64())));
    s.attachments.push_back({CString(attachment), CString(L"minutes.txt"), CString(L"text/plain")});
    CComposeDrafts drafts;
    OutboxMessage queued;
    ASSERT_EQ(QueueComposedMessage(s, kComposeSendDelaySeconds, drafts, queued), ComposeSendOutcome::Queued);
    WriteFileBytes(attachment, "changed after Send");

    // Before the delay has passed nothing is due.
    EXPECT_TRUE(Due().empty());
    CString error;
    // Makes the row due at once instead of waiting out the ten seconds. It relies on queueing
    // having filled in the id of queued.
    ASSERT_TRUE(RescheduleOutboxMessage(queued.id, 0, error)) << error.ToStdString();
    const SendReceiveResult result = RunJob(Job({account}, false));
    EXPECT_EQ(result.sent, 1) << result.firstIssue.ToStdString();

    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    const QByteArray& data = sent[0].data;
    // Both recipients must be in the SMTP envelope, or the hidden one would get nothing. The
    // message data must name the hidden one nowhere, neither as an address nor in a Bcc header
    // line.
    EXPECT_TRUE(sent[0].rcptTos.contains(Address("to").q()));
    EXPECT_TRUE(sent[0].rcptTos.contains(Address("hidden").q()));
    EXPECT_FALSE(data.contains(Address("hidden").ToUtf8()));
    EXPECT_FALSE(data.toLower().contains("\nbcc:"));
    // The picture travels as a related part with a Content-ID, and the body refers to it through a
    // cid: link. The data URL itself must be gone.
    EXPECT_TRUE(data.contains("multipart/related")) << data.constData();
    EXPECT_TRUE(data.contains("Content-ID:")) << data.constData();
    EXPECT_TRUE(data.contains("cid:")) << data.constData();
    EXPECT_FALSE(data.contains("data:image/png"));
    EXPECT_TRUE(data.contains("minutes.txt"));
    // The attachment may be sent as plain text or as Base64, so both are tried. Comparing the
    // encoded form works because text is the whole file, so the encoding starts at the same byte,
    // and 19 bytes give just 28 characters, too few for a line break.
    const auto carries = [&data](const QByteArray& text) {
        return data.contains(text) || data.contains(text.toBase64());
    };
    EXPECT_TRUE(carries("minutes as attached")) << data.constData();
    EXPECT_FALSE(carries("changed after Send"));
    // A copy was filed in the server's Sent folder, and the row has left the outbox, so the
    // message cannot go out a second time.
    EXPECT_EQ(ServerCount("Sent"), 1);
    EXPECT_TRUE(AllQueued().empty());
}

} // namespace
