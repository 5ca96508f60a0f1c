#include "platform/RtfCodec.h"

#include "platform/mime/MimeCodecs.h"

#include <QtCore/QBuffer>
#include <QtCore/QStringList>
#include <QtCore/QUrl>
#include <QtGui/QColor>
#include <QtGui/QImage>
#include <QtGui/QImageReader>
#include <QtGui/QPixmap>
#include <QtGui/QTextBlock>
#include <QtGui/QTextCursor>
#include <QtGui/QTextDocument>
#include <QtGui/QTextList>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <climits>
#include <map>
#include <vector>

namespace {

// A pixel is 15 twips at 96 dots per inch.
constexpr int kTwipsPerPixel = 15;

// ---------------------------------------------------------------- writing

void AppendEscapedText(QString& out, const QString& text)
{
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'\\' || u == u'{' || u == u'}') {
            out += QLatin1Char('\\');
            out += c;
        } else if (u == u'\t') {
            out += QLatin1String("\\tab ");
        } else if (u == 0x2028 || u == u'\n') {
            out += QLatin1String("\\line ");
        } else if (u < 0x20 || u == QChar::ObjectReplacementCharacter) {
            continue;
        } else if (u < 0x80) {
            out += c;
        } else {
            // \uN takes a signed 16-bit number; characters beyond the basic
            // plane go out as their two surrogates.
            out += QLatin1String("\\u") + QString::number(static_cast<int>(static_cast<std::int16_t>(u)))
                   + QLatin1Char('?');
        }
    }
}

QString FragmentFamily(const QTextCharFormat& format, const QString& fallback)
{
    const QStringList families = format.fontFamilies().toStringList();
    if (!families.isEmpty() && !families.first().isEmpty())
        return families.first();
    return fallback;
}

class CRtfWriter
{
public:
    explicit CRtfWriter(const QTextDocument& document) : m_document(document)
    {
        m_defaultFamily = document.defaultFont().family();
        m_defaultPoints = document.defaultFont().pointSizeF();
        if (m_defaultPoints <= 0)
            m_defaultPoints = 12;
        FontIndex(m_defaultFamily);
    }

    QString Write()
    {
        QString body;
        bool first = true;
        for (QTextBlock block = m_document.begin(); block.isValid(); block = block.next()) {
            if (!first)
                body += QLatin1String("\\par\n");
            first = false;
            WriteBlock(body, block);
        }
        QString out = QStringLiteral("{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1{\\fonttbl");
        for (int i = 0; i < m_fonts.size(); ++i) {
            out += QStringLiteral("{\\f%1\\fnil ").arg(i);
            QString name = m_fonts.at(i);
            name.remove(QLatin1Char(';'));
            AppendEscapedText(out, name);
            out += QLatin1String(";}");
        }
        out += QLatin1String("}\n{\\colortbl;");
        for (const QColor& color : m_colors)
            out += QStringLiteral("\\red%1\\green%2\\blue%3;").arg(color.red()).arg(color.green()).arg(color.blue());
        out += QLatin1String("}\n");
        out += body;
        out += QLatin1String("}\n");
        return out;
    }

private:
    int FontIndex(const QString& family)
    {
        const qsizetype at = m_fonts.indexOf(family);
        if (at >= 0)
            return static_cast<int>(at);
        m_fonts << family;
        return static_cast<int>(m_fonts.size() - 1);
    }

    int ColorIndex(const QColor& color)
    {
        const QColor rgb = color.toRgb();
        for (int i = 0; i < m_colors.size(); ++i) {
            if (m_colors.at(i).rgb() == rgb.rgb())
                return i + 1;
        }
        m_colors << rgb;
        return static_cast<int>(m_colors.size());
    }

