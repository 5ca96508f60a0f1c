/*
 * Checks the RTF writer and reader against each other, against hand-written RTF and against the
 * unrtf program. Functions in one table build documents through a QTextCursor; the round trip test
 * writes each with DocumentToRtf, reads it back with RtfToDocument and compares the two through
 * Describe, while the unrtf test compares words. A second table pairs RTF input with the plain
 * text it must give, broken input included. The remaining tests look at picture bytes, formats and
 * sizes, and at inserting RTF into an existing paragraph.
 */
#include "platform/RtfCodec.h"

#include "support/TestEnvironment.h"

#include <QtCore/QBuffer>
#include <QtCore/QCryptographicHash>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QStandardPaths>
#include <QtCore/QUrl>
#include <QtGui/QImage>
#include <QtGui/QTextBlock>
#include <QtGui/QTextCursor>
#include <QtGui/QTextDocument>
#include <QtGui/QTextList>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Gives an encoded image file in memory, not pixels, so that a test can tell whether a picture
// passed through byte for byte or was encoded again. A failed save is reported in the calling
// test, which still goes on.
QByteArray PictureBytes(const char* format, QColor color, QSize size = QSize(8, 6))
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, format));
    return bytes;
}

// The image format holds nothing but a name; the bytes live in the document's resources under that
// same name. Both steps must use one name, or the picture cannot be found later.
void InsertPicture(QTextCursor& cursor, const QByteArray& bytes, RtfPictureType type)
{
    const CString name = MakeRtfPictureResourceName(type);
    cursor.document()->addResource(QTextDocument::ImageResource, QUrl(name.q()), bytes);
    QTextImageFormat format;
    format.setName(name.q());
    cursor.insertImage(format);
}

// One line per paragraph and per run, with the effective values, so two
// documents compare by what a reader sees.
std::vector<std::string> Describe(const QTextDocument& document)
{
    std::vector<std::string> lines;
    // A run that sets no family or size of its own is described with these defaults, so an
    // inherited value and the same value set explicitly compare as equal.
    const QString defaultFamily = document.defaultFont().family();
    const double defaultPoints = document.defaultFont().pointSizeF();
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        // Only the centre and right flags are tested, so an unset or justified alignment is
        // described as left.
        const Qt::Alignment align = block.blockFormat().alignment();
        QString line = QStringLiteral("P align=%1 bullet=%2")
                           .arg(align & Qt::AlignHCenter ? QStringLiteral("center")
                                : align & Qt::AlignRight ? QStringLiteral("right")
                                                         : QStringLiteral("left"))
                           .arg(block.textList() ? 1 : 0);
        lines.push_back(line.toStdString());
        for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            if (format.isImageFormat()) {
                // The resource name is looked up but not printed, since the copy read back may use
                // another one. The first 12 hex digits of the hash stand for the bytes, which
                // keeps a failure message short.
                QByteArray bytes;
                RtfPictureType type = RtfPictureType::None;
                const bool found = DocumentPictureBytes(document, CString(format.toImageFormat().name()), bytes, type);
                lines.push_back(QStringLiteral("  IMG found=%1 type=%2 sha=%3")
                                    .arg(found)
                                    .arg(static_cast<int>(type))
                                    .arg(QString::fromLatin1(
                                        QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex().left(12)))
                                    .toStdString());
                // An image fragment's text is just a placeholder character, so it gets no text
                // line.
                continue;
            }
            const QStringList families = format.fontFamilies().toStringList();
            const QString family = families.isEmpty() ? defaultFamily : families.first();
            // fontPointSize gives 0 when the run has no size of its own.
            const double points = format.fontPointSize() > 0 ? format.fontPointSize() : defaultPoints;
            // A run without a foreground brush has the automatic colour, which must stay distinct
            // from black set explicitly.
            const QString color = format.foreground().style() == Qt::NoBrush ? QStringLiteral("auto")
                                                                             : format.foreground().color().name();
            QString text = fragment.text();
            // U+2028 is how Qt stores a line break inside a paragraph; spelled out, it can be seen
            // in a failure message.
            text.replace(QChar(0x2028), QStringLiteral("<line>"));
            // Any weight above Medium counts as bold. A bold 11-point run with no colour reads: T
            // b=1 i=0 u=0 f=Sans s=11 c=auto 'bold '.
            lines.push_back(QStringLiteral("  T b=%1 i=%2 u=%3 f=%4 s=%5 c=%6 '%7'")
                                .arg(format.fontWeight() > QFont::Medium)
                                .arg(format.fontItalic())
                                .arg(format.fontUnderline())
                                .arg(family)
                                .arg(points)
                                .arg(color)
                                .arg(text)
                                .toStdString());
        }
    }
    return lines;
}

