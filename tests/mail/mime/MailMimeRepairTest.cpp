/*
 * Runs RepairMisdecodedText over two tables of literal texts and compares the results character
 * for character. The first table sends a body through one Body pass and two CachedBody passes,
 * feeding each result into the next, so a repair that isn't stable shows up. The second makes a
 * single call with the kind its row gives. The first field of a row becomes the test's name.
 */
#include "mail/backend/MailMimeRepair.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The name goes to gtest unchanged, so it may hold only letters, digits and underscores and must
// differ from the other rows.
struct BlankCase
{
    const char* name;
    const char16_t* in;
    const char16_t* out;
};

class RepairBlanks : public ::testing::TestWithParam<BlankCase>
{
};

// A body is repaired when it is decoded, and again when it is stored in the
// cache and loaded from it: blanks away from a repair survive every pass.
TEST_P(RepairBlanks, CollapseOnlyWhereACharacterWasRepaired)
{
    // The Body pass alone must already give the expected text; the cache passes below start from
    // its result, not from the raw input.
    const CString decoded = RepairMisdecodedText(CString(GetParam().in), MisdecodedTextKind::Body);
    EXPECT_EQ(decoded, CString(GetParam().out));
    const CString stored = RepairMisdecodedText(decoded, MisdecodedTextKind::CachedBody);
    const CString loaded = RepairMisdecodedText(stored, MisdecodedTextKind::CachedBody);
    // Compared with the same expected text as the first pass: a cache pass that collapsed the four
    // blanks before "apples" would fail here.
    EXPECT_EQ(loaded, CString(GetParam().out));
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, RepairBlanks,
    ::testing::Values(BlankCase{"PreBlockByteForByte", u"<pre>int  main()\n{\n    return  0;\n}</pre>",
                                u"<pre>int  main()\n{\n    return  0;\n}</pre>"},
                      BlankCase{"PlainTextIndentation", u"Total:\n    apples    3\n    pears    12\n",
                                u"Total:\n    apples    3\n    pears    12\n"},
                      BlankCase{"RepairedRunCollapses", u"a  \uFFFD  b", u"a b"},
                      BlankCase{"OtherBlanksNextToARepairStay", u"x    y \uFFFD z", u"x    y z"},
                      BlankCase{"PreBlockWithARepairElsewhere", u"<pre>a    b</pre> don\uFFFDt",
                                u"<pre>a    b</pre> don't"}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace

namespace {

struct RepairKindCase
{
    const char* name;
    MisdecodedTextKind kind;
    const char16_t* in;
    const char16_t* out;
};

class RepairByKind : public ::testing::TestWithParam<RepairKindCase>
{
};

// Text with nothing to repair comes back as it is; a replacement character
// or a double-encoded form is repaired wherever it stands in the text.
TEST_P(RepairByKind, RepairsWhatIsBrokenAndNothingElse)
{
    EXPECT_EQ(RepairMisdecodedText(CString(GetParam().in), GetParam().kind), CString(GetParam().out));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, RepairByKind,
    ::testing::Values(
        RepairKindCase{"CleanHeader", MisdecodedTextKind::Header, u"Grüße aus Köln & Москва #1",
                       u"Grüße aus Köln & Москва #1"},
        RepairKindCase{"HeaderBlanksCollapse", MisdecodedTextKind::Header, u"Re:  Weekly   report",
                       u"Re: Weekly report"},
        RepairKindCase{"HeaderReplacementAtTheEnd", MisdecodedTextKind::Header, u"Caf\uFFFD", u"Caf "},
        RepairKindCase{"CleanHtmlBody", MisdecodedTextKind::Body, u"<p>Tom &amp; Jerry&nbsp;#1 &#169;</p>",
                       u"<p>Tom &amp; Jerry&nbsp;#1 &#169;</p>"},
        RepairKindCase{"EntityFormLate", MisdecodedTextKind::Body, u"long text before it, then don&#65533;t",
                       u"long text before it, then don't"},
        RepairKindCase{"HexEntityForm", MisdecodedTextKind::CachedBody, u"we&#xFFFD;re", u"we're"},
        RepairKindCase{"DoubleEncodedQuote", MisdecodedTextKind::Body,
                       u"It\u00C3\u00A2\u00E2\u201A\u00AC\u00E2\u201E\u00A2s", u"It's"},
        RepairKindCase{"CapitalATildeStays", MisdecodedTextKind::Body, u"S\u00C3O PAULO", u"S\u00C3O PAULO"}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
