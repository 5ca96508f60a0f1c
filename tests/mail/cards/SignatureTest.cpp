/*
 * Tests mail signatures along their whole path: the SQLite store, the conversion to RTF and HTML,
 * the dialog that edits them, its format bar, and the draft check that has to tell a signature
 * from what the user wrote. Helpers write picture files, build signature records and reload the
 * store, so assertions look at saved data and not at objects in memory. The dialog tests save
 * signatures before they open the dialog, and queue file choices and prompt answers ahead of the
 * call that asks for them. The last tests build a formatted signature in a document and place it
 * in message bodies.
 */
#include "mail/backend/MailAccount.h"
#include "mail/cards/CardsDialogChild.h"
#include "mail/window/MailDrafts.h"
#include "mail/window/MailReading.h"
#include "mail/window/SignatureContent.h"
#include "mail/window/SignatureStore.h"
#include "mail/window/ui/SignatureDialog.h"
#include "platform/RtfCodec.h"
#include "platform/Sqlite.h"
#include "records/ui/TaskFormatBar.h"
#include "support/TestEnvironment.h"

#include <QtCore/QBuffer>
#include <QtGui/QImage>
#include <QtGui/QTextBlock>
#include <QtGui/QTextCursor>
#include <QtGui/QTextDocument>
#include <QtTest/QTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFontComboBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTextEdit>

#include <gtest/gtest.h>

#include <string>

namespace {

// A small GIF: three by two red pixels.
const QByteArray kGif =
    QByteArray::fromHex("47494638396103000200f00000ff000000000021f90400000000002c0000000003000200000202845f003b");

// Encodes a one-coloured picture in memory, so the tests need no picture files of their own.
// QImage::save needs the buffer to be open for writing.
QByteArray Png(QColor color = Qt::darkBlue, QSize size = QSize(6, 4))
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The name matters beyond the path: the HTML made from a picture carries it as the alt text.
CString TempFile(const char* name, const QByteArray& bytes)
{
    const QString path = TestFolders::Root() + QLatin1Char('/') + QLatin1String(name);
    WriteFileBytes(path, bytes);
    return CString(path);
}

// The RTF and the HTML are both made from the name, so whichever body a test looks at tells which
// signature it came from. The id is left for SaveSignature to fill in.
MailSignature Signature(const wchar_t* name, bool isDefault = false)
{
    MailSignature s;
    s.name = name;
    s.rtf = PlainTextToRtf(CString(name));
    s.html = L"<div class=\"tavmora-signature\">" + CString(name) + L"</div>";
    s.isDefault = isDefault;
    return s;
}

// Reads the store afresh on each call, so a test sees what was written and not its own copy. A
// failed load is reported here, and the caller goes on with what was read.
std::vector<MailSignature> Stored()
{
    std::vector<MailSignature> out;
    CString error;
    EXPECT_TRUE(LoadSignatures(out, error)) << error.ToStdString();
    return out;
}

// Returns a list and not a single name, so that two defaults, or none, fail the comparison.
std::vector<CString> Defaults()
{
    std::vector<CString> names;
    for (const MailSignature& s : Stored()) {
        if (s.isDefault)
            names.push_back(s.name);
    }
    return names;
}

TEST(SignatureStoreTest, SavesUpdatesDeletesAndKeepsOneDefault)
{
    CString error;
    MailSignature work = Signature(L"Work", true);
    MailSignature home = Signature(L"home");
    ASSERT_TRUE(SaveSignature(work, error)) << error.ToStdString();
    ASSERT_TRUE(SaveSignature(home, error));
    EXPECT_GT(work.id, 0);
    std::vector<MailSignature> all = Stored();
    ASSERT_EQ(all.size(), 2u);
    // SaveSignature writes the new id into its argument, so work and home can be compared with the
    // loaded records directly.
    EXPECT_EQ(all[0], work); // the default first
    EXPECT_EQ(all[1], home);

    // Saving home as the default has to take the flag from Work, whose own record is not saved
    // again.
    home.isDefault = true;
    home.rtf = PlainTextToRtf(CString(L"Home sweet home"));
    ASSERT_TRUE(SaveSignature(home, error));
    EXPECT_EQ(Defaults(), std::vector<CString>{CString(L"home")});
    EXPECT_EQ(Stored()[0].rtf, home.rtf);

    // A refused write leaves the default where it was.
    {
        // The inner scope ends this connection before the next save opens the store again.
        CSqliteDatabase db;
        ASSERT_TRUE(OpenSignatureStore(db, error));
        // The trigger fires for updates that set the name column. A statement that merely clears
        // is_default would still go through, so home keeps its flag only if such a change is
        // undone, or not yet made, when the save fails.
        ASSERT_TRUE(db.Exec("CREATE TRIGGER refuse BEFORE UPDATE OF name ON email_signatures BEGIN SELECT "
                            "RAISE(ABORT, 'read-only'); END;",
                            error));
    }
    work.isDefault = true;
    EXPECT_FALSE(SaveSignature(work, error));
    // The message is the text of the trigger's RAISE behind a fixed prefix, which shows that the
    // database's own reason reaches the caller.
    EXPECT_EQ(error, CString(L"SQLite error: read-only"));
    EXPECT_EQ(Defaults(), std::vector<CString>{CString(L"home")});

    ASSERT_TRUE(DeleteSignature(home.id, error));
    ASSERT_EQ(Stored().size(), 1u);
    EXPECT_EQ(Stored()[0].id, work.id);
}

TEST(SignatureStoreTest, OlderFileWithoutHtmlColumnIsUpgraded)
{
    CString error;
    {
        CSqliteDatabase db;
        // The old table has to exist before the first store call, since that is where the upgrade
        // is expected. It has no column for the HTML body and holds one row.
        ASSERT_TRUE(db.Open(GetSettingsDatabasePath(), 15000, true, error)) << error.ToStdString();
        ASSERT_TRUE(
            db.Exec("CREATE TABLE email_signatures ( id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, "
                    "body_rtf TEXT NOT NULL, is_default INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL "
                    "DEFAULT CURRENT_TIMESTAMP, updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP);"
                    "INSERT INTO email_signatures (name, body_rtf, is_default) VALUES ('Old', '{\\rtf1 Old}', 1);",
                    error))
            << error.ToStdString();
    }
    // Loading alone must bring the file up to date. The old row keeps its name and gets an empty
    // HTML body, as there is nothing to fill it from.
    std::vector<MailSignature> all = Stored();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].name, CString(L"Old"));
    EXPECT_TRUE(all[0].html.IsEmpty());
    all[0].html = L"<div class=\"tavmora-signature\">Old</div>";
    // Shows that the upgraded file can also be written, not just read.
    ASSERT_TRUE(SaveSignature(all[0], error)) << error.ToStdString();
    EXPECT_EQ(Stored()[0].html, all[0].html);
}

