/*
 * Checks the text handling around the mail assistant: building the prompt, reading a category or
 * spam verdict out of an answer, and turning an answer into an HTML page. On the way to the page,
 * text is cut into trimmed lines, each line becomes a heading, field row, bullet or section, and
 * web and mail addresses become links while all else is escaped. Most cases are table rows fed to
 * a parameterized test, with the row's name as the test name. The expected strings are compared in
 * full, so a changed word or line break in a prompt fails here.
 */
#include "home/MailAiText.h"

#include <gtest/gtest.h>

namespace {

// The index is the category number the tests expect back: Blue is 0, Green 1, Orange 2, Purple 3,
// Red 4 and Yellow 5.
MailAiCategoryNames MailAiDefaultCategories()
{
    MailAiCategoryNames names;
    for (int i = 0; i < kMailCategoryCount; ++i)
        names[i] = GetDefaultCategoryName(i);
    return names;
}

// The end shared by every expected prompt. Its sender, subject and body repeat the arguments
// passed in BuildsTheInstructionTheInputAndTheMessage, so both places must change together.
const char* const kMailAiPromptTail =
    "\n\nFormatting requirement: Separate every heading, section, paragraph, and bullet with two newline characters "
    "so the result is easy to read.\n\nFrom: Anna Berg <anna@example.test>\nSubject: Invoice 42\n\nE-mail:\nPlease "
    "pay by Friday.";

// The name becomes part of the GoogleTest name, so it must be unique in its table and hold just
// letters, digits or underscores.
struct MailAiPromptRow
{
    const char* name;
    int action;
    const char* input;
    const char* instruction; // what comes before the tail
};

class MailAiPromptTest : public ::testing::TestWithParam<MailAiPromptRow>
{
};

} // namespace

TEST_P(MailAiPromptTest, BuildsTheInstructionTheInputAndTheMessage)
{
    const MailAiPromptRow& row = GetParam();
    const CString prompt =
        BuildMailAiPrompt(row.action, CString(row.input), CString(L"Anna Berg <anna@example.test>"),
                          CString(L"Invoice 42"), CString(L"Please pay by Friday."), MailAiDefaultCategories());
    // One operand has to be a std::string, since two char pointers cannot be added.
    EXPECT_EQ(prompt.ToStdString(), std::string(row.instruction) + kMailAiPromptTail);
}