    void WriteBlock(QString& out, const QTextBlock& block)
    {
        out += QLatin1String("\\pard");
        if (block.textList()) {
            out += QLatin1String("{\\pntext\\bullet\\tab}{\\*\\pn\\pnlvlblt\\pnindent360{\\pntxtb\\bullet}}"
                                 "\\fi-360\\li720");
        }
        const Qt::Alignment align = block.blockFormat().alignment() & Qt::AlignHorizontal_Mask;
        if (align & Qt::AlignHCenter)
            out += QLatin1String("\\qc");
        else if (align & Qt::AlignRight)
            out += QLatin1String("\\qr");
        else if (align & Qt::AlignJustify)
            out += QLatin1String("\\qj");
        else
            out += QLatin1String("\\ql");
        out += QLatin1Char(' ');
        for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid())
                continue;
            const QTextCharFormat format = fragment.charFormat();
            if (format.isImageFormat()) {
                // One picture per object character of the fragment.
                for (int n = 0; n < fragment.length(); ++n)
                    WritePicture(out, format.toImageFormat());
                continue;
            }
            out += QLatin1Char('{');
            WriteCharacterFormat(out, format);
            out += QLatin1Char(' ');
            AppendEscapedText(out, fragment.text());
            out += QLatin1Char('}');
        }
    }

    void WriteCharacterFormat(QString& out, const QTextCharFormat& format)
    {
        out += QStringLiteral("\\f%1").arg(FontIndex(FragmentFamily(format, m_defaultFamily)));
        const double points = format.fontPointSize() > 0 ? format.fontPointSize() : m_defaultPoints;
        out += QStringLiteral("\\fs%1").arg(qRound(points * 2));
        if (format.fontWeight() > QFont::Medium)
            out += QLatin1String("\\b");
        if (format.fontItalic())
            out += QLatin1String("\\i");
        if (format.fontUnderline())
            out += QLatin1String("\\ul");
        if (format.foreground().style() != Qt::NoBrush)
            out += QStringLiteral("\\cf%1").arg(ColorIndex(format.foreground().color()));
        else
            out += QLatin1String("\\cf0");
    }

    void WritePicture(QString& out, const QTextImageFormat& format)
    {
        QByteArray bytes;
        RtfPictureType type = RtfPictureType::None;
        if (!DocumentPictureBytes(m_document, CString(format.name()), bytes, type))
            return;
        QSize natural;
        {
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::ReadOnly);
            natural = QImageReader(&buffer).size();
        }
        const int width = format.width() > 0 ? qRound(format.width()) : natural.width();
        const int height = format.height() > 0 ? qRound(format.height()) : natural.height();
        out += type == RtfPictureType::Png ? QLatin1String("{\\pict\\pngblip") : QLatin1String("{\\pict\\jpegblip");
        if (natural.isValid())
            out += QStringLiteral("\\picw%1\\pich%2").arg(natural.width()).arg(natural.height());
        if (width > 0 && height > 0)
            out += QStringLiteral("\\picwgoal%1\\pichgoal%2").arg(width * kTwipsPerPixel).arg(height * kTwipsPerPixel);
        out += QLatin1Char('\n');
        const QByteArray hex = bytes.toHex();
        for (qsizetype at = 0; at < hex.size(); at += 64) {
            out += QLatin1String(hex.mid(at, 64));
            out += QLatin1Char('\n');
        }
        out += QLatin1Char('}');
    }

    const QTextDocument& m_document;
    QString m_defaultFamily;
    double m_defaultPoints = 12;
    QStringList m_fonts;
    QList<QColor> m_colors;
};

// ---------------------------------------------------------------- reading

enum class Destination { Text, Skip, FontTable, ColorTable, Picture, Numbering };

// Character state; RTF keeps it per group.
struct GroupState
{
    Destination destination = Destination::Text;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    int font = -1;
    int halfPoints = 0; // 0: not given
    int color = 0;
    int unicodeSkip = 1;
};

// Paragraph properties; reset by \pard.
struct ParagraphState
{
    bool given = false;
    Qt::Alignment alignment = Qt::AlignLeft;
    bool bullet = false;
};

struct FontEntry
{
    QString name;
    int codePage = 0; // 0: the document's
};

struct PictureState
{
    RtfPictureType declared = RtfPictureType::None;
    bool unsupported = false;
    QByteArray hex;
    QByteArray binary;
    int widthGoal = 0;
    int heightGoal = 0;
};

int CodePageOfCharset(int charset)
{
    static const std::map<int, int> table = {{128, 932},  {129, 949},  {134, 936},  {136, 950},  {161, 1253},
                                             {162, 1254}, {163, 1258}, {177, 1255}, {178, 1256}, {186, 1257},
                                             {204, 1251}, {222, 874},  {238, 1250}};
    const auto it = table.find(charset);
    return it == table.end() ? 0 : it->second;
}