TEST(SignatureContentTest, PlainTextToRtfGoldenAndReadBack)
{
    // Covers the characters RTF reserves (braces and the backslash), both kinds of line end, an
    // empty line, and letters outside ASCII.
    const CString text(L"Jane {Doe}\r\nC:\\temp\n\nGr\u00fc\u00dfe \u674e");
    const CString rtf = PlainTextToRtf(text);
    EXPECT_EQ(rtf, CString(L"{\\rtf1\\ansi\\deff0{Jane \\{Doe\\}\\par C:\\\\temp\\par \\par Gr\\u252?\\u223?e "
                           L"\\u26446?}}"));
    QTextDocument document;
    ASSERT_TRUE(RtfToDocument(rtf, document));
    EXPECT_EQ(document.toPlainText(), QString::fromWCharArray(L"Jane {Doe}\nC:\\temp\n\nGr\u00fc\u00dfe \u674e"));
    EXPECT_EQ(PlainTextToRtf(CString(L"")), CString(L"{\\rtf1\\ansi\\deff0{}}"));
}

TEST(SignatureContentTest, PictureSizeLimitIsTenMebibytes)
{
    QByteArray atLimit = Png();
    // Fills the file up to the limit with zero bytes after the picture's end, which do not stop it
    // from being decoded. The size is then the one thing in which the two files differ, by a
    // single byte.
    atLimit.append(QByteArray(static_cast<qsizetype>(kMaxSignaturePictureBytes) - atLimit.size(), '\0'));
    ASSERT_EQ(atLimit.size(), 10485760);
    const CString accepted = TempFile("limit.png", atLimit);
    const CString refused = TempFile("over.png", atLimit + QByteArray(1, '\0'));

    const CString rtf = ImageFileToRtfPicture(accepted);
    ASSERT_FALSE(rtf.IsEmpty());
    EXPECT_TRUE(rtf.q().startsWith(QLatin1String("{\\rtf1\\ansi{\\pict\\pngblip\n89504e470d0a1a0a")));
    // The header "{\rtf1\ansi{\pict\pngblip" with its line break is 26 characters. Each byte takes
    // two hex digits, 20971520 in all, each 32 bytes add one more character, 327680, and two
    // braces close it: 21299228.
    EXPECT_EQ(rtf.GetLength(), 26 + 10485760 * 2 + 10485760 / 32 + 2);
    EXPECT_FALSE(ImageFileToHtmlImage(accepted).IsEmpty());
    EXPECT_TRUE(ImageFileToRtfPicture(refused).IsEmpty());
    EXPECT_TRUE(ImageFileToHtmlImage(refused).IsEmpty());

    // The dialog says so and leaves the editor as it was.
    CMailSignatureDialog dialog;
    // The file choice has to be queued before InsertImage, which asks for it.
    TestChooser().ScriptFile(refused);
    dialog.InsertImage();
    ASSERT_EQ(TestPrompter().Count(), 1u);
    EXPECT_EQ(TestPrompter().Taken()[0].request.text, CString(L"Unable to insert this image."));
    EXPECT_TRUE(dialog.Editor()->document()->isEmpty());
    TestChooser().ScriptFile(accepted);
    dialog.InsertImage();
    // The count is still one, so the accepted picture raised no second message.
    EXPECT_EQ(TestPrompter().Count(), 1u);
    // A picture shows in plain text as one object replacement character, so this also proves that
    // no stray text or line break came along.
    EXPECT_EQ(dialog.Editor()->toPlainText(), QString(QChar::ObjectReplacementCharacter));
}

