/*
 * Checks the functions that turn a mail body into the HTML of the preview, largely with tables of
 * input and exact expected output. Plain text is escaped, linked and wrapped in a pre element;
 * HTML gets a colour style, and its remote pictures are neutralised and counted. Further tests
 * cover the repair of damaged apostrophes and a cache hook that has to run before blocking. The
 * high contrast test changes GTK_THEME for the whole process and unsets it at its end.
 */
#include "mail/view/MailPreviewDocument.h"

#include <QtGui/QGuiApplication>
#include <QtGui/QPalette>

#include <gtest/gtest.h>

namespace {

// Background, text and link in that order; they come back in the style as #ffffff, #202020 and
// #005a9e.
const PreviewColors kColors{QColor(0xff, 0xff, 0xff), QColor(0x20, 0x20, 0x20), QColor(0x00, 0x5a, 0x9e)};

struct TextRow
{
    const char* name;
    CString input;
    CString expected;
};

} // namespace

TEST(MailPreviewDocument, LinkifyFindsLinksAndLeavesTrailingPunctuationAsText)
{
    const TextRow rows[] = {
        {"www at the end of a sentence", CString(L"See www.example.com."),
         CString(L"See <a href=\"http://www.example.com\">www.example.com</a>.")},
        {"WWW in capitals", CString(L"WWW.Example.com"),
         CString(L"<a href=\"http://WWW.Example.com\">WWW.Example.com</a>")},
        {"https with query and ampersand", CString(L"go https://x.org/a?b=1&amp;c=2, now"),
         CString(L"go <a href=\"https://x.org/a?b=1&amp;c=2\">https://x.org/a?b=1&amp;c=2</a>, now")},
        {"several closing marks", CString(L"(see http://x.org/p);"),
         CString(L"(see <a href=\"http://x.org/p\">http://x.org/p</a>);")},
        {"mailto", CString(L"mailto:ann@example.com"),
         CString(L"<a href=\"mailto:ann@example.com\">mailto:ann@example.com</a>")},
        {"address between escaped angle brackets", CString(L"&lt;http://x.org/a&gt;"),
         CString(L"&lt;<a href=\"http://x.org/a\">http://x.org/a</a>&gt;")},
        {"escaped quote ends the link", CString(L"&quot;http://x.org&quot;"),
         CString(L"&quot;<a href=\"http://x.org\">http://x.org</a>&quot;")},
        {"apostrophe ends the link", CString(L"'www.x.org'"), CString(L"'<a href=\"http://www.x.org\">www.x.org</a>'")},
        {"a prefix alone is no link", CString(L"http:// and mailto: and www."),
         CString(L"http:// and mailto: and www.")},
        {"no link", CString(L"plain words"), CString(L"plain words")},
    };
    for (const TextRow& row : rows)
        EXPECT_EQ(LinkifyText(row.input), row.expected) << row.name;
}