CString DecodeCodePage(const QByteArray& bytes, int codePage)
{
    switch (codePage) {
    case 0:
    case 1252:
        return MimeDecodeWindows1252(bytes);
    case 932:
        return MimeDecodeCharset(bytes, CString(L"Shift_JIS"));
    case 936:
        return MimeDecodeCharset(bytes, CString(L"GBK"));
    case 949:
        return MimeDecodeCharset(bytes, CString(L"EUC-KR"));
    case 950:
        return MimeDecodeCharset(bytes, CString(L"Big5"));
    case 10000:
        return MimeDecodeCharset(bytes, CString(L"macintosh"));
    case 437:
    case 850:
        return MimeDecodeCharset(bytes, CString(QStringLiteral("IBM%1").arg(codePage)));
    case 65001:
        return MimeDecodeCharset(bytes, CString(L"UTF-8"));
    default:
        return MimeDecodeCharset(bytes, CString(QStringLiteral("windows-%1").arg(codePage)));
    }
}

bool IsSkippedDestination(const QString& word)
{
    static const QStringList words = {QStringLiteral("stylesheet"),   QStringLiteral("info"),
                                      QStringLiteral("pntext"),       QStringLiteral("listtext"),
                                      QStringLiteral("pntxta"),       QStringLiteral("pntxtb"),
                                      QStringLiteral("listtable"),    QStringLiteral("listoverridetable"),
                                      QStringLiteral("revtbl"),       QStringLiteral("rsidtbl"),
                                      QStringLiteral("generator"),    QStringLiteral("header"),
                                      QStringLiteral("headerl"),      QStringLiteral("headerr"),
                                      QStringLiteral("headerf"),      QStringLiteral("footer"),
                                      QStringLiteral("footerl"),      QStringLiteral("footerr"),
                                      QStringLiteral("footerf"),      QStringLiteral("footnote"),
                                      QStringLiteral("annotation"),   QStringLiteral("nonshppict"),
                                      QStringLiteral("fldinst"),      QStringLiteral("xmlnstbl"),
                                      QStringLiteral("themedata"),    QStringLiteral("colorschememapping"),
                                      QStringLiteral("latentstyles"), QStringLiteral("datastore"),
                                      QStringLiteral("filetbl"),      QStringLiteral("object"),
                                      QStringLiteral("template"),     QStringLiteral("author"),
                                      QStringLiteral("title"),        QStringLiteral("subject"),
                                      QStringLiteral("operator"),     QStringLiteral("keywords"),
                                      QStringLiteral("comment"),      QStringLiteral("doccomm"),
                                      QStringLiteral("bkmkstart"),    QStringLiteral("bkmkend")};
    return words.contains(word);
}

class CRtfReader
{
public:
    CRtfReader(const QString& text, QTextCursor& cursor) : m_text(text), m_cursor(cursor)
    {
        m_states.push_back(GroupState());
    }

    void Read()
    {
        const qsizetype size = m_text.size();
        qsizetype i = 0;
        while (i < size) {
            const QChar c = m_text.at(i);
            if (c == QLatin1Char('{')) {
                FlushText();
                m_states.push_back(m_states.back());
                ++i;
            } else if (c == QLatin1Char('}')) {
                FlushText();
                EndGroup();
                ++i;
            } else if (c == QLatin1Char('\\')) {
                i = ReadControl(i + 1);
            } else if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
                ++i;
            } else {
                AddCharacter(c);
                ++i;
            }
        }
        FlushText();
        FinishParagraph(true);
    }