// The file's bytes decide its type, and the name plays no part. PNG and JPEG are embedded under
// their own type, a GIF as PNG. Files that cannot be decoded give an empty string from both
// functions, even cut.png, which starts like a proper PNG.
TEST(SignatureContentTest, PicturesAreTypedByTheirContent)
{
    const QByteArray png = Png();
    const struct
    {
        const char* file;
        QByteArray bytes;
        const char* blip; // empty: refused
        const char* mimeType;
    } rows[] = {
        {"logo.png", png, "\\pngblip", "image/png"},
        {"logo-named.jpg", png, "\\pngblip", "image/png"}, // the name does not decide
        {"photo.jpg",
         [] {
             QImage image(5, 5, QImage::Format_RGB32);
             image.fill(Qt::red);
             QByteArray b;
             QBuffer buffer(&b);
             buffer.open(QIODevice::WriteOnly);
             image.save(&buffer, "JPEG");
             return b;
         }(),
         "\\jpegblip", "image/jpeg"},
        {"anim.gif", kGif, "\\pngblip", "image/png"},
        {"fake.png", QByteArray("not a picture at all"), "", ""},
        {"cut.png", png.left(png.size() / 2), "", ""},
        {"empty.png", QByteArray(), "", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file);
        const CString path = TempFile(row.file, row.bytes);
        const CString rtf = ImageFileToRtfPicture(path);
        const CString html = ImageFileToHtmlImage(path);
        // An empty blip marks a row that must be refused, in RTF and HTML alike.
        if (QByteArray(row.blip).isEmpty()) {
            EXPECT_TRUE(rtf.IsEmpty());
            EXPECT_TRUE(html.IsEmpty());
            continue;
        }
        EXPECT_TRUE(rtf.q().startsWith(QStringLiteral("{\\rtf1\\ansi{\\pict") + QLatin1String(row.blip) + "\n"));
        const QString prefix = QStringLiteral("<img alt=\"%1\" src=\"data:%2;base64,")
                                   .arg(QLatin1String(row.file), QLatin1String(row.mimeType));
        ASSERT_TRUE(html.q().startsWith(prefix)) << html.Left(120).ToStdString();
        const QByteArray data = QByteArray::fromBase64(html.q().mid(prefix.size()).chopped(2).toLatin1()); // drop "\">"
        // Looks at the decoded bytes themselves, so a type named in the data URL that does not fit
        // the content would be noticed.
        EXPECT_EQ(DetectRtfPictureType(data), QLatin1String(row.mimeType) == QLatin1String("image/png")
                                                  ? RtfPictureType::Png
                                                  : RtfPictureType::Jpeg);
        // A GIF is encoded anew as PNG, so its bytes differ and it is enough that they decode. PNG
        // and JPEG data must arrive byte for byte, without a loss of quality from saving again.
        if (row.bytes.startsWith("GIF"))
            EXPECT_FALSE(QImage::fromData(data, "PNG").isNull());
        else
            EXPECT_EQ(data, row.bytes);
    }
    // A file that does not exist is treated like an unreadable one: empty result, no exception.
    EXPECT_TRUE(ImageFileToRtfPicture(CString(TestFolders::Root() + QStringLiteral("/missing.png"))).IsEmpty());
}

TEST(SignatureContentTest, HtmlComesFromTheDocumentWithItsPicturesAndEscapedText)
{
    QTextDocument document;
    QTextCursor cursor(&document);
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    // The text looks like markup on purpose: it must come out escaped, while the bold format
    // around it becomes a real style.
    cursor.insertText(QStringLiteral("Jane <b>&\"Doe\""), bold);
    InsertRtf(cursor, ImageFileToRtfPicture(TempFile("a.gif", kGif)));
    const CString html = BuildSignatureHtml(document);
    EXPECT_TRUE(html.q().startsWith(QLatin1String("<div class=\"tavmora-signature\">")));
    EXPECT_TRUE(html.q().endsWith(QLatin1String("</div>")));
    EXPECT_TRUE(html.q().contains(QLatin1String("Jane &lt;b&gt;&amp;&quot;Doe&quot;"))) << html.ToStdString();
    EXPECT_TRUE(html.q().contains(QLatin1String("font-weight:700")));
    // iVBORw0KGgo is how the PNG file signature begins in base64, so the GIF was converted on its
    // way in.
    EXPECT_TRUE(html.q().contains(QLatin1String("<img src=\"data:image/png;base64,iVBORw0KGgo")));
    // The result is a fragment that goes into the body of a message, so it may not bring a body
    // tag of its own or keep picture names in place of the data.
    EXPECT_FALSE(html.q().contains(QLatin1String("tavmora-picture:")));
    EXPECT_FALSE(html.q().contains(QLatin1String("<body")));
    // A carriage return with its line feed makes one <br>, not two.
    EXPECT_EQ(HtmlEscapeWithBreaks(CString(L"a&b<c>\"d\"\r\ne")), CString(L"a&amp;b&lt;c&gt;&quot;d&quot;<br>e"));
}