// Sets weight, italic and underline even when they are off, so that nothing depends on the run
// before it. The colour is set only when valid; otherwise the run has no brush and Describe prints
// auto.
QTextCharFormat Run(const char* family, double points, bool bold = false, bool italic = false, bool underline = false,
                    QColor color = QColor())
{
    QTextCharFormat format;
    format.setFontFamilies({QString::fromLatin1(family)});
    format.setFontPointSize(points);
    format.setFontWeight(bold ? QFont::Bold : QFont::Normal);
    format.setFontItalic(italic);
    format.setFontUnderline(underline);
    if (color.isValid())
        format.setForeground(color);
    return format;
}

// The new block starts from an empty format and so leaves any list the cursor was in. A bare
// insertBlock() copies the current block's format and stays in the list; the Bullets case needs
// both.
void NewParagraph(QTextCursor& cursor, Qt::Alignment align = Qt::AlignLeft)
{
    QTextBlockFormat format;
    format.setAlignment(align);
    cursor.insertBlock(format);
}

// name becomes part of the test's name and the name of the file given to unrtf, so it has to be
// unique and made of letters, digits or underscores. build gets a cursor in an empty document.
struct RoundTripCase
{
    const char* name;
    std::function<void(QTextCursor&)> build;
};

// Built on first use and kept for the whole run, so the reference stays valid for both the
// parameterized test and the unrtf test.
const std::vector<RoundTripCase>& RoundTripCases()
{
    static const std::vector<RoundTripCase> cases = {
        {"Paragraphs",
         [](QTextCursor& c) {
             c.insertText(QStringLiteral("First paragraph"), Run("Sans", 11));
             NewParagraph(c);
             c.insertText(QStringLiteral("Second"), Run("Sans", 11));
             // Two in a row leave an empty paragraph between the texts, which must survive the
             // round trip.
             NewParagraph(c);
             NewParagraph(c);
             c.insertText(QStringLiteral("after an empty one"), Run("Sans", 11));
         }},
        {"CharacterEffects",
         [](QTextCursor& c) {
             c.insertText(QStringLiteral("plain "), Run("Sans", 11));
             c.insertText(QStringLiteral("bold "), Run("Sans", 11, true));
             c.insertText(QStringLiteral("italic "), Run("Sans", 11, false, true));
             c.insertText(QStringLiteral("underlined "), Run("Sans", 11, false, false, true));
             c.insertText(QStringLiteral("all three"), Run("Sans", 11, true, true, true));
         }},
        {"FontsSizesColours",
         [](QTextCursor& c) {
             // The same red comes back after a blue run, so a colour has to be found again and not
             // just taken from the run before. RTF counts font sizes in half points, which lets
             // 10.5 survive as 21.
             c.insertText(QStringLiteral("Big red "), Run("DejaVu Serif", 18, false, false, false, QColor(200, 0, 0)));
             c.insertText(QStringLiteral("small blue "), Run("DejaVu Sans Mono", 8, false, false, false, Qt::blue));
             c.insertText(QStringLiteral("red again "), Run("Sans", 10.5, false, false, false, QColor(200, 0, 0)));
             c.insertText(QStringLiteral("automatic"), Run("Sans", 72));
         }},
        {"Alignments",
         [](QTextCursor& c) {
             c.insertText(QStringLiteral("left"), Run("Sans", 11));
             NewParagraph(c, Qt::AlignHCenter);
             c.insertText(QStringLiteral("centred"), Run("Sans", 11));
             NewParagraph(c, Qt::AlignRight);
             c.insertText(QStringLiteral("right"), Run("Sans", 11));
         }},
        {"Bullets",
         [](QTextCursor& c) {
             c.insertText(QStringLiteral("Items:"), Run("Sans", 11));
             NewParagraph(c);
             // Turns the current paragraph into the first item; the plain insertBlock below adds
             // the second item to the same list.
             c.createList(QTextListFormat::ListDisc);
             c.insertText(QStringLiteral("one"), Run("Sans", 11));
             c.insertBlock();
             c.insertText(QStringLiteral("two"), Run("Sans", 11, true));
             NewParagraph(c);
             c.insertText(QStringLiteral("after the list"), Run("Sans", 11));
         }},
        {"NonAsciiAndEscapes",
         [](QTextCursor& c) {
             // The literal is split after \x9f because the following e is a hex digit and would be
             // read as part of the escape. The last character lies beyond U+FFFF and takes two
             // UTF-16 units, so it must be written as a surrogate pair.
             c.insertText(QString::fromUtf8("Gr\xc3\xbc\xc3\x9f"
                                            "e \xe2\x80\x93 Zo\xc3\xab \xe6\x9d\x8e \xf0\x9f\x98\x80"),
                          Run("Sans", 11));
             NewParagraph(c);
             // Backslash and braces are RTF syntax and come back as text only if the writer
             // escapes them.
             c.insertText(QStringLiteral("C:\\path {braces}\ttab"), Run("Sans", 11));
             c.insertText(QString(QChar(0x2028)) + QStringLiteral("after a line break"), Run("Sans", 11));
         }},
        {"PngAndJpegPictures",
         [](QTextCursor& c) {
             c.insertText(QStringLiteral("Logo: "), Run("Sans", 11));
             InsertPicture(c, PictureBytes("PNG", Qt::darkGreen), RtfPictureType::Png);
             NewParagraph(c, Qt::AlignHCenter);
             InsertPicture(c, PictureBytes("JPEG", Qt::yellow, QSize(16, 16)), RtfPictureType::Jpeg);
             c.insertText(QStringLiteral(" photo"), Run("Sans", 11));
         }},
    };
    return cases;
}