private:
    GroupState& State() { return m_states.back(); }

    void EndGroup()
    {
        if (m_states.size() <= 1)
            return; // a stray brace
        const GroupState closing = m_states.back();
        m_states.pop_back();
        if (closing.destination == Destination::Picture && State().destination != Destination::Picture)
            InsertPicture();
    }

    // Returns the index after the control.
    qsizetype ReadControl(qsizetype i)
    {
        const qsizetype size = m_text.size();
        if (i >= size)
            return i;
        const QChar c = m_text.at(i);
        if (c.isLetter() && c.unicode() < 0x80) {
            qsizetype end = i;
            while (end < size && m_text.at(end).unicode() < 0x80 && m_text.at(end).isLetter())
                ++end;
            const QString word = m_text.mid(i, end - i);
            bool hasParameter = false;
            int parameter = 0;
            qsizetype digits = end;
            const bool negative = digits < size && m_text.at(digits) == QLatin1Char('-');
            if (negative)
                ++digits;
            qsizetype numberEnd = digits;
            long long value = 0;
            while (numberEnd < size && m_text.at(numberEnd) >= QLatin1Char('0')
                   && m_text.at(numberEnd) <= QLatin1Char('9')) {
                // Saturates: a parameter beyond the int range is as good as its limit.
                value = std::min<long long>(value * 10 + (m_text.at(numberEnd).unicode() - u'0'), 1LL << 32);
                ++numberEnd;
            }
            if (numberEnd > digits) {
                hasParameter = true;
                value = negative ? -value : value;
                parameter = static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
                end = numberEnd;
            }
            if (end < size && m_text.at(end) == QLatin1Char(' '))
                ++end;
            if (word == QLatin1String("bin") && hasParameter && parameter > 0) {
                const qsizetype count = std::min<qsizetype>(parameter, size - end);
                if (State().destination == Destination::Picture)
                    m_picture.binary += m_text.mid(end, count).toLatin1();
                return end + count;
            }
            ControlWord(word, hasParameter, parameter);
            return end;
        }
        if (c == QLatin1Char('\'')) {
            if (i + 2 >= size)
                return size; // cut off
            bool ok = false;
            const int value = m_text.mid(i + 1, 2).toInt(&ok, 16);
            if (ok)
                AddByte(static_cast<char>(value));
            return i + 3;
        }
        if (c == QLatin1Char('\\') || c == QLatin1Char('{') || c == QLatin1Char('}')) {
            AddCharacter(c);
        } else if (c == QLatin1Char('*')) {
            m_starPending = true;
        } else if (c == QLatin1Char('~')) {
            AddCharacter(QChar(0x00A0));
        } else if (c == QLatin1Char('_')) {
            AddCharacter(QChar(0x2011));
        } else if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            ControlWord(QStringLiteral("par"), false, 0);
        }
        return i + 1;
    }

    void ControlWord(const QString& word, bool hasParameter, int parameter)
    {
        const bool star = m_starPending;
        m_starPending = false;
        GroupState& state = State();
        const Destination destination = state.destination;
        if (destination == Destination::Skip)
            return;
        if (destination != Destination::Text || !(word == QLatin1String("u") && hasParameter))
            m_skipFallback = 0;
        if (word == QLatin1String("pn") && destination == Destination::Text) {
            state.destination = Destination::Numbering;
            return;
        }
        if (word == QLatin1String("shppict"))
            return; // its picture is read as any other
        if (star || IsSkippedDestination(word)) {
            FlushText();
            state.destination = Destination::Skip;
            return;
        }
        switch (destination) {
        case Destination::FontTable:
            FontTableWord(word, parameter);
            return;
        case Destination::ColorTable:
            if (word == QLatin1String("red"))
                m_color.setRed(std::clamp(parameter, 0, 255));
            else if (word == QLatin1String("green"))
                m_color.setGreen(std::clamp(parameter, 0, 255));
            else if (word == QLatin1String("blue"))
                m_color.setBlue(std::clamp(parameter, 0, 255));
            m_colorGiven = true;
            return;
        case Destination::Picture:
            PictureWord(word, parameter);
            return;
        case Destination::Numbering:
            if (word == QLatin1String("pnlvlblt"))
                m_paragraph.bullet = m_paragraph.given = true;
            return;
        default:
            break;
        }
        TextWord(word, hasParameter, parameter);
    }

    void FontTableWord(const QString& word, int parameter)
    {
        if (word == QLatin1String("f")) {
            m_fontNumber = parameter;
            m_fonts.try_emplace(parameter);
            m_fontName.clear();
        } else if (word == QLatin1String("fcharset")) {
            m_fonts[m_fontNumber].codePage = CodePageOfCharset(parameter);
        } else if (word == QLatin1String("cpg")) {
            m_fonts[m_fontNumber].codePage = parameter;
        }
    }

    void PictureWord(const QString& word, int parameter)
    {
        if (word == QLatin1String("pngblip"))
            m_picture.declared = RtfPictureType::Png;
        else if (word == QLatin1String("jpegblip"))
            m_picture.declared = RtfPictureType::Jpeg;
        else if (word == QLatin1String("emfblip") || word == QLatin1String("wmetafile")
                 || word == QLatin1String("dibitmap") || word == QLatin1String("wbitmap")
                 || word == QLatin1String("macpict") || word == QLatin1String("pmmetafile"))
            m_picture.unsupported = true;
        else if (word == QLatin1String("picwgoal"))
            m_picture.widthGoal = parameter;
        else if (word == QLatin1String("pichgoal"))
            m_picture.heightGoal = parameter;
    }

    void TextWord(const QString& word, bool hasParameter, int parameter)
    {
        GroupState& state = State();
        const bool on = !hasParameter || parameter != 0;
        if (word == QLatin1String("fonttbl")) {
            FlushText();
            state.destination = Destination::FontTable;
        } else if (word == QLatin1String("colortbl")) {
            FlushText();
            state.destination = Destination::ColorTable;
            m_color = QColor(0, 0, 0);
            m_colorGiven = false;
        } else if (word == QLatin1String("pict")) {
            FlushText();
            state.destination = Destination::Picture;
            m_picture = PictureState();
        } else if (word == QLatin1String("u") && hasParameter) {
            // A 16-bit code, written signed by most writers.
            if (parameter >= -32768 && parameter <= 65535)
                AddCharacter(QChar(static_cast<char16_t>(parameter < 0 ? parameter + 65536 : parameter)));
            m_skipFallback = state.unicodeSkip;
        } else if (word == QLatin1String("uc") && hasParameter) {
            state.unicodeSkip = std::max(0, parameter);
        } else if (word == QLatin1String("ansicpg") && hasParameter) {
            m_codePage = parameter;
        } else if (word == QLatin1String("mac")) {
            m_codePage = 10000;
        } else if (word == QLatin1String("pc")) {
            m_codePage = 437;
        } else if (word == QLatin1String("pca")) {
            m_codePage = 850;
        } else if (word == QLatin1String("deff") && hasParameter) {
            m_defaultFont = parameter;
        } else if (word == QLatin1String("par") || word == QLatin1String("row") || word == QLatin1String("page")
                   || word == QLatin1String("sect")) {
            FlushText();
            FinishParagraph(false);
        } else if (word == QLatin1String("pard")) {
            FlushText();
            m_paragraph = ParagraphState();
            m_paragraph.given = true;
        } else if (word == QLatin1String("plain")) {
            FlushText();
            const int skip = state.unicodeSkip;
            state = GroupState();
            state.unicodeSkip = skip;
        } else if (word == QLatin1String("ql")) {
            m_paragraph.alignment = Qt::AlignLeft;
            m_paragraph.given = true;
        } else if (word == QLatin1String("qc")) {
            m_paragraph.alignment = Qt::AlignHCenter;
            m_paragraph.given = true;
        } else if (word == QLatin1String("qr")) {
            m_paragraph.alignment = Qt::AlignRight;
            m_paragraph.given = true;
        } else if (word == QLatin1String("qj")) {
            m_paragraph.alignment = Qt::AlignJustify;
            m_paragraph.given = true;
        } else if (word == QLatin1String("ls") && hasParameter && parameter > 0) {
            m_paragraph.bullet = m_paragraph.given = true;
        } else if (word == QLatin1String("b")) {
            FlushText();
            state.bold = on;
        } else if (word == QLatin1String("i")) {
            FlushText();
            state.italic = on;
        } else if (word == QLatin1String("ul")) {
            FlushText();
            state.underline = on;
        } else if (word == QLatin1String("ulnone")) {
            FlushText();
            state.underline = false;
        } else if (word == QLatin1String("f") && hasParameter) {
            FlushText();
            state.font = parameter;
        } else if (word == QLatin1String("fs") && hasParameter) {
            FlushText();
            state.halfPoints = std::clamp(parameter, 0, 3276);
        } else if (word == QLatin1String("cf") && hasParameter) {
            FlushText();
            state.color = parameter;
        } else if (word == QLatin1String("tab") || word == QLatin1String("cell")) {
            AddCharacter(QLatin1Char('\t'));
        } else if (word == QLatin1String("line")) {
            AddCharacter(QChar(QChar::LineSeparator));
        } else if (word == QLatin1String("bullet")) {
            AddCharacter(QChar(0x2022));
        } else if (word == QLatin1String("emdash")) {
            AddCharacter(QChar(0x2014));
        } else if (word == QLatin1String("endash")) {
            AddCharacter(QChar(0x2013));
        } else if (word == QLatin1String("lquote")) {
            AddCharacter(QChar(0x2018));
        } else if (word == QLatin1String("rquote")) {
            AddCharacter(QChar(0x2019));
        } else if (word == QLatin1String("ldblquote")) {
            AddCharacter(QChar(0x201C));
        } else if (word == QLatin1String("rdblquote")) {
            AddCharacter(QChar(0x201D));
        }
    }

    void AddCharacter(QChar c)
    {
        const Destination destination = State().destination;
        if (destination == Destination::Text) {
            if (m_skipFallback > 0) {
                --m_skipFallback;
                return;
            }
            FlushBytes();
            m_pending += c;
        } else if (destination == Destination::FontTable) {
            if (c == QLatin1Char(';'))
                m_fonts[m_fontNumber].name = m_fontName.trimmed();
            else
                m_fontName += c;
            if (c == QLatin1Char(';'))
                m_fontName.clear();
        } else if (destination == Destination::ColorTable) {
            if (c == QLatin1Char(';')) {
                m_colors.push_back(m_colorGiven ? m_color : QColor());
                m_color = QColor(0, 0, 0);
                m_colorGiven = false;
            }
        } else if (destination == Destination::Picture) {
            if (std::isxdigit(static_cast<unsigned char>(c.toLatin1())) && c.unicode() < 0x80)
                m_picture.hex += c.toLatin1();
        }
    }

    void AddByte(char byte)
    {
        const Destination destination = State().destination;
        if (destination == Destination::Text) {
            if (m_skipFallback > 0) {
                --m_skipFallback;
                return;
            }
            m_bytes += byte;
        } else if (destination == Destination::FontTable) {
            m_fontName += DecodeCodePage(QByteArray(1, byte), m_codePage).q();
        }
    }

    int CurrentCodePage()
    {
        const auto it = m_fonts.find(State().font >= 0 ? State().font : m_defaultFont);
        if (it != m_fonts.end() && it->second.codePage > 0)
            return it->second.codePage;
        return m_codePage;
    }

    void FlushBytes()
    {
        if (m_bytes.isEmpty())
            return;
        m_pending += DecodeCodePage(m_bytes, CurrentCodePage()).q();
        m_bytes.clear();
    }

    QTextCharFormat CurrentFormat()
    {
        const GroupState& state = State();
        QTextCharFormat format;
        const auto font = m_fonts.find(state.font >= 0 ? state.font : m_defaultFont);
        if (font != m_fonts.end() && !font->second.name.isEmpty())
            format.setFontFamilies(QStringList{font->second.name});
        if (state.halfPoints > 0)
            format.setFontPointSize(state.halfPoints / 2.0);
        format.setFontWeight(state.bold ? QFont::Bold : QFont::Normal);
        format.setFontItalic(state.italic);
        format.setFontUnderline(state.underline);
        // \cfN names entry N of the table; an entry without values (the
        // usual first one) is the automatic colour.
        if (state.color >= 0 && state.color < static_cast<int>(m_colors.size())
            && m_colors.at(static_cast<std::size_t>(state.color)).isValid())
            format.setForeground(m_colors.at(static_cast<std::size_t>(state.color)));
        return format;
    }

    void FlushText()
    {
        FlushBytes();
        if (m_pending.isEmpty())
            return;
        m_cursor.insertText(m_pending, CurrentFormat());
        m_blockHasContent = true;
        m_pending.clear();
    }

    void ApplyParagraph(bool last)
    {
        if (!m_paragraph.given)
            return;
        QTextBlockFormat format = m_cursor.blockFormat();
        format.setAlignment(m_paragraph.alignment);
        m_cursor.setBlockFormat(format);
        const QTextBlock block = m_cursor.block();
        const bool bullet = m_paragraph.bullet && !(last && !m_blockHasContent);
        if (bullet) {
            const QTextBlock previous = block.previous();
            if (m_list && previous.isValid() && previous.textList() == m_list) {
                m_list->add(block);
            } else {
                QTextListFormat list;
                list.setStyle(QTextListFormat::ListDisc);
                m_list = m_cursor.createList(list);
            }
        } else {
            if (QTextList* list = block.textList())
                list->remove(block);
            m_list = nullptr;
        }
    }

    void FinishParagraph(bool last)
    {
        ApplyParagraph(last);
        if (last)
            return;
        m_cursor.insertBlock(QTextBlockFormat(), CurrentFormat());
        m_blockHasContent = false;
    }

    void InsertPicture()
    {
        QByteArray bytes = m_picture.binary.isEmpty() ? QByteArray::fromHex(m_picture.hex) : m_picture.binary;
        if (m_picture.unsupported || m_picture.declared == RtfPictureType::None || bytes.isEmpty())
            return;
        // The content decides the type, whatever the group declared.
        RtfPictureType type = DetectRtfPictureType(bytes);
        if (type == RtfPictureType::None) {
            const QImage image = QImage::fromData(bytes);
            if (image.isNull())
                return;
            bytes.clear();
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "PNG");
            type = RtfPictureType::Png;
        }
        QTextDocument* document = m_cursor.document();
        const CString name = MakeRtfPictureResourceName(type);
        document->addResource(QTextDocument::ImageResource, QUrl(name.q()), bytes);
        QTextImageFormat format;
        format.setName(name.q());
        if (m_picture.widthGoal > 0 && m_picture.heightGoal > 0) {
            format.setWidth(m_picture.widthGoal / static_cast<double>(kTwipsPerPixel));
            format.setHeight(m_picture.heightGoal / static_cast<double>(kTwipsPerPixel));
        }
        m_cursor.insertImage(format);
        m_blockHasContent = true;
    }

    const QString& m_text;
    QTextCursor& m_cursor;
    std::vector<GroupState> m_states;
    ParagraphState m_paragraph;
    QTextList* m_list = nullptr;
    bool m_blockHasContent = false;
    bool m_starPending = false;
    int m_skipFallback = 0;
    int m_codePage = 1252;
    int m_defaultFont = -1;
    std::map<int, FontEntry> m_fonts;
    int m_fontNumber = 0;
    QString m_fontName;
    std::vector<QColor> m_colors;
    QColor m_color;
    bool m_colorGiven = false;
    PictureState m_picture;
    QString m_pending;
    QByteArray m_bytes;
};