TEST(SignatureDialogTest, WritesFormattedSignatureWithAPictureAndReSavingKeepsIt)
{
    const CString png = TempFile("logo.png", Png(Qt::darkRed));
    {
        CMailSignatureDialog dialog;
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Signatures"));
        EXPECT_TRUE(Find<QCheckBox>(dialog, "defaultCheck")->isChecked()); // the first one
        CTaskFormatBar* bar = dialog.FormatBar();
        EXPECT_EQ(bar->GetFontName(), CString(L"Calibri"));
        // A twip is a twentieth of a point, so 220 is 11 points.
        EXPECT_EQ(bar->GetFontSizeTwips(), 220);

        // The blanks around the name are to be trimmed: the store holds "Work" further down.
        Find<QLineEdit>(dialog, "nameEdit")->setText(QStringLiteral(" Work "));
        QTextEdit* editor = dialog.Editor();
        editor->setFocus();
        QTest::keyClicks(editor, QStringLiteral("Jane Doe"));
        editor->selectAll();
        // Triggering the bar's actions also tests their connection to the dialog's editor, which
        // calling ApplyCommand directly would skip.
        bar->Action(CTaskFormatBar::ID_BOLD)->trigger();
        bar->Action(CTaskFormatBar::ID_ALIGN_CENTER)->trigger();
        // Everything is still selected after the formatting. The caret goes to the end first, or
        // Return would replace the text.
        QTextCursor end = editor->textCursor();
        end.movePosition(QTextCursor::End);
        editor->setTextCursor(end);
        QTest::keyClick(editor, Qt::Key_Return);
        TestChooser().ScriptFile(png);
        Find<QPushButton>(dialog, "insertImageButton")->click();
        dialog.accept();
        ASSERT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_GT(dialog.GetChosenId(), 0);
        // The plain text leaves out the picture's placeholder character and the line break before
        // it.
        EXPECT_EQ(dialog.GetPlainText(), CString(L"Jane Doe"));
        EXPECT_TRUE(dialog.GetHtml().q().contains(QLatin1String("data:image/png;base64,")));
    }
    std::vector<MailSignature> stored = Stored();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].name, CString(L"Work"));
    EXPECT_TRUE(stored[0].isDefault);
    EXPECT_TRUE(stored[0].rtf.q().contains(QLatin1String("\\b")));
    EXPECT_TRUE(stored[0].rtf.q().contains(QLatin1String("\\qc")));
    EXPECT_TRUE(stored[0].rtf.q().contains(QLatin1String("\\pngblip")));

    // Opened again and saved with a new name only: the picture stays in
    // both bodies, the formatting too.
    {
        // Opening the dialog again loads the stored RTF into the editor, so this part tests
        // reading as well as writing.
        CMailSignatureDialog dialog;
        QTextDocument* document = dialog.Editor()->document();
        EXPECT_EQ(document->toPlainText(), QStringLiteral("Jane Doe\n") + QChar(QChar::ObjectReplacementCharacter));
        // The alignment value can hold vertical flags too, so the horizontal one is masked out
        // before the comparison.
        EXPECT_EQ(document->begin().blockFormat().alignment() & Qt::AlignHCenter, Qt::AlignHCenter);
        Find<QLineEdit>(dialog, "nameEdit")->setText(QStringLiteral("Work (new)"));
        dialog.accept();
        ASSERT_EQ(dialog.result(), QDialog::Accepted);
    }
    stored = Stored();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].name, CString(L"Work (new)"));
    EXPECT_TRUE(stored[0].rtf.q().contains(QLatin1String("\\pngblip")));
    // Saving writes both bodies again from the editor's document. A picture lost while the RTF was
    // loaded would be missing here, although the user changed nothing but the name.
    EXPECT_TRUE(stored[0].html.q().contains(QLatin1String("<img src=\"data:image/png;base64,iVBORw0KGgo")));
    EXPECT_TRUE(stored[0].html.q().contains(QLatin1String("font-weight:700")));
}