TEST(MailPreviewDocument, EscapingAndHtmlDetection)
{
    EXPECT_EQ(EscapeHtmlText(CString(L"a & <b> \"c\" 'd'")), CString(L"a &amp; &lt;b&gt; &quot;c&quot; 'd'"));
    // The argument counts as plain text, so an entity in it is escaped again and the reader sees
    // its four characters as written.
    EXPECT_EQ(EscapeHtmlText(CString(L"&lt;")), CString(L"&amp;lt;"));

    struct Row
    {
        const char* name;
        CString text;
        bool html;
    };
    const Row rows[] = {
        {"paragraph", CString(L"<p>Hello</p>"), true},
        {"paragraph with attribute", CString(L"<P class=x>Hello"), true},
        {"line break", CString(L"one<br>two"), true},
        {"self-closed line break", CString(L"one<br/>two"), true},
        {"table", CString(L"<TABLE>"), true},
        {"address in angle brackets", CString(L"From: Paul <paul@example.com>"), false},
        {"bracketed name starting with br", CString(L"Ask <brian@example.com>"), false},
        {"header element", CString(L"<header>news</header>"), false},
        {"plain", CString(L"1 < 2 and 3 > 2"), false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(LooksLikeHtml(row.text), row.html) << row.name;
}

TEST(MailPreviewDocument, PlainTextBecomesAWrappedPreWithColours)
{
    // Escaping has to come before linking, or the anchor tags would be escaped too and show up as
    // text. The false argument marks the body as plain text.
    const CString doc = BuildPreviewDocument(CString(L"Hi <paul@example.com>\nsee www.x.org."), false, kColors);
    EXPECT_TRUE(doc.q().startsWith(QLatin1String("<!DOCTYPE html><html><head><meta http-equiv=\"Content-Type\"")));
    EXPECT_TRUE(doc.q().contains(QLatin1String("pre{white-space:pre-wrap;word-wrap:break-word;")));
    EXPECT_TRUE(doc.q().contains(
        QLatin1String("<body><pre>Hi &lt;paul@example.com&gt;\nsee <a href=\"http://www.x.org\">www.x.org</a>."
                      "</pre></body></html>")));
    // The colour style goes right before </head>.
    const qsizetype style = doc.q().indexOf(QLatin1String("<style>html,body{background:#ffffff!important;"
                                                          "color:#202020!important;"));
    // indexOf gives -1 for a missing style, and the position check below would then mean nothing.
    ASSERT_GE(style, 0);
    // 8 is the length of the closing style tag, so the end of the head has to follow it with
    // nothing between.
    EXPECT_EQ(doc.q().indexOf(QLatin1String("</head>")), doc.q().indexOf(QLatin1String("</style>"), style) + 8);
    EXPECT_TRUE(doc.q().contains(QLatin1String("a{color:#005a9e!important;opacity:1!important;}")));
}

TEST(MailPreviewDocument, WhereWrappingAndStyleGo)
{
    // Wraps an empty body and cuts the style element out of the result, first at the end of the
    // head, then after its start, then after the meta element. The rows below reuse it, so they
    // test where the style goes and not what it contains.
    const CString style = ApplyPreviewColors(CString(L""), kColors)
                              .q()
                              .section(QLatin1String("</head>"), 0, 0)
                              .section(QLatin1String("<head>"), 1)
                              .section(QLatin1String("<meta http-equiv=\"Content-Type\" content=\"text/html; "
                                                     "charset=utf-8\">"),
                                       1);
    ASSERT_TRUE(style.q().startsWith(QLatin1String("<style>")));
    struct Row
    {
        const char* name;
        CString html;
        CString expected;
    };
    // The style goes before the closing head tag, else before the body tag, else at the very
    // start. A fragment is wrapped first and so has a head. Tags are found regardless of case and
    // keep their spelling, as HEAD shows.
    const Row rows[] = {
        {"fragment is wrapped first", CString(L"<b>x</b>"),
         CString(L"<!DOCTYPE html><html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">")
             + style + L"</head><body><b>x</b></body></html>"},
        {"before the head's end", CString(L"<html><HEAD><title>t</title></HEAD><body>x</body></html>"),
         CString(L"<html><HEAD><title>t</title>") + style + L"</HEAD><body>x</body></html>"},
        {"before body without head", CString(L"<html><body>x</body></html>"),
         CString(L"<html>") + style + L"<body>x</body></html>"},
        {"at the start without either", CString(L"<html>x</html>"), style + L"<html>x</html>"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(ApplyPreviewColors(row.html, kColors), row.expected) << row.name;

    // Light text on a dark background: the mail's own panels give way.
    const PreviewColors dark{QColor(0x1e, 0x1e, 0x1e), QColor(0xe6, 0xe6, 0xe6), QColor(0x6c, 0xb6, 0xff)};
    const QString darkStyle = ApplyPreviewColors(CString(L"x"), dark).q();
    EXPECT_TRUE(
        darkStyle.contains(QLatin1String("background-color:transparent!important;background-image:none!important;"
                                         "}</style>")));
    EXPECT_FALSE(style.q().contains(QLatin1String("transparent")));

    // The integer holds red in its lowest byte: 0x00332211 gives red 0x11, green 0x22 and blue
    // 0x33. Read the other way round it would give #332211.
    EXPECT_EQ(ColorToHtmlHex(std::uint32_t(0x00332211)), CString(L"#112233"));
    EXPECT_EQ(ColorToHtmlHex(QColor(1, 2, 255)), CString(L"#0102ff"));
}

TEST(MailPreviewDocument, HighContrastTakesThePaletteColours)
{
    // The variable has to be consulted on each call, because the switch to Adwaita further down
    // must take effect in the same process.
    qputenv("GTK_THEME", "HighContrastInverse");
    EXPECT_TRUE(IsHighContrastActive());
    const PreviewColors colors = GetPreviewColors();
    const QPalette palette = QGuiApplication::palette();
    EXPECT_EQ(colors.background, palette.color(QPalette::Active, QPalette::Window));
    EXPECT_EQ(colors.text, palette.color(QPalette::Active, QPalette::WindowText));
    EXPECT_EQ(colors.link, palette.color(QPalette::Active, QPalette::Link));
    qputenv("GTK_THEME", "Adwaita");
    EXPECT_FALSE(IsHighContrastActive());
    EXPECT_EQ(GetPreviewColors().link, QColor(0x00, 0x5a, 0x9e));
    // The environment belongs to the process, so later tests would otherwise run with this theme
    // name.
    qunsetenv("GTK_THEME");
}

TEST(MailPreviewDocument, BlockingRemotePictures)
{
    struct Row
    {
        const char* name;
        CString html;
        int blocked;
        CString expected; // the whole document after blocking
    };
    // A remote src, poster or CSS url becomes about:blank, while a remote srcset or background
    // attribute is removed. An img without an alt gets one as an explanation. In the srcset row
    // one of two candidates is remote, yet the whole attribute goes and counts as 1. The > inside
    // alt="a>b" does not end the tag, so the src after it is still found.
    const Row rows[] = {
        {"http source gets about:blank and an alt", CString(L"<body><img src=\"http://t.example/p.gif\"></body>"), 1,
         CString(L"<body><img src=\"about:blank\" alt=\"Remote picture blocked\"></body>")},
        {"protocol-relative source", CString(L"<body><IMG SRC='//t.example/p.gif' /></body>"), 1,
         CString(L"<body><IMG SRC='about:blank'  alt=\"Remote picture blocked\"/></body>")},
        {"unquoted source with blanks around =", CString(L"<body><img src = https://t.example/p alt=\"Logo\"></body>"),
         1, CString(L"<body><img src = about:blank alt=\"Logo\"></body>")},
        {"Alt in any case counts as present", CString(L"<body><img Alt=\"Logo\" src=\"http://t/p\"></body>"), 1,
         CString(L"<body><img Alt=\"Logo\" src=\"about:blank\"></body>")},
        {"cid stays", CString(L"<body><img src=\"cid:part1\"></body>"), 0,
         CString(L"<body><img src=\"cid:part1\"></body>")},
        {"data stays", CString(L"<body><img src=\"data:image/png;base64,AAAA\"></body>"), 0,
         CString(L"<body><img src=\"data:image/png;base64,AAAA\"></body>")},
        {"data-src is not src", CString(L"<body><img data-src=\"http://t/p\" src=\"cid:x\"></body>"), 0,
         CString(L"<body><img data-src=\"http://t/p\" src=\"cid:x\"></body>")},
        {"a > inside a quoted value", CString(L"<body><img alt=\"a>b\" src=\"http://t/p\"></body>"), 1,
         CString(L"<body><img alt=\"a>b\" src=\"about:blank\"></body>")},
        {"remote srcset goes", CString(L"<body><img src=\"cid:x\" srcset=\"http://t/a.png 1x, b.png 2x\"></body>"), 1,
         CString(L"<body><img src=\"cid:x\"></body>")},
        {"CSS url in a style attribute",
         CString(L"<body><div style=\"background:url('https://t/bg.png')\">x</div></body>"), 1,
         CString(L"<body><div style=\"background:url('about:blank')\">x</div></body>")},
        {"CSS url in a style element", CString(L"<head><style>p{background:url(http://t/b.png)}</style></head><body>"),
         1, CString(L"<head><style>p{background:url(about:blank)}</style></head><body>")},
        {"poster", CString(L"<body><video poster=\"http://t/p.jpg\"></video></body>"), 1,
         CString(L"<body><video poster=\"about:blank\"></video></body>")},
        {"background attribute", CString(L"<body><table background=\"http://t/b.jpg\"><tr><td>x</td></tr></table>"), 1,
         CString(L"<body><table><tr><td>x</td></tr></table>")},
        {"text that looks like a tag attribute", CString(L"<body><p>write src=\"http://t/p\" in img</p></body>"), 0,
         CString(L"<body><p>write src=\"http://t/p\" in img</p></body>")},
    };
    for (const Row& row : rows) {
        // Starts at a value that is no count, so rows expecting 0 fail if the function leaves it
        // unset.
        int blocked = -1;
        const CString out = BlockRemotePictures(row.html, blocked);
        EXPECT_EQ(blocked, row.blocked) << row.name;
        EXPECT_EQ(out, row.expected) << row.name;
    }
}

// The notice that pictures were blocked is the program's own bar: nothing of
// it is written into the mail's document, where the mail's own CSS could
// hide it or put forged text in its place, and no link to a command of the
// program is added.
TEST(MailPreviewDocument, TheDocumentCarriesNoNoticeOfItsOwn)
{
    int blocked = 0;
    for (const wchar_t* html : {L"<img src=\"http://t/p\">", L"<html><img src=\"http://t/p\"></html>",
                                L"<html><body class=\"x\"><img src=\"http://t/p\"></body></html>"}) {
        const CString out = BlockRemotePictures(CString(html), blocked);
        EXPECT_EQ(blocked, 1);
        EXPECT_FALSE(out.q().contains(QLatin1String("tavmora-mail:"))) << out.ToStdString();
        EXPECT_FALSE(out.q().contains(QLatin1String("not downloaded"))) << out.ToStdString();
    }

    // Blanks and quotes around the address are skipped, and the scheme matches in capitals too.
    EXPECT_TRUE(IsRemotePictureUrl(CString(L" \"HTTP://x\" ")));
    EXPECT_FALSE(IsRemotePictureUrl(CString(L"ftp://x")));
    CString value;
    // An attribute with nothing after its equals sign is reported as not found.
    EXPECT_FALSE(FindHtmlAttributeValue(CString(L"<img src=>"), CString(L"src"), value));
    // A tab separates as well as a blank does, SRC finds src, and the value comes back without its
    // quotes.
    EXPECT_TRUE(FindHtmlAttributeValue(CString(L"<img\tsrc=\"a b\">"), CString(L"SRC"), value));
    EXPECT_EQ(value, CString(L"a b"));
}

TEST(MailPreviewDocument, RepairMendsLostApostrophesOnly)
{
    // U+FFFD is what a decoder puts in place of bytes it cannot read, here the remains of an
    // apostrophe.
    const QString r(QChar(0xFFFD));
    // One or more U+FFFD before an ending such as t, s, re, ll or m become one apostrophe; between
    // other letters the character turns into a blank. 65533 is 0xFFFD in decimal. The six
    // characters after "isn" arise when its UTF-8 bytes EF BF BD are read as Latin-1, encoded
    // again as C3 AF C2 BF C2 BD and once more read as Latin-1. Ordinary words and double blanks
    // have to pass unchanged.
    const TextRow rows[] = {
        {"pair between letters", CString(QStringLiteral("don%1%1t").arg(r)), CString(L"don't")},
        {"one before s", CString(QStringLiteral("it%1s fine").arg(r)), CString(L"it's fine")},
        {"one before re", CString(QStringLiteral("you%1re").arg(r)), CString(L"you're")},
        {"one before ll", CString(QStringLiteral("we%1ll").arg(r)), CString(L"we'll")},
        {"between other letters becomes a blank", CString(QStringLiteral("a%1b").arg(r)), CString(L"a b")},
        {"three for one apostrophe", CString(QStringLiteral("Don%1%1%1t go").arg(r)), CString(L"Don't go")},
        {"lower-case i", CString(QStringLiteral("i%1%1%1m here").arg(r)), CString(L"I'm here")},
        {"entity", CString(L"can&#65533;t"), CString(L"can't")},
        {"escaped entity", CString(L"won&amp;#65533;t"), CString(L"won't")},
        {"twice-decoded bytes", CString(QStringLiteral("isn\u00C3\u00AF\u00C2\u00BF\u00C2\u00BDt")), CString(L"isn't")},
        {"markers removed", CString(L"a<!--[if !supportAnnotations]-->b&lt;!--[endif]--&gt;c"), CString(L"abc")},
        {"ordinary contraction-like text stays", CString(L"It seems we really took Don took London town"),
         CString(L"It seems we really took Don took London town")},
        {"double blanks stay", CString(L"two  blanks   here"), CString(L"two  blanks   here")},
        {"replacement next to ordinary words", CString(QStringLiteral("It seems%1 s").arg(r)), CString(L"It seems  s")},
        {"lone replacement at the end", CString(QStringLiteral("end%1").arg(r)), CString(L"end ")},
    };
    for (const TextRow& row : rows)
        EXPECT_EQ(CleanMailBodyText(row.input), row.expected) << row.name;
    EXPECT_TRUE(IsWordCharacter(QLatin1Char('_')));
    EXPECT_TRUE(IsWordCharacter(QChar(0x00E9)));
    EXPECT_FALSE(IsWordCharacter(QLatin1Char('-')));
}

TEST(MailPreviewDocument, ThePictureCacheSeamRunsBeforeBlocking)
{
    int blocked = 0;
    const CString html(L"<html><body><img src=\"http://t/a.png\"><img src=\"http://t/b.png\"></body></html>");
    // Without a cache nothing is fetched: both pictures are blocked.
    CString doc = BuildBlockedPreviewDocument(html, true, blocked);
    EXPECT_EQ(blocked, 2);
    PreviewPictureSource cache;
    // Plays a cache that holds a.png alone: it fills out with the rewritten document and returns
    // the number of pictures it replaced.
    cache.rewriteCachedRemoteImages = [](const CString& in, CString& out) {
        out = in;
        out.Replace(CString(L"http://t/a.png"), CString(L"data:image/png;base64,AAAA"));
        return 1;
    };
    // The hook runs first, so a.png is already a data address when blocking starts and stays;
    // b.png is the one counted. In the reverse order the cache would find about:blank in place of
    // the address it knows.
    doc = BuildBlockedPreviewDocument(html, true, blocked, cache);
    EXPECT_EQ(blocked, 1);
    EXPECT_TRUE(doc.q().contains(QLatin1String("data:image/png;base64,AAAA")));
}
