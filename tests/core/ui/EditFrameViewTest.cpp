/*
 * Drives the body editor of an editor window through its command router, its ribbon, the clipboard
 * and simulated mouse events. The fixture loads a fresh frame for each test and hands out the body
 * view, the router and the font size box. Most checks then take the same path: put text in the
 * view, select it, run a command by id and read the result back from the document. Format commands
 * act on the current selection, so text and selection have to be in place before Execute.
 */
#include "core/ui/EditFrameView.h"

#include "EditorTestFrames.h"
#include "support/TestEnvironment.h"

#include <QtCore/QBuffer>
#include <QtCore/QMimeData>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QTextBlock>
#include <QtPrintSupport/QPrinter>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QMenu>
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>

namespace {

// An editor window whose own Paste handler counts the pictures it is given.
class CPictureEditor : public CTestEditFrame
{
public:
    explicit CPictureEditor(bool handlesPaste)
    {
        if (handlesPaste)
            m_commands.On(ID_EDIT_PASTE, [this]() { ++picturePastes; });
    }
    int picturePastes = 0;
};

// Holds what the tests share. Only frame is an owning pointer; view, router and sizes are plain
// pointers got from it and must not be used once it is gone.
class EditFrameViewTest : public ::testing::Test
{
protected:
    // GoogleTest runs this before each test on a new fixture object, so no selection or font size
    // carries over. A fatal failure here keeps the test body from running, which is why the tests
    // use view and sizes without checking them again.
    void SetUp() override
    {
        frame = std::make_unique<CPictureEditor>(true);
        ASSERT_TRUE(frame->LoadFrame(131, nullptr));
        view = frame->GetBodyView();
        ASSERT_NE(view, nullptr);
        router = frame->GetCommandRouter();
        sizes =
            frame->GetRibbonBar()->findChild<QComboBox*>(QStringLiteral("ribbon_combo_%1").arg(ID_FORMAT_FONT_SIZE));
        ASSERT_NE(sizes, nullptr);
    }

    // Replaces the body and selects all of it, so that the next format command covers the whole
    // text. The caret ends up behind the last character.
    void SetText(const QString& text)
    {
        view->setPlainText(text);
        view->selectAll();
    }
    // QTextCursor reports the format of the character before the caret, which after SetText is the
    // last selected one. The result is 0 when no point size is set there.
    double SelectedPointSize() const { return view->textCursor().charFormat().fontPointSize(); }

    std::unique_ptr<CPictureEditor> frame;
    CEditFrameView* view = nullptr;
    CCommandRouter* router = nullptr;
    QComboBox* sizes = nullptr;
};

// The size table runs under a comma-decimal locale: the numeric locale of
// the C runtime and Qt's default locale are both German while it runs.
class GermanNumericLocale
{
public:
    // Both old settings are saved before either is changed, and the destructor puts them back, so
    // a test that ends early on a fatal assertion still leaves the process in its former locale.
    GermanNumericLocale()
    {
        m_oldQt = QLocale();
        // A null locale only queries. The returned string may be overwritten by a later setlocale
        // call, so it is copied before the next one.
        const char* old = std::setlocale(LC_NUMERIC, nullptr);
        m_oldC = old ? old : "C";
        if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) {
            // Not generated on this machine: build it into a private folder.
            const QString folder = m_dir.path();
            const int status = QProcess::execute(QStringLiteral("localedef"),
                                                 {QStringLiteral("-i"), QStringLiteral("de_DE"), QStringLiteral("-f"),
                                                  QStringLiteral("UTF-8"), folder + QStringLiteral("/de_DE.UTF-8")});
            (void)status;
            ::setenv("LOCPATH", folder.toLocal8Bit().constData(), 1);
            // The C library looks in LOCPATH while it loads a locale, so the variable is set just
            // around this call.
            m_ok = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
            ::unsetenv("LOCPATH");
        } else {
            m_ok = true;
        }
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    }
    ~GermanNumericLocale()
    {
        // Runs before the members are destroyed, so the C runtime has left the generated locale by
        // the time m_dir removes its folder.
        std::setlocale(LC_NUMERIC, m_oldC.c_str());
        QLocale::setDefault(m_oldQt);
    }
    bool ok() const { return m_ok; }

private:
    QTemporaryDir m_dir;
    std::string m_oldC;
    QLocale m_oldQt;
    bool m_ok = false;
};

} // namespace