TEST(SignatureDialogTest, OkOnAnEmptyFormReturnsTheSelectedSignatureWithoutSaving)
{
    CString error;
    MailSignature work = Signature(L"Work", true);
    MailSignature home = Signature(L"Home");
    ASSERT_TRUE(SaveSignature(work, error));
    ASSERT_TRUE(SaveSignature(home, error));

    CMailSignatureDialog dialog;
    auto* list = Find<QListWidget>(dialog, "signatureList");
    ASSERT_EQ(list->count(), 2);
    // The default comes first and is marked in the list text. The mark belongs to the list alone,
    // as the stored name stays "Work".
    EXPECT_EQ(list->item(0)->text(), QStringLiteral("Work (default)"));
    EXPECT_EQ(dialog.Editor()->toPlainText(), QStringLiteral("Work"));
    list->setCurrentRow(1);
    EXPECT_EQ(dialog.Editor()->toPlainText(), QStringLiteral("Home"));
    // The box is not ticked for a new signature now that a default exists; with an empty store it
    // is.
    Find<QPushButton>(dialog, "newButton")->click();
    EXPECT_FALSE(Find<QCheckBox>(dialog, "defaultCheck")->isChecked());
    dialog.accept();
    // The form is empty after New, so OK returns the signature selected before it, Home, with its
    // stored id, HTML and RTF.
    EXPECT_EQ(dialog.GetChosenId(), home.id);
    EXPECT_EQ(dialog.GetHtml(), home.html);
    EXPECT_EQ(dialog.GetRtf(), home.rtf);
    // Nothing was added or changed: an empty form must not be saved as a nameless signature.
    EXPECT_EQ(Stored(), (std::vector<MailSignature>{work, home}));
}

TEST(SignatureDialogTest, NameIsNeededAndDeleteAsksFirst)
{
    CString error;
    MailSignature work = Signature(L"Work");
    ASSERT_TRUE(SaveSignature(work, error));
    CMailSignatureDialog dialog;
    // The editor still holds the text "Work", so the form is not empty and a name is required.
    // That is the difference from the test before, where OK went through.
    Find<QLineEdit>(dialog, "nameEdit")->clear();
    dialog.accept();
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    ASSERT_EQ(TestPrompter().Count(), 1u);
    EXPECT_EQ(TestPrompter().Taken()[0].request.text, CString(L"Enter a signature name."));

    // Answers are used in the order given: the first delete gets No and leaves the signature, the
    // second gets Yes and removes it.
    TestPrompter().Script({PromptResult::No, PromptResult::Yes});
    dialog.DeleteCurrentSignature();
    EXPECT_EQ(Stored().size(), 1u);
    dialog.DeleteCurrentSignature();
    // Taken also holds the earlier message about the name, so the latest prompt is read from the
    // back.
    EXPECT_EQ(TestPrompter().Taken().back().request.text, CString(L"Delete this signature?"));
    EXPECT_EQ(TestPrompter().Taken().back().request.icon, PromptIcon::Question);
    EXPECT_TRUE(Stored().empty());
    // After the delete the form must not go on showing the signature that is gone.
    EXPECT_TRUE(dialog.Editor()->document()->isEmpty());
}

TEST(TaskFormatBarTest, CommandsChangeTheSelection)
{
    QTextEdit editor;
    CTaskFormatBar bar;
    // The buttons and the font boxes are filled by separate calls; the test makes both before it
    // uses the bar.
    bar.InitializeButtons();
    bar.InitializeFontCombos();
    EXPECT_EQ(bar.FontSizeBox()->count(), 16);
    editor.setPlainText(QStringLiteral("one\ntwo"));
    // The selection spans two blocks, so the block commands below have to reach both lines.
    editor.selectAll();

    bar.ApplyCommand(editor, CTaskFormatBar::ID_BOLD);
    EXPECT_EQ(editor.currentCharFormat().fontWeight(), QFont::Bold);
    // Bold is a switch: the same command on bold text takes it off again.
    bar.ApplyCommand(editor, CTaskFormatBar::ID_BOLD);
    EXPECT_EQ(editor.currentCharFormat().fontWeight(), QFont::Normal);
    bar.ApplyCommand(editor, CTaskFormatBar::ID_UNDERLINE);
    EXPECT_TRUE(editor.currentCharFormat().fontUnderline());
    bar.SetTextColor(QColor(0, 128, 0));
    bar.ApplyCommand(editor, CTaskFormatBar::ID_TEXT_COLOR);
    EXPECT_EQ(editor.currentCharFormat().foreground().color(), QColor(0, 128, 0));
    // An invalid colour stands for automatic. It has to remove the foreground brush, not set
    // black, so that the text follows the palette.
    bar.SetTextColor(QColor());
    bar.ApplyCommand(editor, CTaskFormatBar::ID_TEXT_COLOR);
    EXPECT_EQ(editor.currentCharFormat().foreground().style(), Qt::NoBrush);
    bar.FontSizeBox()->setEditText(QStringLiteral("14"));
    bar.ApplyCommand(editor, CTaskFormatBar::ID_FONT_SIZE);
    EXPECT_EQ(editor.currentCharFormat().fontPointSize(), 14);
    // Text that is no number gives -1, and the size command then leaves the selection at 14
    // points.
    bar.FontSizeBox()->setEditText(QStringLiteral("big"));
    EXPECT_EQ(bar.GetFontSizeTwips(), -1);
    bar.ApplyCommand(editor, CTaskFormatBar::ID_FONT_SIZE);
    EXPECT_EQ(editor.currentCharFormat().fontPointSize(), 14);

    bar.ApplyCommand(editor, CTaskFormatBar::ID_BULLETS);
    EXPECT_NE(editor.document()->begin().textList(), nullptr);
    // Both blocks must belong to the same list object; two lists of one entry each would look
    // alike. Repeating the command takes both blocks out again.
    EXPECT_EQ(editor.document()->begin().textList(), editor.document()->lastBlock().textList());
    bar.ApplyCommand(editor, CTaskFormatBar::ID_BULLETS);
    EXPECT_EQ(editor.document()->begin().textList(), nullptr);
    EXPECT_EQ(editor.document()->lastBlock().textList(), nullptr);
    bar.ApplyCommand(editor, CTaskFormatBar::ID_ALIGN_RIGHT);
    EXPECT_EQ(editor.document()->lastBlock().blockFormat().alignment() & Qt::AlignRight, Qt::AlignRight);
}

