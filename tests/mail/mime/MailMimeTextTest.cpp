/*
 * Feeds small HTML documents to HtmlToPlainText and compares the whole text that comes back, line
 * breaks included. The rows cover what is dropped with its content, what loses only its tag, where
 * block tags break lines and how entities are decoded.
 */
#include "mail/backend/MailMimeText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct HtmlTextCase
{
    const char* name;
    const char* html;
    const char* text;
};

class HtmlToText : public ::testing::TestWithParam<HtmlTextCase>
{
};

TEST_P(HtmlToText, KeepsOnlyTheTextAReaderSees)
{
    // toStdString gives UTF-8, so this compares bytes with the literal in the row.
    EXPECT_EQ(HtmlToPlainText(CString(GetParam().html)).q().toStdString(), std::string(GetParam().text));
}

// Tag names must match whole: "header" is not "head", and "link" is not "li", which would start a
// line. An unclosed script loses just its tag, so "a<script>b" keeps the b. Entities are decoded
// once: "&amp;lt;" gives "&lt;" and not "<".
INSTANTIATE_TEST_SUITE_P(
    Documents, HtmlToText,
    ::testing::Values(
        HtmlTextCase{"HeadWithTitleAndStyle",
                     "<html><head><title>Newsletter</title><style>p { color: red; }</style></head>"
                     "<body><p>Hello</p></body></html>",
                     "Hello"},
        HtmlTextCase{"ScriptInTheBody", "<body>before<script type=\"text/javascript\">var a = 1 < 2;</script>after",
                     "beforeafter"},
        HtmlTextCase{"UpperCaseTags", "<HEAD><TITLE>T</TITLE></HEAD><BODY>text</BODY>", "text"},
        HtmlTextCase{"StyleInTheBody", "<div>one</div><style type=\"text/css\">.x{}</style><div>two</div>",
                     "one\n\ntwo"},
        HtmlTextCase{"HeadWithoutEndTagEndsAtTheBody", "<head><meta charset=utf-8><title>T</title><body>text", "text"},
        HtmlTextCase{"UnclosedScriptDropsOnlyTheTag", "a<script>b", "ab"},
        HtmlTextCase{"HeaderElementIsText", "<header>Top</header><p>x</p>", "Top\nx"},
        HtmlTextCase{"EscapedEntityStaysEscaped", "<p>a &amp;lt; b &amp;amp; c</p>", "a &lt; b &amp; c"},
        HtmlTextCase{"ApostrophesAndQuotes", "it&#39;s &apos;&quot;x&quot;&apos;", "it's '\"x\"'"},
        HtmlTextCase{"PreformattedTextIsABlock", "x<pre>y</pre>z", "x\ny\nz"},
        HtmlTextCase{"LinkTagIsNoListItem", "a<link rel=\"x\">b<li>c", "ab\nc"}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