class RtfRoundTripTest : public testing::TestWithParam<RoundTripCase>
{
};

// Compares what a reader sees, then the plain text, and last the length of a second writing. The
// RTF itself is not compared with a fixed text, so the writer may change its wording as long as
// the meaning holds.
TEST_P(RtfRoundTripTest, ReadsBackWhatItWrote)
{
    QTextDocument original;
    QTextCursor cursor(&original);
    GetParam().build(cursor);

    const CString rtf = DocumentToRtf(original);
    for (const QChar c : rtf.q())
        ASSERT_LT(c.unicode(), 0x80) << "the RTF is plain ASCII";
    ASSERT_TRUE(rtf.q().startsWith(QLatin1String("{\\rtf1\\ansi")));

    QTextDocument read;
    ASSERT_TRUE(RtfToDocument(rtf, read));
    // A failure shows the first 2000 characters of the RTF.
    EXPECT_EQ(Describe(read), Describe(original)) << rtf.ToStdString().substr(0, 2000);
    EXPECT_EQ(read.toPlainText(), original.toPlainText());

    // A second pass changes nothing.
    EXPECT_EQ(DocumentToRtf(read).q().size(), rtf.q().size());
}

INSTANTIATE_TEST_SUITE_P(Documents, RtfRoundTripTest, testing::ValuesIn(RoundTripCases()),
                         [](const testing::TestParamInfo<RoundTripCase>& row) { return row.param.name; });

TEST(RtfCodecTest, PicturesKeepTheirBytesAndType)
{
    // Solid colours are enough here, as the comparison is between encoded bytes. JPEG is lossy, so
    // a writer that decoded and encoded again could alter them.
    const QByteArray png = PictureBytes("PNG", Qt::red);
    const QByteArray jpeg = PictureBytes("JPEG", Qt::blue);
    QTextDocument original;
    QTextCursor cursor(&original);
    InsertPicture(cursor, png, RtfPictureType::Png);
    InsertPicture(cursor, jpeg, RtfPictureType::Jpeg);
    const CString rtf = DocumentToRtf(original);
    EXPECT_TRUE(rtf.q().contains(QLatin1String("\\pngblip")));
    EXPECT_TRUE(rtf.q().contains(QLatin1String("\\jpegblip")));

    QTextDocument read;
    ASSERT_TRUE(RtfToDocument(rtf, read));
    std::vector<QByteArray> pictures;
    // Both pictures were inserted into the one paragraph, so walking the first block reaches them
    // in order. Any text fragment among them fails the test.
    for (QTextBlock::iterator it = read.begin().begin(); !it.atEnd(); ++it) {
        const QTextCharFormat format = it.fragment().charFormat();
        ASSERT_TRUE(format.isImageFormat());
        QByteArray bytes;
        RtfPictureType type = RtfPictureType::None;
        ASSERT_TRUE(DocumentPictureBytes(read, CString(format.toImageFormat().name()), bytes, type));
        pictures.push_back(bytes);
    }
    ASSERT_EQ(pictures.size(), 2u);
    EXPECT_EQ(pictures[0], png);
    EXPECT_EQ(pictures[1], jpeg);
}