// The colour menu lists the colours the edited text uses, each once, in the
// order they first appear; choosing one applies it like the button.
TEST(TaskFormatBarTest, ColorMenuListsTheDocumentsColors)
{
    QTextEdit editor;
    CTaskFormatBar bar;
    bar.InitializeButtons();
    bar.SetEditedDocument(editor.document());
    std::vector<int> commands;
    QObject::connect(&bar, &CTaskFormatBar::CommandTriggered, [&commands](int id) { commands.push_back(id); });
    // Rebuilds the menu before reading it, since the document changes between the calls, and
    // writes a separator as "-" so that the layout can be compared too.
    const auto texts = [&bar]() {
        bar.RebuildColorMenu();
        QStringList out;
        for (QAction* action : bar.ColorMenu()->actions())
            out << (action->isSeparator() ? QStringLiteral("-") : action->text());
        return out;
    };
    // Plain text in the automatic colour has none to list.
    editor.setPlainText(QStringLiteral("plain"));
    // Without colours the heading and its separator are left out as well.
    EXPECT_EQ(texts(),
              (QStringList{QStringLiteral("Automatic"), QStringLiteral("-"), QStringLiteral("More Colors...")}));

    editor.clear();
    QTextCursor cursor(editor.document());
    // An invalid colour leaves the foreground unset, which is how automatic text differs from text
    // coloured black by hand.
    const auto write = [&cursor](const char* text, const QColor& color) {
        QTextCharFormat format;
        if (color.isValid())
            format.setForeground(color);
        cursor.insertText(QLatin1String(text), format);
    };
    write("red ", QColor(200, 0, 0));
    write("auto ", QColor());
    write("blue ", QColor(0, 0, 255));
    cursor.insertBlock();
    write("red again", QColor(200, 0, 0));
    // Red is used again in the second block but listed once, at its first place, and the automatic
    // text adds nothing. The names in the menu are hex: 200 is C8, which gives #C80000.
    EXPECT_EQ(CTaskFormatBar::DocumentTextColors(*editor.document()),
              (std::vector<QColor>{QColor(200, 0, 0), QColor(0, 0, 255)}));
    EXPECT_EQ(texts(), (QStringList{QStringLiteral("Automatic"), QStringLiteral("-"),
                                    QStringLiteral("Document's Colors"), QStringLiteral("#C80000"),
                                    QStringLiteral("#0000FF"), QStringLiteral("-"), QStringLiteral("More Colors...")}));
    EXPECT_EQ(bar.Action(CTaskFormatBar::ID_TEXT_COLOR)->text(), QStringLiteral("Text Color..."));

    // The entries count from zero: Automatic, separator, heading, #C80000, then #0000FF at 4.
    bar.ColorMenu()->actions().at(4)->trigger();
    EXPECT_EQ(bar.GetTextColor(), QColor(0, 0, 255));
    // Choosing an entry sets the bar's colour and sends one text colour command, so a listener
    // need not know that the menu was used.
    EXPECT_EQ(commands, std::vector<int>{CTaskFormatBar::ID_TEXT_COLOR});
    // Automatic is the first entry and resets the bar to an invalid colour.
    bar.ColorMenu()->actions().at(0)->trigger();
    EXPECT_FALSE(bar.GetTextColor().isValid());
}