TEST_F(EditFrameViewTest, SizeTextIsReadInTheCLocaleUnderACommaDecimalLocale)
{
    GermanNumericLocale german;
    ASSERT_TRUE(german.ok()) << "the de_DE.UTF-8 locale could not be made";
    // Without a comma in force, a parser that follows the locale would pass unnoticed.
    ASSERT_EQ(std::localeconv()->decimal_point[0], ',');
    // Each row is used twice: the text goes straight to ParseFontSizeTwips, then through the size
    // box and the command. Valid only means that the text is a number; such a row can still have
    // appliedPoints 0 because its size is out of the usable range.
    struct Row
    {
        const char* name;
        const char* text;
        bool valid;
        // A twip is a twentieth of a point: 10.5 points give 210, and 1638.5 points give 32770,
        // which is parsed but not applied.
        int twips;
        double appliedPoints; // 0: the size stays as it was
    };
    const Row rows[] = {
        {"ten and a half with blanks", " 10.5 ", true, 210, 10.5},
        {"tabs around", "\t14\t", true, 280, 14},
        {"largest size", "1638", true, 32760, 1638},
        {"just above the largest", "1638.5", true, 32770, 0},
        {"letters after the number", "10x", false, 0, 0},
        {"letters after a blank", "10 pt", false, 0, 0},
        {"empty", "", false, 0, 0},
        {"only blanks", "  \t", false, 0, 0},
        {"comma as decimal point", "10,5", false, 0, 0},
        {"half a point is too small", "0.5", true, 10, 0},
        {"negative gives zero", "-3", true, 0, 0},
        {"not a number", "nan", false, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Starts at a value no row expects, so a call that reports success without writing twips
        // fails.
        int twips = -1;
        EXPECT_EQ(CEditFrameView::ParseFontSizeTwips(QString::fromLatin1(row.text), twips), row.valid);
        if (row.valid) {
            EXPECT_EQ(twips, row.twips);
        }
        SetText(QStringLiteral("Size me"));
        // Puts the text at 12 points, entry 4 of the list, before the row's own text is tried. For
        // "0.5" the second Execute refuses the 10 twips, and the expected size is still 12.
        sizes->setCurrentIndex(4);
        router->Execute(ID_FORMAT_FONT_SIZE);
        ASSERT_DOUBLE_EQ(SelectedPointSize(), 12);
        sizes->setEditText(QString::fromLatin1(row.text));
        router->Execute(ID_FORMAT_FONT_SIZE);
        EXPECT_DOUBLE_EQ(SelectedPointSize(), row.appliedPoints > 0 ? row.appliedPoints : 12);
    }
}

TEST_F(EditFrameViewTest, GrowAndShrinkStepThroughTheListAndStopAtItsEnds)
{
    struct Row
    {
        const char* name;
        const char* from;
        int command;
        const char* to;
        double points; // 0: unchanged from the starting size
    };
    const Row rows[] = {
        {"grow at 28 selects 36", "28", ID_FORMAT_GROW_FONT, "36", 36},
        {"shrink at 10 selects 9", "10", ID_FORMAT_SHRINK_FONT, "9", 9},
        {"grow at 72 does nothing", "72", ID_FORMAT_GROW_FONT, "72", 0},
        {"shrink at 8 does nothing", "8", ID_FORMAT_SHRINK_FONT, "8", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SetText(QStringLiteral("Step me"));
        sizes->setCurrentIndex(sizes->findText(QLatin1String(row.from)));
        router->Execute(ID_FORMAT_FONT_SIZE);
        // Read after the starting size was applied, so for the rows at 72 and 8 this is the value
        // that must survive the command.
        const double before = SelectedPointSize();
        router->Execute(row.command);
        EXPECT_EQ(sizes->currentText(), QLatin1String(row.to));
        EXPECT_DOUBLE_EQ(SelectedPointSize(), row.points > 0 ? row.points : before);
    }
}

TEST_F(EditFrameViewTest, ClearFormattingKeepsFaceAndSize)
{
    view->setPlainText(QStringLiteral("serif and sans"));
    // Characters 0 to 4 are "serif" and 10 to 13 are "sans". A selection ends one past its last
    // character, hence the positions 5 and 14.
    QTextCursor cursor(view->document());
    cursor.setPosition(0);
    cursor.setPosition(5, QTextCursor::KeepAnchor);
    QTextCharFormat serif;
    serif.setFontFamilies({QStringLiteral("DejaVu Serif")});
    serif.setFontPointSize(20);
    serif.setFontWeight(QFont::Bold);
    serif.setFontItalic(true);
    serif.setFontUnderline(true);
    serif.setFontStrikeOut(true);
    serif.setForeground(QColor(Qt::red));
    cursor.mergeCharFormat(serif);
    cursor.setPosition(10);
    cursor.setPosition(14, QTextCursor::KeepAnchor);
    QTextCharFormat sans;
    sans.setFontFamilies({QStringLiteral("DejaVu Sans")});
    sans.setFontPointSize(9);
    sans.setFontItalic(true);
    sans.setForeground(QColor(Qt::blue));
    cursor.mergeCharFormat(sans);

    // One selection over both runs makes the command meet two faces and two sizes at once; it has
    // to keep those of each run.
    view->selectAll();
    router->Execute(ID_FORMAT_CLEAR);

    // charFormat describes the character before the caret, so the caret goes one further: position
    // 2 is read with the caret at 3 and gives the format of the first "r".
    auto formatAt = [this](int position) {
        QTextCursor at(view->document());
        at.setPosition(position + 1);
        return at.charFormat();
    };
    const QTextCharFormat first = formatAt(2);
    EXPECT_EQ(first.fontFamilies().toStringList(), QStringList{QStringLiteral("DejaVu Serif")});
    EXPECT_DOUBLE_EQ(first.fontPointSize(), 20);
    EXPECT_LT(first.fontWeight(), QFont::Bold);
    EXPECT_FALSE(first.fontItalic());
    EXPECT_FALSE(first.fontUnderline());
    EXPECT_FALSE(first.fontStrikeOut());
    EXPECT_FALSE(first.hasProperty(QTextFormat::ForegroundBrush));
    const QTextCharFormat last = formatAt(12);
    EXPECT_EQ(last.fontFamilies().toStringList(), QStringList{QStringLiteral("DejaVu Sans")});
    EXPECT_DOUBLE_EQ(last.fontPointSize(), 9);
    EXPECT_FALSE(last.fontItalic());
    EXPECT_FALSE(last.hasProperty(QTextFormat::ForegroundBrush));
}

TEST_F(EditFrameViewTest, EffectsToggleOverTheSelectionAndColourComesFromTheRibbon)
{
    SetText(QStringLiteral("Plain words"));
    router->Execute(ID_FORMAT_BOLD);
    // value_or(-1) keeps a command that reports no check state apart from one that reports 0,
    // unchecked.
    EXPECT_EQ(router->QueryState(ID_FORMAT_BOLD).Check().value_or(-1), 1);
    router->Execute(ID_FORMAT_BOLD);
    EXPECT_EQ(router->QueryState(ID_FORMAT_BOLD).Check().value_or(-1), 0);
    router->Execute(ID_FORMAT_STRIKETHROUGH);
    EXPECT_TRUE(view->textCursor().charFormat().fontStrikeOut());

    frame->GetRibbonBar()->SetElementColor(ID_FORMAT_FONT_COLOR, QColor(192, 80, 77));
    router->Execute(ID_FORMAT_FONT_COLOR);
    EXPECT_EQ(view->textCursor().charFormat().foreground().color(), QColor(192, 80, 77));
    // With an invalid QColor the command must remove the foreground property and not set another
    // colour.
    frame->GetRibbonBar()->SetElementColor(ID_FORMAT_FONT_COLOR, QColor());
    router->Execute(ID_FORMAT_FONT_COLOR);
    EXPECT_FALSE(view->textCursor().charFormat().hasProperty(QTextFormat::ForegroundBrush));

    // Highlight is accepted and changes nothing.
    const QString before = view->toHtml();
    EXPECT_TRUE(router->QueryState(ID_FORMAT_HIGHLIGHT).IsEnabled());
    router->Execute(ID_FORMAT_HIGHLIGHT);
    EXPECT_EQ(view->toHtml(), before);
}

TEST_F(EditFrameViewTest, PicturesOnTheClipboardGoToTheWindowAndTextToTheBody)
{
    QImage picture(4, 4, QImage::Format_ARGB32);
    picture.fill(Qt::red);
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "PNG");
    }
    auto pngOnly = [&]() {
        // The clipboard takes ownership of the QMimeData, so each call makes a new one. Only
        // image/png is set: with text beside it, the test would no longer show where a picture
        // alone goes.
        auto* data = new QMimeData;
        data->setData(QStringLiteral("image/png"), png);
        QGuiApplication::clipboard()->setMimeData(data);
    };
    view->setPlainText(QStringLiteral("Body"));
    // setPlainText leaves the caret at the start, so without this the pasted text would land
    // before "Body".
    view->moveCursor(QTextCursor::End);

    pngOnly();
    EXPECT_TRUE(router->QueryState(ID_EDIT_PASTE).IsEnabled());
    router->Execute(ID_EDIT_PASTE);
    EXPECT_EQ(frame->picturePastes, 1);
    EXPECT_EQ(view->toPlainText(), QStringLiteral("Body"));
    // The control's own paste (Ctrl+V) takes the same road.
    view->paste();
    EXPECT_EQ(frame->picturePastes, 2);
    EXPECT_EQ(view->toPlainText(), QStringLiteral("Body"));

    QGuiApplication::clipboard()->setText(QStringLiteral(" and text"));
    router->Execute(ID_EDIT_PASTE);
    EXPECT_EQ(frame->picturePastes, 2);
    EXPECT_EQ(view->toPlainText(), QStringLiteral("Body and text"));

    // HTML is pasted as formatted text (there is no Rich Text Format reader).
    auto* html = new QMimeData;
    html->setHtml(QStringLiteral("<b>!</b>"));
    // The RTF data carries other text than the HTML, so a result of "!" shows which of the two was
    // read.
    html->setData(QStringLiteral("text/rtf"), QByteArray("{\\rtf1 ignored}"));
    QGuiApplication::clipboard()->setMimeData(html);
    router->Execute(ID_EDIT_PASTE);
    EXPECT_EQ(view->toPlainText(), QStringLiteral("Body and text!"));

    // A window without a Paste of its own gets nothing, and the command
    // does not come back into the body.
    CPictureEditor plain(false);
    ASSERT_TRUE(plain.LoadFrame(131, nullptr));
    plain.GetBodyView()->setPlainText(QStringLiteral("Appointment"));
    pngOnly();
    plain.GetCommandRouter()->Execute(ID_EDIT_PASTE);
    EXPECT_EQ(plain.GetBodyView()->toPlainText(), QStringLiteral("Appointment"));
}