bool LooksLikeRtf(const QString& text)
{
    return text.trimmed().startsWith(QLatin1String("{\\rtf"));
}

} // namespace

CString DocumentToRtf(const QTextDocument& document)
{
    return CString(CRtfWriter(document).Write());
}

bool RtfToDocument(const CString& rtf, QTextDocument& document)
{
    document.clear();
    if (rtf.IsEmpty())
        return false;
    if (!LooksLikeRtf(rtf.q())) {
        document.setPlainText(rtf.q());
        return true;
    }
    QTextCursor cursor(&document);
    cursor.beginEditBlock();
    CRtfReader(rtf.q(), cursor).Read();
    cursor.endEditBlock();
    return true;
}

void InsertRtf(QTextCursor& cursor, const CString& rtf)
{
    cursor.beginEditBlock();
    cursor.removeSelectedText();
    if (LooksLikeRtf(rtf.q()))
        CRtfReader(rtf.q(), cursor).Read();
    else
        cursor.insertText(rtf.q());
    cursor.endEditBlock();
}

bool DocumentPictureBytes(const QTextDocument& document, const CString& name, QByteArray& bytes, RtfPictureType& type)
{
    bytes.clear();
    type = RtfPictureType::None;
    const QVariant resource = document.resource(QTextDocument::ImageResource, QUrl(name.q()));
    QImage image;
    if (resource.typeId() == QMetaType::QByteArray) {
        bytes = resource.toByteArray();
        type = DetectRtfPictureType(bytes);
        if (type != RtfPictureType::None)
            return true;
        image = QImage::fromData(bytes);
        bytes.clear();
    } else if (resource.typeId() == QMetaType::QImage) {
        image = resource.value<QImage>();
    } else if (resource.typeId() == QMetaType::QPixmap) {
        image = resource.value<QPixmap>().toImage();
    }
    if (image.isNull())
        return false;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        return false;
    type = RtfPictureType::Png;
    return true;
}

RtfPictureType DetectRtfPictureType(const QByteArray& bytes)
{
    if (bytes.startsWith(QByteArray::fromRawData("\x89PNG\r\n\x1a\n", 8)))
        return RtfPictureType::Png;
    if (bytes.size() >= 3 && static_cast<unsigned char>(bytes.at(0)) == 0xFF
        && static_cast<unsigned char>(bytes.at(1)) == 0xD8 && static_cast<unsigned char>(bytes.at(2)) == 0xFF)
        return RtfPictureType::Jpeg;
    return RtfPictureType::None;
}

CString MakeRtfPictureResourceName(RtfPictureType type)
{
    static std::atomic<int> counter{0};
    return CString(QStringLiteral("tavmora-picture:%1%2")
                       .arg(++counter)
                       .arg(type == RtfPictureType::Jpeg ? QStringLiteral(".jpg") : QStringLiteral(".png")));
}