// In the signature dialog the menu follows the signature shown, and a
// colour chosen there colours the selection.
TEST(TaskFormatBarTest, SignatureDialogColorMenuFollowsTheShownSignature)
{
    MailSignature signature = Signature(L"Green");
    // The colour table starts with an empty entry, which is colour 0, automatic, so \cf1 is the
    // green. Of the two blanks after \cf0 the first ends the control word and the second is text,
    // which gives "Green text".
    signature.rtf = L"{\\rtf1\\ansi{\\colortbl;\\red0\\green128\\blue0;}\\cf1 Green\\cf0  text}";
    CString error;
    ASSERT_TRUE(SaveSignature(signature, error)) << error.ToStdString();
    CMailSignatureDialog dialog;
    CTaskFormatBar* bar = dialog.FormatBar();
    bar->RebuildColorMenu();
    QAction* green = nullptr;
    // Finds the entry by its text: green 128 is 80 in hex, hence #008000. If the menu did not
    // follow the loaded signature, green would stay null and the assertion below would end the
    // test.
    for (QAction* action : bar->ColorMenu()->actions())
        if (action->text() == QStringLiteral("#008000"))
            green = action;
    ASSERT_NE(green, nullptr);
    QTextEdit* editor = dialog.Editor();
    QTextCursor cursor = editor->textCursor();
    cursor.movePosition(QTextCursor::End);
    // Moving back with the anchor kept selects the last word, "text", which is in the automatic
    // colour so far.
    cursor.movePosition(QTextCursor::StartOfWord, QTextCursor::KeepAnchor);
    editor->setTextCursor(cursor);
    ASSERT_EQ(cursor.selectedText(), QStringLiteral("text"));
    green->trigger();
    // A new cursor at the end reports the format of the character before it, the last letter of
    // "text", so the colour is read from the document itself.
    QTextCursor last(editor->document());
    last.movePosition(QTextCursor::End);
    EXPECT_EQ(last.charFormat().foreground().color(), QColor(0, 128, 0));

    // A new signature has no colours of its own.
    dialog.ClearForm();
    bar->RebuildColorMenu();
    for (QAction* action : bar->ColorMenu()->actions())
        EXPECT_NE(action->text(), QStringLiteral("Document's Colors"));
}

const wchar_t* const kSignatureHtml = L"<div class=\"tavmora-signature\"><p>Ann &amp; Co</p></div>";

// The name becomes part of the test's name, so it must be unique in the table and made of letters,
// digits and underscores.
struct PlainBodyRow
{
    const char* name;
    const wchar_t* body;
    const wchar_t* signatureText;
    const wchar_t* signatureHtml;
    const wchar_t* html;
};

class PlainBodyTest : public ::testing::TestWithParam<PlainBodyRow>
{
};

// A message written in the plain editor carries its signature as text; the
// HTML that is sent has the signature's own HTML in that place.
TEST_P(PlainBodyTest, SwapsTheSignatureTextForItsHtml)
{
    const PlainBodyRow& row = GetParam();
    EXPECT_EQ(PlainBodyHtmlWithSignature(CString(row.body), CString(row.signatureText), CString(row.signatureHtml)),
              CString(row.html));
}

// The signature text is found whichever line end it uses: "Ann\r\nSales" matches "Ann\nSales" in
// the body. Each place where it stands is replaced, and the rest is escaped. If it is not there,
// the HTML goes at the end after a <br>, so the signature is still sent. Without HTML the text
// stays as it is.
INSTANTIATE_TEST_SUITE_P(
    Rows, PlainBodyTest,
    ::testing::Values(PlainBodyRow{"signature_at_the_end", L"Hi Bob\r\n\nAnn & Co", L"Ann & Co", kSignatureHtml,
                                   L"Hi Bob<br><br><div class=\"tavmora-signature\"><p>Ann &amp; Co</p></div>"},
                      PlainBodyRow{"every_place_it_stands", L"Ann & Co\n<x>\nAnn & Co", L"Ann & Co", L"<i>S</i>",
                                   L"<i>S</i><br>&lt;x&gt;<br><i>S</i>"},
                      PlainBodyRow{"two_lines_in_the_body_as_typed", L"Hi\nAnn\nSales", L"Ann\r\nSales", L"<b>S</b>",
                                   L"Hi<br><b>S</b>"},
                      PlainBodyRow{"removed_from_the_body_goes_at_the_end", L"Hi \"Bob\"", L"Ann & Co", L"<b>S</b>",
                                   L"Hi &quot;Bob&quot;<br><b>S</b>"},
                      PlainBodyRow{"no_signature", L"Hi\nBob", L"", L"", L"Hi<br>Bob"},
                      PlainBodyRow{"text_without_html_is_left_as_text", L"Hi\nAnn", L"Ann", L"", L"Hi<br>Ann"}),
    [](const auto& row) { return std::string(row.param.name); });

// A signature as the dialog saves it: two formatted lines, a bullet and a
// picture, with its plain text.
struct WrittenSignature
{
    CString text;
    CString html;
};

WrittenSignature WriteSignature()
{
    const CString path = TempFile("logo.png", Png(Qt::darkGreen, QSize(5, 3)));
    QTextDocument document;
    QTextCursor cursor(&document);
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    cursor.insertText(QStringLiteral("Ann Example"), bold);
    cursor.insertBlock();
    // An explicit empty format is passed because the cursor would otherwise go on in bold.
    cursor.insertText(QStringLiteral("Sales & Support"), QTextCharFormat());
    cursor.insertBlock();
    cursor.createList(QTextListFormat::ListDisc);
    cursor.insertText(QStringLiteral("+1 555 0100"));
    cursor.insertBlock();
    InsertRtf(cursor, ImageFileToRtfPicture(path));
    QString text = document.toPlainText();
    // The picture's placeholder goes first, then trimmed drops the line break left at the end.
    // What remains is "Ann Example", "Sales & Support" and "+1 555 0100" on three lines.
    text.remove(QChar::ObjectReplacementCharacter);
    return {CString(text.trimmed()), BuildSignatureHtml(document)};
}

