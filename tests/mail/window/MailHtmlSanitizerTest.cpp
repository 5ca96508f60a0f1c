/*
 * Checks the mail HTML sanitizer by comparing its output with exact expected text, so a lost piece
 * fails as surely as one that slipped through. One test looks at body content alone, the next at
 * the whole document with the head the sanitizer writes itself, including a second pass over its
 * own output. The last covers the helpers that carry text to and from script as quoted strings,
 * and the one that turns plain text into HTML.
 */
#include "mail/window/MailHtmlSanitizer.h"

#include <gtest/gtest.h>

namespace {

// The policy stands before the rest of the head because a policy given in a meta element does not
// govern what comes before it. Its default is to load nothing; pictures may come from data: and
// tavmora-mail: addresses, so an https picture that stays in the markup is still not fetched under
// it.
const char* const kHeadStart = "<!doctype html><html><head><meta http-equiv=\"Content-Security-Policy\" "
                               "content=\"default-src 'none'; img-src data: tavmora-mail:; "
                               "style-src 'unsafe-inline'; font-src data:;\"><meta charset=\"utf-8\">";

// The content of the sanitised document's body.
QString BodyOf(const CString& html)
{
    // Takes the text between the end of the body's opening tag and the last closing one. For
    // "<body>x</body>" alone, start is 6 and the closing tag is at 7, so one character is
    // returned. Starting at the first '>' after "<body" skips attributes on the tag.
    const QString doc = SanitizeMailHtml(html).q();
    const qsizetype open = doc.indexOf(QLatin1String("<body"));
    const qsizetype start = doc.indexOf(QLatin1Char('>'), open) + 1;
    return doc.mid(start, doc.lastIndexOf(QLatin1String("</body>")) - start);
}

} // namespace

