#include "mail/backend/MailMimeRepair.h"

#include <gtest/gtest.h>

#include <string>

namespace {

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
    const CString decoded = RepairMisdecodedText(CString(GetParam().in), MisdecodedTextKind::Body);
    EXPECT_EQ(decoded, CString(GetParam().out));
    const CString stored = RepairMisdecodedText(decoded, MisdecodedTextKind::CachedBody);
    const CString loaded = RepairMisdecodedText(stored, MisdecodedTextKind::CachedBody);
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