TEST(RtfCodecTest, PictureOfAnotherFormatIsWrittenAsPng)
{
    // This resource is a QImage and not encoded bytes, so there is no file to pass through and the
    // writer has to encode one itself.
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::magenta);
    QTextDocument original;
    original.addResource(QTextDocument::ImageResource, QUrl(QStringLiteral("pasted")), image);
    QTextCursor cursor(&original);
    QTextImageFormat format;
    format.setName(QStringLiteral("pasted"));
    cursor.insertImage(format);
    const CString rtf = DocumentToRtf(original);
    EXPECT_TRUE(rtf.q().contains(QLatin1String("{\\pict\\pngblip")));
    QTextDocument read;
    RtfToDocument(rtf, read);
    // One line for the paragraph and one for the picture.
    EXPECT_EQ(Describe(read).size(), 2u);
}

// One RTF input and the text it must give.
struct ReadCase
{
    const char* name;
    const char* rtf;
    const char* text; // UTF-8
};

class RtfReadTest : public testing::TestWithParam<ReadCase>
{
};

// The result of RtfToDocument is left out, because the table also holds plain text and damaged
// RTF; what counts is the text that comes out.
TEST_P(RtfReadTest, GivesTheText)
{
    QTextDocument document;
    RtfToDocument(CString::FromUtf8(GetParam().rtf, -1), document);
    QString text = document.toPlainText();
    // Lets the table write a line break as \n and a hard space as an ordinary one.
    text.replace(QChar(0x2028), QLatin1Char('\n'));
    text.replace(QChar::Nbsp, QLatin1Char(' '));
    EXPECT_EQ(text.toStdString(), std::string(GetParam().text));
}

const ReadCase kReadCases[] = {
    {"BytesInWindows1252", "{\\rtf1\\ansi\\ansicpg1252 Gr\\'fc\\'dfe \\'80}", "Grüße €"},
    {"BytesInWindows1251", "{\\rtf1\\ansi\\ansicpg1251 \\'cf\\'f0\\'e8\\'e2\\'e5\\'f2}", "Привет"},
    {"BytesInTheFontsCharset",
     "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0 Arial;}{\\f1\\fcharset161 Greek;}}\\f0 \\'e9 {\\f1 \\'e1}}", "é α"},
    {"DoubleByteCodePage", "{\\rtf1\\ansi\\ansicpg932 \\'93\\'fa\\'96\\'7b}", "日本"},
    {"UnicodeWithOneFallback", "{\\rtf1\\ansi caf\\u233?\\u-10179?\\u-8704? ok}", "café😀 ok"},
    {"UnicodeWithTwoByteFallback", "{\\rtf1\\ansi\\uc2\\u26446\\'3f\\'3f!}", "李!"},
    {"UnicodeWithoutFallback", "{\\rtf1\\ansi\\uc0\\u26446!}", "李!"},
    {"UnknownDestinationsSkipped",
     "{\\rtf1\\ansi{\\*\\generator Writer;}{\\info{\\title Secret}}{\\*\\unknown {\\b hidden}}visible"
     "{\\stylesheet{\\s0 Normal;}}}",
     "visible"},
    {"TablesAreNotText",
     "{\\rtf1\\ansi{\\fonttbl{\\f0\\fswiss Arial;}{\\f1{\\*\\panose 0}Courier;}}{\\colortbl;\\red1\\green2\\blue3;}"
     "\\f0 Text}",
     "Text"},
    {"ParagraphsLinesTabs", "{\\rtf1\\ansi one\\par two\\line three\\tab four\\\n five}",
     "one\ntwo\nthree\tfour\n five"},
    {"SpecialCharacters", "{\\rtf1\\ansi \\ldblquote a\\rdblquote \\emdash  b\\~c \\{\\}\\\\}", "“a”— b c {}\\"},
    {"PlainTextIsTakenAsIs", "Just text {not rtf}", "Just text {not rtf}"},
    {"WordListParagraphs",
     "{\\rtf1\\ansi{\\*\\listtable{\\list{\\listlevel}}}\\pard\\ls1{\\listtext \\'b7\\tab}one\\par\\pard two}",
     "one\ntwo"},
    {"UnbalancedBracesDoNotStopTheReader", "{\\rtf1\\ansi a}}} b{{\\b c", "a bc"},
    {"TruncatedControlWords", "{\\rtf1\\ansi x\\'4", "x"},
    {"HugeParameterIsClamped", "{\\rtf1\\ansi\\fs99999999999 big\\u99999999999?}", "big"},
};

INSTANTIATE_TEST_SUITE_P(Texts, RtfReadTest, testing::ValuesIn(kReadCases),
                         [](const testing::TestParamInfo<ReadCase>& row) { return row.param.name; });