TEST(MailHtmlSanitizer, KeepsWhatIsAllowedAndNothingElse)
{
    struct Row
    {
        const char* name;
        const char* html;
        const char* body;
    };
    // Expected bodies follow HTML parsing, not text matching. In the split script row,
    // "<scr<script>" is a single tag with the odd name "scr<script"; it is dropped as unknown, the
    // stray end tag is ignored and the rest stays as text. The tab entity decodes to a tab, which
    // browsers strip from addresses, so that link is a javascript one. Unknown elements and forms
    // lose their tags but keep their content, while script, svg and form controls go with
    // everything inside. The table row gains the tbody that parsing adds.
    const Row rows[] = {
        {"script removed", "<p>a<script>alert(1)</script>b</p>", "<p>ab</p>"},
        {"split script tag stays text", "<scr<script></script>ipt>alert(1)</scr</script>ipt>",
         "ipt&gt;alert(1)ipt&gt;"},
        {"unclosed script", "<p>a</p><script>alert(1)", "<p>a</p>"},
        {"event attribute", "<img src=\"cid:a\" onerror=\"alert(1)\" alt=\"A\">", "<img src=\"cid:a\" alt=\"A\">"},
        {"javascript link", "<a href=\"javascript:alert(1)\">x</a>", "<a>x</a>"},
        {"javascript split by a tab entity", "<a href=\" jav&#x09;ascript:alert(1)\">x</a>", "<a>x</a>"},
        {"javascript in capitals", "<a href=\"JAVASCRIPT:alert(1)\">x</a>", "<a>x</a>"},
        {"vbscript link", "<a href=\"vbscript:msgbox\">x</a>", "<a>x</a>"},
        {"data link", "<a href=\"data:text/html,&lt;script&gt;alert(1)&lt;/script&gt;\">x</a>", "<a>x</a>"},
        {"file link", "<a href=\"file:///etc/passwd\">x</a>", "<a>x</a>"},
        {"relative link", "<a href=\"/local\">x</a>", "<a>x</a>"},
        {"data picture kept", "<img src=\"data:image/png;base64,AAAA\">", "<img src=\"data:image/png;base64,AAAA\">"},
        {"data page as picture", "<img src=\"data:text/html;base64,AAAA\">", "<img>"},
        {"protocol-relative picture", "<img src=\"//t.example/p.gif\">", "<img src=\"https://t.example/p.gif\">"},
        {"srcset and background dropped",
         "<img src=\"cid:a\" srcset=\"http://x/a 2x\"><table background=\"http://x/b\">",
         "<img src=\"cid:a\"><table></table>"},
        {"form keeps its text only",
         "<form action=\"http://127.0.0.1/x\" method=\"post\"><p>Name</p><input name=\"n\"><button>Send</button>"
         "<textarea>t</textarea><select><option>o</option></select></form>",
         "<p>Name</p>"},
        {"frames and plug-ins", "<iframe src=\"http://x\">f</iframe><object data=\"x\">o</object><embed src=\"x\">ok",
         "ok"},
        {"svg and math",
         "<svg><script>alert(1)</script><a xlink:href=\"javascript:x\"><text>t</text></a></svg>"
         "<math><mi>x</mi></math>ok",
         "ok"},
        {"meta refresh, base and link in the body",
         "<meta http-equiv=\"refresh\" content=\"0;url=http://x\"><base href=\"http://x/\">"
         "<link rel=\"stylesheet\" href=\"http://x/s.css\">ok",
         "ok"},
        {"media", "<video poster=\"http://x/p\" src=\"http://x/v\"></video><audio src=\"x\"></audio>ok", "ok"},
        {"presentation kept, target dropped", "<p style=\"color:red\" class=\"c\" target=\"_blank\">x</p>",
         "<p style=\"color:red\" class=\"c\">x</p>"},
        {"web link kept", "<a href=\"https://example.com/?a=1&amp;b=2\" target=\"_blank\" title=\"t\">x</a>",
         "<a href=\"https://example.com/?a=1&amp;b=2\" title=\"t\">x</a>"},
        {"mail and command links kept", "<a href=\"mailto:a@b.c\">m</a><a href=\"tavmora-mail:download-images\">d</a>",
         "<a href=\"mailto:a@b.c\">m</a><a href=\"tavmora-mail:download-images\">d</a>"},
        {"table", "<table border=\"0\" cellpadding=\"2\"><tr><td bgcolor=\"#fff\" colspan=\"2\">x</td></tr></table>",
         "<table border=\"0\" cellpadding=\"2\"><tbody><tr><td bgcolor=\"#fff\" colspan=\"2\">x</td></tr></tbody>"
         "</table>"},
        {"conditional comments", "a<!--[if mso]><p>x</p><![endif]-->b", "ab"},
        {"text escaped", "1 &lt; 2 &amp; &quot;q&quot; &gt;", "1 &lt; 2 &amp; \"q\" &gt;"},
        {"attribute quote escaped", "<p title='say \"hi\" &amp; go'>x</p>",
         "<p title=\"say &quot;hi&quot; &amp; go\">x</p>"},
        {"pre keeps its first line break", "<pre>\n\nx</pre>", "<pre>\n\nx</pre>"},
        {"unknown element unwrapped", "<custom-box onclick=\"x()\"><b>x</b></custom-box>", "<b>x</b>"},
        {"header is an element of the body", "<header><p>news</p></header>", "<header><p>news</p></header>"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(BodyOf(CString(row.html)), QString::fromUtf8(row.body)) << row.name;
}

TEST(MailHtmlSanitizer, WritesItsOwnHeadWithThePolicyFirst)
{
    struct Row
    {
        const char* name;
        const char* html;
        const char* expected;
    };
    // The '@' marks where the sanitizer's own head content goes. The header rows matter because
    // "<header" begins with "<head", so a search for that text would put the policy in the wrong
    // place. In the style row "</p>" becomes "<\/p>", which means the same inside a CSS string but
    // no longer looks like an end tag.
    const Row rows[] = {
        {"complete document",
         "<html lang=\"en\"><head><title>T</title><style>p{color:red}</style><script>x()</script>"
         "<meta http-equiv=\"refresh\" content=\"0\"><base href=\"http://x/\"></head>"
         "<body bgcolor=\"#eee\" onload=\"x()\">b</body></html>",
         "<!doctype html><html lang=\"en\"><head>@<style>p{color:red}</style></head><body bgcolor=\"#eee\">b</body>"
         "</html>"},
        {"the header trick", "<header><script>alert(1)</script>x</header>",
         "<!doctype html><html><head>@</head><body><header>x</header></body></html>"},
        {"a head after a header", "<header></header><head><meta http-equiv=\"refresh\" content=\"0\"></head>x",
         "<!doctype html><html><head>@</head><body><header></header>x</body></html>"},
        {"style cannot be closed from inside", "<style>a::after{content:\"</p>\"}</style>",
         "<!doctype html><html><head>@<style>a::after{content:\"<\\/p>\"}</style></head><body></body></html>"},
        {"empty", "", "<!doctype html><html><head>@</head><body></body></html>"},
    };
    for (const Row& row : rows) {
        // The first 21 characters of kHeadStart are the doctype (15) and "<html>" (6). Skipping
        // them leaves text that starts with "<head>", which replaces "<head>@". The rows spell out
        // the part before it themselves, since the first one has a lang attribute on html.
        const QString expected =
            QString::fromUtf8(row.expected).replace(QLatin1String("<head>@"), QLatin1String(kHeadStart).mid(21));
        EXPECT_EQ(SanitizeMailHtml(CString(row.html)).q(), expected) << row.name;
    }
    // A sanitised document is a fixed point.
    const CString once = SanitizeMailHtml(CString(L"<p onclick=x>a<img src=//x/p></p>"));
    // The second pass meets the policy the first one wrote and must neither double nor lose it.
    // The picture address, completed to https the first time, must stay as it is.
    EXPECT_EQ(SanitizeMailHtml(once), once);
    // The fragment form gives the body content alone, without the head or the style that would go
    // into it.
    EXPECT_EQ(SanitizeMailHtmlFragment(CString(L"<style>p{}</style><p>a</p><script>x</script>")), CString(L"<p>a</p>"));
}

TEST(MailHtmlSanitizer, ScriptStringsRoundTrip)
{
    struct Row
    {
        const char* name;
        CString text;
        CString json;
    };
    const Row rows[] = {
        {"plain", CString(L"abc"), CString(L"\"abc\"")},
        {"quotes and backslash", CString(L"a\"b\\c"), CString(L"\"a\\\"b\\\\c\"")},
        {"line ends and tab", CString(L"a\r\nb\tc"), CString(L"\"a\\r\\nb\\tc\"")},
        {"other control characters", CString(QStringLiteral("a\x01\x1f")), CString(L"\"a\\u0001\\u001f\"")},
        {"script end tag stays text", CString(L"</script>"), CString(L"\"</script>\"")},
        {"non-Latin", CString("Привет 世界"), CString("\"Привет 世界\"")},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(JsonEscapeForScript(row.text), row.json) << row.name;
        EXPECT_EQ(DecodeScriptResultString(row.json), row.text) << row.name;
    }
    // Text without surrounding quotes comes back unchanged.
    EXPECT_EQ(DecodeScriptResultString(CString(L"abc")), CString(L"abc"));
    EXPECT_EQ(DecodeScriptResultString(CString(L"\"a\\u0041\"")), CString(L"aA"));
    EXPECT_EQ(DecodeScriptResultString(CString(L"\"a\\u00\"")), CString(L"a00"));
    // The final quote counts as the closing one even after a backslash, which leaves the backslash
    // as a plain character.
    EXPECT_EQ(DecodeScriptResultString(CString(L"\"a\\\"")), CString(L"a\\"));
    // The decoder accepts \/ although the encoder writes a slash unescaped, as the script end tag
    // row shows.
    EXPECT_EQ(DecodeScriptResultString(CString(L"\"\\b\\f\\/\"")), CString(QStringLiteral("\b\f/")));

    // \r\n must count as one line end; taken separately, its two characters would give two breaks
    // after c.
    EXPECT_EQ(PlainTextToHtml(CString(L"a&b<c>\r\nd\re\nf")), CString(L"a&amp;b&lt;c&gt;<br>d<br>e<br>f"));
}