TEST_F(EditFrameViewTest, RightClickMovesTheCaretUnlessInsideASelectionAndShowsTheMenu)
{
    frame->resize(800, 600);
    frame->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
    view->setPlainText(QStringLiteral("first second third"));
    const QPoint inSecond = view->cursorRect(view->cursorForPosition(QPoint(0, 0))).center();
    (void)inSecond;
    QTextCursor select(view->document());
    // Positions 6 to 12 enclose "second"; 8 lies inside it, and 15, used further down, lies in
    // "third".
    select.setPosition(6);
    select.setPosition(12, QTextCursor::KeepAnchor);
    view->setTextCursor(select);
    QTextCursor probe(view->document());
    probe.setPosition(8);
    const QPoint insideSelection = view->cursorRect(probe).center();
    QContextMenuEvent inside(QContextMenuEvent::Mouse, insideSelection, view->viewport()->mapToGlobal(insideSelection));
    QApplication::sendEvent(view->viewport(), &inside);
    EXPECT_EQ(view->textCursor().selectedText(), QStringLiteral("second"));
    ASSERT_NE(view->GetContextMenu(), nullptr);
    QStringList texts;
    for (QAction* action : view->GetContextMenu()->actions())
        texts << action->text();
    EXPECT_EQ(texts, (QStringList{QStringLiteral("Cu&t"), QStringLiteral("&Copy"), QStringLiteral("&Paste"), QString(),
                                  QStringLiteral("&Font..."), QStringLiteral("&Bullets")}));
    view->GetContextMenu()->close();

    // Drops the selection and parks the caret at 0, so that a caret near 15 afterwards comes from
    // the click.
    view->moveCursor(QTextCursor::Start);
    probe.setPosition(15);
    const QPoint inThird = view->cursorRect(probe).center();
    QContextMenuEvent elsewhere(QContextMenuEvent::Mouse, inThird, view->viewport()->mapToGlobal(inThird));
    QApplication::sendEvent(view->viewport(), &elsewhere);
    // One position of slack is allowed, because the centre of a caret rectangle lies on the border
    // between two characters and may resolve to either side.
    EXPECT_NEAR(view->textCursor().position(), 15, 1);
    if (view->GetContextMenu())
        view->GetContextMenu()->close();
}