TEST(RtfCodecTest, WordPicturesAreReadOnceFromTheirPngAndTheFallbackIsSkipped)
{
    // The picture comes as Word writes it: a PNG in \shppict, then the same place again as a
    // metafile in \nonshppict. The a inside \picprop is a hex digit and would spoil the picture
    // data if the reader took it in. The last picture is an EMF and must leave nothing behind.
    const QByteArray png = PictureBytes("PNG", Qt::cyan);
    const QString rtf = QStringLiteral("{\\rtf1\\ansi before{\\*\\shppict{\\pict{\\*\\picprop{\\sp{\\sn "
                                       "a}}}\\pngblip\\picwgoal300\\pichgoal150 %1}}{\\nonshppict{\\pict\\wmetafile8 "
                                       "0102}}after{\\pict\\emfblip 0102}}")
                            .arg(QString::fromLatin1(png.toHex()));
    QTextDocument document;
    RtfToDocument(CString(rtf), document);
    const std::vector<std::string> lines = Describe(document);
    // The paragraph, "before", the picture and "after"; the metafiles add no line.
    ASSERT_EQ(lines.size(), 4u) << testing::PrintToString(lines);
    EXPECT_NE(lines[2].find("IMG found=1 type=1"), std::string::npos);
    // The first fragment is "before", the second the picture.
    QTextBlock::iterator it = document.begin().begin();
    ++it;
    const QTextImageFormat format = it.fragment().charFormat().toImageFormat();
    // The goal sizes are in twips, 15 to a pixel at 96 dpi: 300 / 15 = 20 and 150 / 15 = 10. The
    // image itself is 8 by 6, so the size must come from the RTF.
    EXPECT_EQ(format.width(), 20);
    EXPECT_EQ(format.height(), 10);
}

TEST(RtfCodecTest, InsertingContinuesTheCursorsParagraph)
{
    QTextDocument document;
    QTextCursor cursor(&document);
    cursor.insertText(QStringLiteral("Hello world"));
    // Selects "world", which the insertion replaces. "there" joins the paragraph already begun,
    // and only \par starts a new one, so there are two blocks and no empty one.
    cursor.setPosition(6);
    cursor.setPosition(11, QTextCursor::KeepAnchor);
    InsertRtf(cursor, CString(L"{\\rtf1\\ansi {\\b there}\\par next}"));
    EXPECT_EQ(document.toPlainText(), QStringLiteral("Hello there\nnext"));
    EXPECT_EQ(document.blockCount(), 2);
}

// Another reader sees the same text in what we write. unrtf prints a "?"
// for each character beyond ASCII and lays tabs and paragraphs out its own
// way, so words are compared.
TEST(RtfCodecTest, UnrtfReadsTheSameText)
{
    const QString unrtf = QStandardPaths::findExecutable(QStringLiteral("unrtf"));
    // A missing tool fails the test instead of skipping it, so the check cannot drop out
    // unnoticed.
    ASSERT_FALSE(unrtf.isEmpty()) << "unrtf is missing (Debian package unrtf)";
    for (const RoundTripCase& row : RoundTripCases()) {
        SCOPED_TRACE(row.name);
        QTextDocument document;
        QTextCursor cursor(&document);
        row.build(cursor);
        const QString file = TestFolders::Root() + QStringLiteral("/") + QLatin1String(row.name) + ".rtf";
        WriteFileBytes(file, DocumentToRtf(document).ToUtf8());
        QProcess process;
        process.setWorkingDirectory(TestFolders::Root());
        process.start(unrtf, {QStringLiteral("--text"), QStringLiteral("--nopict"), file});
        ASSERT_TRUE(process.waitForFinished(30000));
        ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        QString seen = QString::fromUtf8(process.readAllStandardOutput());
        // Removes the ### comment lines and the dashed rule that unrtf adds to its output, since
        // they are not part of the document.
        seen.replace(QRegularExpression(QStringLiteral("###[^\\n]*")), QString());
        seen.replace(QStringLiteral("-----------------"), QString());

        QString expected = document.toPlainText();
        // Pictures stand in the plain text as placeholder characters, for which unrtf prints
        // nothing here.
        expected.remove(QChar::ObjectReplacementCharacter);
        QString ascii;
        for (qsizetype i = 0; i < expected.size(); ++i) {
            const QChar c = expected.at(i);
            ascii += c.unicode() < 0x80 ? c : QLatin1Char('?');
        }
        const QRegularExpression blanks(QStringLiteral("\\s+"));
        // Empty parts are skipped, so differences in the amount of white space do not count.
        EXPECT_EQ(seen.split(blanks, Qt::SkipEmptyParts), ascii.split(blanks, Qt::SkipEmptyParts));
    }
}

} // namespace