// Input is trimmed before use, so three spaces count as none and leave out the instructions line.
// The question keeps its label even when empty, and a rewrite labels its input as text or
// instructions. The category list ends with its own line break, so added input stands after an
// empty line. Action -1 falls back to the summary prompt.
INSTANTIATE_TEST_SUITE_P(
    Actions, MailAiPromptTest,
    ::testing::Values(
        MailAiPromptRow{"SummaryWithoutInputHasNoInstructionsLine", 0, "   ",
                        "Summarize this e-mail in no more than 250 words using short bullet points. Include requested "
                        "actions, deadlines, amounts, important names, and links. Do not invent facts."},
        MailAiPromptRow{"SummaryWithInputAddsItTrimmed", 0, "  in German ",
                        "Summarize this e-mail in no more than 250 words using short bullet points. Include requested "
                        "actions, deadlines, amounts, important names, and links. Do not invent facts.\nAdditional "
                        "instructions: in German"},
        MailAiPromptRow{"QuestionEndsWithTheQuestion", 1, " When is it due? ",
                        "Answer the user's question using only facts present in the e-mail. If the e-mail does not "
                        "contain the answer, say so clearly.\nQuestion: When is it due?"},
        MailAiPromptRow{"EmptyQuestionStillHasItsLabel", 1, "",
                        "Answer the user's question using only facts present in the e-mail. If the e-mail does not "
                        "contain the answer, say so clearly.\nQuestion: "},
        MailAiPromptRow{"ReplyDraft", 2, "",
                        "Draft a concise, professional reply. Return only the reply text. Do not add a subject line or "
                        "quoted original message."},
        MailAiPromptRow{"Tasks", 3, "only mine",
                        "Extract tasks, requested actions, owners, dates, deadlines, amounts, and follow-ups. Use a "
                        "clear checklist. Do not invent missing dates or owners.\nAdditional instructions: only mine"},
        MailAiPromptRow{"RewriteWithoutTextRewritesTheMail", 4, "",
                        "Rewrite the supplied text or, if none is supplied, rewrite the e-mail more clearly. Return "
                        "only the rewritten text."},
        MailAiPromptRow{"RewriteWithText", 4, "make it polite",
                        "Rewrite the supplied text or, if none is supplied, rewrite the e-mail more clearly. Return "
                        "only the rewritten text.\nText or instructions: make it polite"},
        MailAiPromptRow{"CategoryListsTheSixNames", 5, "",
                        "Choose exactly one category from the list below. Start the response with 'CATEGORY: "
                        "<category name>', then briefly explain why.\nCategories:\n- Blue Category\n- Green "
                        "Category\n- Orange Category\n- Purple Category\n- Red Category\n- Yellow Category\n"},
        MailAiPromptRow{"CategoryWithInput", 5, "prefer work",
                        "Choose exactly one category from the list below. Start the response with 'CATEGORY: "
                        "<category name>', then briefly explain why.\nCategories:\n- Blue Category\n- Green "
                        "Category\n- Orange Category\n- Purple Category\n- Red Category\n- Yellow "
                        "Category\n\nAdditional instructions: prefer work"},
        MailAiPromptRow{"Spam", 6, "",
                        "Analyze whether this e-mail is spam, phishing, suspicious, or legitimate. Start with exactly "
                        "'SPAM: YES' or 'SPAM: NO'. Then list the strongest evidence and any safety concerns."},
        MailAiPromptRow{"UnknownActionCountsAsSummary", -1, "",
                        "Summarize this e-mail in no more than 250 words using short bullet points. Include requested "
                        "actions, deadlines, amounts, important names, and links. Do not invent facts."}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(MailAiTextTest, ActionsAndTheirInputLabels)
{
    // Rows are in action number order, the same 0 to 6 as in the prompt table. The array takes its
    // size from kMailAiActionCount: a lower count fails to compile, while a higher one leaves null
    // entries here, so add a row with each new action.
    const char* const expected[kMailAiActionCount][2] = {
        {"Summarize", "Additional instructions (optional):"},
        {"Ask about this e-mail", "Question:"},
        {"Draft a reply", "Additional instructions (optional):"},
        {"Extract tasks and deadlines", "Additional instructions (optional):"},
        {"Rewrite text", "Text or rewriting instructions:"},
        {"Suggest a category", "Additional instructions (optional):"},
        {"Analyze for spam", "Additional instructions (optional):"},
    };
    for (int action = 0; action < kMailAiActionCount; ++action) {
        EXPECT_EQ(MailAiActionName(action), CString(expected[action][0])) << action;
        EXPECT_EQ(MailAiInputLabel(action), CString(expected[action][1])) << action;
    }
    // 7 and -1 lie just outside the range 0 to 6 and give empty text, unlike the prompt builder,
    // which treats -1 as a summary.
    EXPECT_TRUE(MailAiActionName(7).IsEmpty());
    EXPECT_TRUE(MailAiInputLabel(-1).IsEmpty());
}

namespace {

// The expected category is an index into the default names, or -1 when the answer names none of
// them.
struct MailAiCategoryRow
{
    const char* name;
    const wchar_t* answer;
    int category;
};

class MailAiCategoryTest : public ::testing::TestWithParam<MailAiCategoryRow>
{
};

} // namespace

TEST_P(MailAiCategoryTest, FindsTheSuggestedCategory)
{
    const MailAiCategoryRow& row = GetParam();
    EXPECT_EQ(FindSuggestedCategory(CString(row.answer), MailAiDefaultCategories()), row.category);
}

// The first category line is searched first, and there the name that stands earliest wins: in 'Red
// Category - not Blue Category' that is 4, not 0. If that line names no category, the whole answer
// is scanned in index order, so Orange (2) beats Purple (3) although Purple is written first.
// Letter case and spaces before the line do not matter.
INSTANTIATE_TEST_SUITE_P(
    Answers, MailAiCategoryTest,
    ::testing::Values(
        // The category line names the choice, although Blue comes first in
        // index order and is named later in the text.
        MailAiCategoryRow{"CategoryLineWinsOverIndexOrder",
                          L"CATEGORY: Red Category\r\n\r\nIt is urgent, so not Blue Category.", 4},
        MailAiCategoryRow{"CategoryLineWithTheOtherNameOnIt", L"CATEGORY: Red Category - not Blue Category", 4},
        MailAiCategoryRow{"FirstCategoryLineCounts", L"  category: green category\nCATEGORY: Yellow Category", 1},
        MailAiCategoryRow{"CategoryLineNamingNoneFallsBackToTheScan",
                          L"CATEGORY: none of them\nMaybe Purple Category or Orange Category.", 2},
        MailAiCategoryRow{"WithoutCategoryLineIndexOrderDecides", L"It looks like Red Category, maybe Blue Category.",
                          0},
        MailAiCategoryRow{"ScanIgnoresLetterCase", L"I would pick PURPLE CATEGORY.", 3},
        MailAiCategoryRow{"NoNameGivesMinusOne", L"CATEGORY: Invoices", -1}, MailAiCategoryRow{"EmptyAnswer", L"", -1}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(MailAiTextTest, CategoryNamesThatAreEmptyNeverMatch)
{
    MailAiCategoryNames names = MailAiDefaultCategories();
    // An empty string is found at the start of any text, so without a special case category 0
    // would match every answer.
    names[0] = CString(L"");
    // Red and Red Category now both match at the same position. The longer name must win, giving
    // 4; going by the lower index would give 3.
    names[3] = CString(L"Red");
    EXPECT_EQ(FindSuggestedCategory(CString(L"CATEGORY: Red Category"), names), 4) << "the longer name at one place";
    EXPECT_EQ(FindSuggestedCategory(CString(L"nothing here"), names), -1);
}

TEST(MailAiTextTest, SpamVerdictIsTheAnswersFirstWords)
{
    // The verdict must open the answer; leading white space and letter case are ignored. The space
    // after the colon is required, so 'SPAM:YES' is no verdict, and neither is one that follows
    // other words.
    const struct
    {
        const wchar_t* answer;
        bool spam;
    } rows[] = {
        {L"SPAM: YES\r\n\r\nThe link hides its target.", true},
        {L"  \r\n spam: yes - a phishing attempt", true},
        {L"Spam: Yes", true},
        {L"SPAM: NO\r\n\r\nA known sender.", false},
        {L"Verdict: SPAM: YES", false},
        {L"SPAM:YES", false},
        {L"", false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(IsMailAiSpamVerdict(CString(row.answer)), row.spam) << CString(row.answer).ToStdString();
}

TEST(MailAiTextTest, NormalisingKeepsOneEmptyLineBetweenLines)
{
    // CR LF, a lone CR and a lone LF each end a line. Lines are trimmed, empty ones dropped, and
    // the rest joined by two CR LF pairs with none at the end, so text of nothing but white space
    // becomes empty. The replacement character U+FFFD turns into the bullet U+2022.
    const struct
    {
        const wchar_t* text;
        const wchar_t* normalised;
    } rows[] = {
        {L"", L""},
        {L"  \r\n \n\t", L""},
        {L"One", L"One"},
        {L"  One  \r\nTwo\rThree\n\n\nFour  ", L"One\r\n\r\nTwo\r\n\r\nThree\r\n\r\nFour"},
        {L"\xFFFD first\n\xFFFD second", L"\x2022 first\r\n\r\n\x2022 second"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(NormalizeMailAiText(CString(row.text)), CString(row.normalised)) << CString(row.text).ToStdString();
}

namespace {

struct MailAiLinkRow
{
    const char* name;
    const wchar_t* text;
    const wchar_t* html;
};

class MailAiLinkTest : public ::testing::TestWithParam<MailAiLinkRow>
{
};

} // namespace

TEST_P(MailAiLinkTest, EscapesTextAndLinksOnlyWebAndMailAddresses)
{
    const MailAiLinkRow& row = GetParam();
    // Both sides are compared as std::string, which GoogleTest prints as readable text when they
    // differ.
    EXPECT_EQ(LinkifyMailAiText(CString(row.text)).ToStdString(), CString(row.html).ToStdString());
}

// Closing stops, semicolons and parentheses stay outside a bare link, and a quote ends it. A www
// address gets https in its href but keeps its visible text, and an ampersand is escaped in both
// places. A labelled link needs a label and a web address: with an empty label the brackets stay
// as text and the address inside is linked by itself, while a javascript target stays text
// altogether. A bare prefix with nothing after it is no link.
INSTANTIATE_TEST_SUITE_P(
    Texts, MailAiLinkTest,
    ::testing::Values(
        MailAiLinkRow{"PlainTextIsEscaped", L"Tom & Jerry <b>\"hi\"</b>",
                      L"Tom &amp; Jerry &lt;b&gt;&quot;hi&quot;&lt;/b&gt;"},
        MailAiLinkRow{"ScriptStaysText", L"<script>alert(1)</script>", L"&lt;script&gt;alert(1)&lt;/script&gt;"},
        MailAiLinkRow{"BareHttps", L"See https://example.test/a?b=1&c=2 now",
                      L"See <a href=\"https://example.test/a?b=1&amp;c=2\">https://example.test/a?b=1&amp;c=2</a> now"},
        MailAiLinkRow{"WwwGetsHttps", L"Visit www.example.test.",
                      L"Visit <a href=\"https://www.example.test\">www.example.test</a>."},
        MailAiLinkRow{"TrailingParenthesisAndStopDropped", L"(at http://example.test/x).",
                      L"(at <a href=\"http://example.test/x\">http://example.test/x</a>)."},
        MailAiLinkRow{"MailtoLinked", L"Write to mailto:anna@example.test;",
                      L"Write to <a href=\"mailto:anna@example.test\">mailto:anna@example.test</a>;"},
        MailAiLinkRow{"SchemeInCapitals", L"HTTPS://EXAMPLE.TEST",
                      L"<a href=\"HTTPS://EXAMPLE.TEST\">HTTPS://EXAMPLE.TEST</a>"},
        MailAiLinkRow{"LinkEndsAtQuote", L"\"http://example.test/\"x",
                      L"&quot;<a href=\"http://example.test/\">http://example.test/</a>&quot;x"},
        MailAiLinkRow{"LabelledLink", L"Open [the portal](https://portal.example.test/login) today",
                      L"Open <a href=\"https://portal.example.test/login\">the portal</a> today"},
        MailAiLinkRow{"LabelledWwwLink", L"[site](www.example.test)", L"<a href=\"https://www.example.test\">site</a>"},
        MailAiLinkRow{"LabelIsEscaped", L"[<b>x</b>](https://example.test)",
                      L"<a href=\"https://example.test\">&lt;b&gt;x&lt;/b&gt;</a>"},
        MailAiLinkRow{"JavascriptStaysText", L"javascript:alert(1)", L"javascript:alert(1)"},
        MailAiLinkRow{"LabelledJavascriptStaysText", L"[x](javascript:y)", L"[x](javascript:y)"},
        MailAiLinkRow{"LabelledEmptyLabelStaysText", L"[](https://example.test)",
                      L"[](<a href=\"https://example.test\">https://example.test</a>)"},
        MailAiLinkRow{"BarePrefixIsNoLink", L"www. and http:// alone", L"www. and http:// alone"}),
    [](const auto& row) { return std::string(row.param.name); });

namespace {

// The flag says whether the line opens the page, which makes it a heading without any mark of its
// own.
struct MailAiLineRow
{
    const char* name;
    const wchar_t* line;
    bool first;
    const wchar_t* html;
};

class MailAiLineTest : public ::testing::TestWithParam<MailAiLineRow>
{
};

} // namespace

TEST_P(MailAiLineTest, FormatsOneLine)
{
    const MailAiLineRow& row = GetParam();
    EXPECT_EQ(FormatMailAiLine(CString(row.line), row.first).ToStdString(), CString(row.html).ToStdString());
}

// List marks, number signs and bold stars are removed because the div's class carries the style. A
// line becomes a field row when a colon follows a short label; the colon may end the line but not
// start it. In the late-colon row 59 characters come before the colon, which is too many, so the
// line stays a section. A bullet can hold a field label too, and then keeps the bullet class. The
// colon of a web address does not make a label.
INSTANTIATE_TEST_SUITE_P(
    Lines, MailAiLineTest,
    ::testing::Values(
        MailAiLineRow{"FirstLineIsTheHeading", L"Summary of the mail", true,
                      L"<div class=\"heading\">Summary of the mail</div>"},
        MailAiLineRow{"NumberSignsMakeAHeading", L"## Next **steps**", false,
                      L"<div class=\"heading\">Next steps</div>"},
        MailAiLineRow{"BoldLabelFieldRow", L"**Amount:** 1,250 EUR", false,
                      L"<div class=\"field-row\"><strong class=\"field\">Amount:</strong> 1,250 EUR</div>"},
        MailAiLineRow{"FieldRowWithoutValue", L"Deadlines:", false,
                      L"<div class=\"field-row\"><strong class=\"field\">Deadlines:</strong></div>"},
        MailAiLineRow{"BulletFieldRow", L"- **Due:** Friday", false,
                      L"<div class=\"bullet\"><strong class=\"field\">Due:</strong> Friday</div>"},
        MailAiLineRow{"DashBullet", L"- Pay the invoice", false, L"<div class=\"bullet\">Pay the invoice</div>"},
        MailAiLineRow{"StarBullet", L"* Call Anna", false, L"<div class=\"bullet\">Call Anna</div>"},
        MailAiLineRow{"BulletCharacter", L"\x2022  Book the room", false, L"<div class=\"bullet\">Book the room</div>"},
        // The address's own colon is no label's: the line stays whole.
        MailAiLineRow{"BulletWithLinkAndStop", L"- Portal (https://portal.example.test).", false,
                      L"<div class=\"bullet\">Portal (<a "
                      L"href=\"https://portal.example.test\">https://portal.example.test</a>).</div>"},
        MailAiLineRow{
            "UrlLineIsNoFieldRow", L"https://example.test/a:b", false,
            L"<div class=\"section\"><a href=\"https://example.test/a:b\">https://example.test/a:b</a></div>"},
        MailAiLineRow{"ColonAtTheStartIsNoFieldRow", L": nothing", false, L"<div class=\"section\">: nothing</div>"},
        MailAiLineRow{"ColonTooFarIsNoFieldRow", L"This sentence is long enough that its only colon comes late: here",
                      false,
                      L"<div class=\"section\">This sentence is long enough that its only colon comes late: "
                      L"here</div>"},
        MailAiLineRow{"SectionIsEscaped", L"Fish & <chips>", false,
                      L"<div class=\"section\">Fish &amp; &lt;chips&gt;</div>"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(MailAiTextTest, PageHasTheStylesAndOneBlockPerLine)
{
    // The text starts with an empty line, so this also shows that the heading is the first line
    // with content, not the first line as such. The U+FFFD line must come out as a bullet.
    const CString page = BuildMailAiPage(CString(L"\r\n  Summary \r\n\r\nFrom: Anna\r\n\xFFFD item\r\n"));
    const QString html = page.q();
    EXPECT_TRUE(html.startsWith(QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><style>")));
    // The style sheet draws the bullet sign, which is why the formatted lines carry none. The
    // doubled backslash leaves one in the page, where CSS reads \2022 as the character.
    EXPECT_TRUE(html.contains(QStringLiteral(".bullet:before{content:'\\2022';")));
    // The expected ending starts before the body tag, so it covers the whole body and an extra
    // block for an empty line would fail.
    EXPECT_TRUE(html.endsWith(
        QStringLiteral("</style></head><body><div class=\"heading\">Summary</div><div class=\"field-row\"><strong "
                       "class=\"field\">From:</strong> Anna</div><div class=\"bullet\">item</div></body></html>")))
        << page.ToStdString();
}