struct EmptinessRow
{
    const char* name;
    const wchar_t* before; // the document's body before the signature
    const wchar_t* inside; // written into the signature's block, at its end
    const wchar_t* after;  // after the signature
    bool keepSignature;    // the window still knows the signature
    bool empty;
};

class SignedDraftTest : public ::testing::TestWithParam<EmptinessRow>
{
};

// The editor holds the signature's HTML after a line break, laid out as it
// likes; only what the user added besides it makes a draft worth keeping.
TEST_P(SignedDraftTest, CountsOnlyWhatIsNotTheSignature)
{
    const EmptinessRow& row = GetParam();
    const WrittenSignature signature = WriteSignature();
    // Without a picture in the signature the cases would pass without showing that its picture is
    // ignored.
    ASSERT_TRUE(signature.html.q().contains(QLatin1String("<img")));
    QString html = signature.html.q();
    // The added line break and blanks keep the body from containing the stored HTML letter for
    // letter, so a plain search for that string would not find the signature.
    html.replace(QLatin1String("</p>"), QLatin1String("</p>\n  ")); // the editor's own layout
    // The last closing div is the end of the signature's block, so the added content lands inside
    // it and not behind it.
    html.insert(html.lastIndexOf(QLatin1String("</div>")), QString::fromWCharArray(row.inside));
    ComposeSnapshot snapshot;
    // A chosen account alone does not make a draft worth keeping, as the first row shows.
    snapshot.accountId = 1;
    // The style rule in the head is text in the source but not content, and must not count.
    snapshot.bodyHtml = CString(QStringLiteral("<html><head><style>p{margin:0}</style></head><body>")
                                + QString::fromWCharArray(row.before) + QStringLiteral("<br>") + html
                                + QString::fromWCharArray(row.after) + QStringLiteral("</body></html>"));
    // Without the two signature fields the snapshot cannot tell the signature from typed text.
    if (row.keepSignature) {
        snapshot.signatureText = signature.text;
        snapshot.signatureHtml = signature.html;
    }
    EXPECT_EQ(IsComposeSnapshotEmpty(snapshot), row.empty) << snapshot.bodyHtml.ToStdString();
}

// One row is empty: the signature with blank paragraphs and breaks around it. In the others the
// addition alone decides, a picture without text included. The last row adds nothing but withholds
// the signature, so its text and picture count as the user's.
INSTANTIATE_TEST_SUITE_P(
    Rows, SignedDraftTest,
    ::testing::Values(EmptinessRow{"only_the_signature", L"<p><br></p>", L"", L"", true, true},
                      EmptinessRow{"text_before_it", L"<p>Hello</p>", L"", L"", true, false},
                      EmptinessRow{"text_after_it", L"", L"", L"<div>PS</div>", true, false},
                      EmptinessRow{"text_written_into_its_block", L"", L"<p>Back on Monday</p>", L"", true, false},
                      EmptinessRow{"a_picture_added_to_its_block", L"", L"<img src=\"data:image/png;base64,AA==\">",
                                   L"", true, false},
                      EmptinessRow{"a_pasted_picture_beside_it", L"<img src=\"data:image/png;base64,AA==\">", L"", L"",
                                   true, false},
                      EmptinessRow{"no_signature_known_keeps_its_text_and_picture", L"", L"", L"", false, false}),
    [](const auto& row) { return std::string(row.param.name); });

// A signature inserted as text into the plain editor and sent as HTML: the
// document is still empty, and the signature's picture counts for nothing.
TEST(SignedDraftTest, PlainBodyWithOnlyTheSignatureIsEmpty)
{
    const WrittenSignature signature = WriteSignature();
    ComposeSnapshot snapshot;
    // The body starts with a line break, as when the signature is put below an empty first line;
    // that <br> must not count as content either.
    snapshot.bodyHtml = CString(L"<html><body>")
                        + PlainBodyHtmlWithSignature(L"\n" + signature.text, signature.text, signature.html)
                        + L"</body></html>";
    snapshot.signatureText = signature.text;
    snapshot.signatureHtml = signature.html;
    EXPECT_TRUE(snapshot.bodyHtml.q().contains(QLatin1String("tavmora-signature")));
    EXPECT_TRUE(IsComposeSnapshotEmpty(snapshot));
    // The same body with "Dear Bob" before the signature is no longer empty, so the check above
    // did not pass just because it overlooks text.
    snapshot.bodyHtml = CString(L"<html><body>")
                        + PlainBodyHtmlWithSignature(L"Dear Bob\n" + signature.text, signature.text, signature.html)
                        + L"</body></html>";
    EXPECT_FALSE(IsComposeSnapshotEmpty(snapshot));
}

} // namespace