TEST_F(EditFrameViewTest, PrintsToAPdfThatReadsBack)
{
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("body.pdf"));
    view->setPlainText(QStringLiteral("Quarterly budget review\nSecond line of the body"));
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdf);
    ASSERT_TRUE(view->PrintTo(printer));
    EXPECT_TRUE(view->m_bPrintingEnded);
    const QMarginsF margins = printer.pageLayout().margins(QPageLayout::Inch);
    EXPECT_NEAR(margins.left(), 0.5, 0.01);
    EXPECT_NEAR(margins.top(), 0.5, 0.01);

    // The file is read by a separate program, so the check does not lean on the code that wrote
    // it. The dash as last argument sends the text to standard output.
    QProcess pdftotext;
    pdftotext.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    // waitForFinished is also false when the program could not be started, so a missing pdftotext
    // ends the test here with the message.
    ASSERT_TRUE(pdftotext.waitForFinished(30000)) << "pdftotext (poppler-utils) is needed";
    ASSERT_EQ(pdftotext.exitCode(), 0);
    const QString text = QString::fromUtf8(pdftotext.readAllStandardOutput());
    EXPECT_TRUE(text.contains(QStringLiteral("Quarterly budget review"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Second line of the body"))) << text.toStdString();
}

TEST_F(EditFrameViewTest, MiniToolbarFollowsAMouseSelection)
{
    frame->resize(800, 600);
    frame->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
    view->setPlainText(QStringLiteral("select these words"));
    QTextCursor start(view->document());
    start.setPosition(0);
    QTextCursor end(view->document());
    end.setPosition(6);
    const QPoint from = view->cursorRect(start).center();
    const QPoint to = view->cursorRect(end).center();
    QTest::mousePress(view->viewport(), Qt::LeftButton, {}, from);
    QTest::mouseMove(view->viewport(), to);
    // This move is sent with the left button marked as held; a text view extends the selection on
    // a move only while that button is down.
    QMouseEvent move(QEvent::MouseMove, QPointF(to), view->viewport()->mapToGlobal(QPointF(to)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &move);
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, to);
    ASSERT_TRUE(view->textCursor().hasSelection());
    ASSERT_NE(view->GetMiniToolbar(), nullptr);
    EXPECT_NE(view->GetMiniToolbar()->findChild<QWidget*>(QStringLiteral("mini_%1").arg(ID_FORMAT_BOLD)), nullptr);
    // A click without a selection brings none.
    view->GetMiniToolbar()->close();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, to);
    QCoreApplication::processEvents();
    EXPECT_EQ(view->GetMiniToolbar(), nullptr);
}
