/*
 * Pins the stored layout of the archive encoder and decoder against byte strings spelled out by
 * hand. Counts and variants run through tables: a value is encoded and compared with its row, then
 * the row's bytes, not the encoder's output, are decoded, so two matching mistakes cannot cancel
 * out. CArchiveTestNode gives the object tests a class whose child can nest, which exercises class
 * naming, back references and the depth limit. Damaged input must leave the decoder failed and
 * returning empty values.
 */
#include "platform/Archive.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Bytes written out by hand: little-endian numbers and raw text.
QByteArray ArchiveTestBytes(std::initializer_list<int> bytes)
{
    // The values come as int because 0x80 to 0xFF do not fit a signed char without narrowing; the
    // cast keeps the low eight bits.
    QByteArray out;
    for (const int b : bytes)
        out.append(static_cast<char>(b));
    return out;
}

// A small object for the tag tests: a number and an optional child object.
class CArchiveTestNode final : public CArchiveObject
{
public:
    static const ArchiveClassInfo& Info()
    {
        // Schema 3 is what Store's output is labelled with and 2 is the oldest one accepted, so
        // the fault rows below use 4 and 1 to fall just outside. The lambda lets the decoder
        // create a node from the stored class name alone.
        static const ArchiveClassInfo info{"CNode", 3, 2,
                                           [] { return static_cast<CArchiveObject*>(new CArchiveTestNode); }};
        return info;
    }
    const ArchiveClassInfo& GetArchiveClass() const override { return Info(); }
    void Store(CArchiveEncoder& out) const override
    {
        // The field order is part of the expected bytes, and Load must read in the same order:
        // four bytes of value, then the child's tag, which is two zero bytes when there is no
        // child.
        out.WriteInt32(value);
        out.WriteObject(child.get());
    }
    void Load(CArchiveDecoder& in, int schema) override
    {
        // Kept so that a test can see that the schema from the stream, and not a constant, reaches
        // Load.
        loadedSchema = schema;
        value = in.ReadInt32();
        // Reading the child comes back to Load for the nested node, so the depth of the data
        // becomes the depth of the call stack.
        child = in.ReadObjectOf<CArchiveTestNode>();
    }

    std::int32_t value = 0;
    int loadedSchema = 0;
    std::unique_ptr<CArchiveTestNode> child;
};

// Builds nodes nested through child, with values counting down: a depth of 3 gives 3, 2, 1. A
// depth of 1 or less still gives one node.
std::unique_ptr<CArchiveTestNode> ArchiveTestChain(int depth)
{
    auto head = std::make_unique<CArchiveTestNode>();
    head->value = depth;
    if (depth > 1)
        head->child = ArchiveTestChain(depth - 1);
    return head;
}

struct ArchiveCountRow
{
    const char* name;
    std::uint64_t count;
    QByteArray bytes;
};

class ArchiveCountTest : public ::testing::TestWithParam<ArchiveCountRow>
{
};

TEST_P(ArchiveCountTest, WritesEachSizeInItsFormAndReadsItBack)
{
    const ArchiveCountRow& row = GetParam();
    CArchiveEncoder out;
    out.WriteCount(row.count);
    // Hex text keeps a mismatch readable in the failure message, where raw bytes would not be.
    EXPECT_EQ(out.Bytes().toHex().toStdString(), row.bytes.toHex().toStdString());
    CArchiveDecoder in(row.bytes, {});
    // The argument is the least number of bytes an element takes. Zero turns off the check against
    // the bytes left, which these rows need because nothing follows the count.
    EXPECT_EQ(in.ReadCount(0), row.count);
    EXPECT_FALSE(in.Failed());
    EXPECT_TRUE(in.AtEnd());
}

// The rows sit on both sides of each change of form. Up to 0xFFFE a count is one word. The word
// 0xFFFF announces four more bytes, so 0xFFFF itself becomes FF FF, FF FF 00 00. Four bytes of
// 0xFFFFFFFF in turn announce eight more, so that value needs 2 + 4 + 8 = 14 bytes.
INSTANTIATE_TEST_SUITE_P(Counts, ArchiveCountTest,
                         ::testing::Values(ArchiveCountRow{"Zero", 0, ArchiveTestBytes({0x00, 0x00})},
                                           ArchiveCountRow{"LargestWord", 0xFFFE, ArchiveTestBytes({0xFE, 0xFF})},
                                           ArchiveCountRow{"SmallestDword", 0xFFFF,
                                                           ArchiveTestBytes({0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00})},
                                           ArchiveCountRow{"LargestDword", 0xFFFFFFFE,
                                                           ArchiveTestBytes({0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF})},
                                           ArchiveCountRow{"SmallestQword", 0xFFFFFFFF,
                                                           ArchiveTestBytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                                             0xFF, 0xFF, 0xFF, 0, 0, 0, 0})}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(ArchiveTest, ACountLargerThanTheBytesLeftIsAFaultAndReadsAsZero)
{
    // 0xFFFFFFFF elements of four bytes each in an archive of 14 bytes.
    const QByteArray bytes = ArchiveTestBytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0});
    CArchiveDecoder in(bytes, {});
    // The count itself uses up all 14 bytes, so no element can follow. Returning zero keeps a
    // caller from allocating or looping for a huge count before it looks at Failed.
    EXPECT_EQ(in.ReadCount(4), 0u);
    EXPECT_TRUE(in.Failed());
    // After a fault further reads give zero, so a Load method can run to its end without checking
    // after every field.
    EXPECT_EQ(in.ReadInt32(), 0);
}

TEST(ArchiveTest, StringsAreWrittenAsUtf16AndReadInBothForms)
{
    CArchiveEncoder out;
    out.WriteString(CString(L"Zoé"));
    // FF FE FF marks UTF-16 text, 3 is the length in 16-bit units and not in bytes, and the units
    // follow with the low byte first.
    EXPECT_EQ(out.Bytes(), ArchiveTestBytes({0xFF, 0xFE, 0xFF, 0x03, 'Z', 0, 'o', 0, 0xE9, 0}));

    // A 300-character text takes the 16-bit length.
    CArchiveEncoder longOut;
    longOut.WriteString(CString(QString(300, QLatin1Char('x'))));
    // A length byte of 0xFF says that a word with the real length follows: 300 is 0x012C, stored
    // as 2C 01. The header is then 3 + 1 + 2 = 6 bytes and the text 600.
    EXPECT_EQ(longOut.Bytes().left(6), ArchiveTestBytes({0xFF, 0xFE, 0xFF, 0xFF, 0x2C, 0x01}));
    EXPECT_EQ(longOut.Bytes().size(), 6 + 600);

    // The single-byte form of older files is Windows-1252 (0x80 is the euro sign).
    const QByteArray narrow = ArchiveTestBytes({0x03, 'a', 0x80, 'b'});
    CArchiveDecoder in(narrow, {});
    EXPECT_EQ(in.ReadString(), CString(QStringLiteral("a\u20ACb")));
    EXPECT_FALSE(in.Failed());
    EXPECT_TRUE(in.AtEnd());

    // A length beyond the bytes is a fault, not a read past the end.
    const QByteArray cut = ArchiveTestBytes({0xFF, 0xFE, 0xFF, 0x05, 'a', 0});
    CArchiveDecoder cutIn(cut, {});
    EXPECT_EQ(cutIn.ReadString(), CString());
    EXPECT_TRUE(cutIn.Failed());
}

TEST(ArchiveTest, DatesAndSpansCarryTheirStatus)
{
    COleDateTime nullDate(12.5);
    // Changing the status leaves the number alone, so a null date still carries 12.5, and both
    // parts must survive the archive.
    nullDate.SetStatus(COleDateTime::null);
    CArchiveEncoder out;
    out.WriteDate(nullDate);
    out.WriteSpan(COleDateTimeSpan(0.375));
    // Both types are a four-byte status followed by an eight-byte double, low byte first: 12.5 is
    // 0x4029000000000000 and 0.375 is 0x3FD8000000000000.
    const QByteArray expected = ArchiveTestBytes({2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x29, 0x40,   // status, 12.5
                                                  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xD8, 0x3F}); // status, 0.375
    EXPECT_EQ(out.Bytes().toHex().toStdString(), expected.toHex().toStdString());
    CArchiveDecoder in(expected, {});
    const COleDateTime date = in.ReadDate();
    EXPECT_EQ(date.GetStatus(), COleDateTime::null);
    EXPECT_EQ(date.m_dt, 12.5);
    EXPECT_EQ(in.ReadSpan().m_span, 0.375);
    EXPECT_FALSE(in.Failed());

    // Status 7 is no known status. All twelve bytes are present, so the fault comes from the value
    // and not from a short read.
    const QByteArray badStatus = ArchiveTestBytes({7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    CArchiveDecoder badIn(badStatus, {});
    badIn.ReadDate();
    EXPECT_TRUE(badIn.Failed());
}

struct ArchiveVariantRow
{
    const char* name;
    ArchiveVariant value;
    QByteArray bytes;
};

class ArchiveVariantTest : public ::testing::TestWithParam<ArchiveVariantRow>
{
};

TEST_P(ArchiveVariantTest, EachTypeHasItsBytes)
{
    const ArchiveVariantRow& row = GetParam();
    CArchiveEncoder out;
    out.WriteVariant(row.value);
    EXPECT_EQ(out.Bytes().toHex().toStdString(), row.bytes.toHex().toStdString());
    CArchiveDecoder in(row.bytes, {});
    EXPECT_EQ(in.ReadVariant(), row.value);
    EXPECT_FALSE(in.Failed());
    EXPECT_TRUE(in.AtEnd());
}

// A variant is a two-byte type followed by a payload whose size depends on the type. True is the
// word 0xFFFF, not 1. The string's length counts bytes, so "Hi" has 4, unlike WriteString, which
// counts units. An empty variant is its type alone.
INSTANTIATE_TEST_SUITE_P(
    Variants, ArchiveVariantTest,
    ::testing::Values(
        ArchiveVariantRow{"Int", ArchiveVariant::Int(-2), ArchiveTestBytes({3, 0, 0xFE, 0xFF, 0xFF, 0xFF})},
        ArchiveVariantRow{"True", ArchiveVariant::Bool(true), ArchiveTestBytes({11, 0, 0xFF, 0xFF})},
        ArchiveVariantRow{"False", ArchiveVariant::Bool(false), ArchiveTestBytes({11, 0, 0, 0})},
        ArchiveVariantRow{"Date", ArchiveVariant::Date(2.0), ArchiveTestBytes({7, 0, 0, 0, 0, 0, 0, 0, 0, 0x40})},
        ArchiveVariantRow{"Real", ArchiveVariant::Real(-1.0), ArchiveTestBytes({5, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0xBF})},
        ArchiveVariantRow{"String", ArchiveVariant::String(CString(L"Hi")),
                          ArchiveTestBytes({8, 0, 4, 0, 0, 0, 'H', 0, 'i', 0})},
        ArchiveVariantRow{"Empty", ArchiveVariant(), ArchiveTestBytes({0, 0})}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(ArchiveTest, AVariantOfAnUnknownTypeOrAnOddStringIsAFault)
{
    // Three different faults: type 2 is not supported, a length of 3 bytes would split a UTF-16
    // unit, and a length of 0xFFFFFFFF goes far beyond the two bytes present.
    for (const QByteArray& bytes : {ArchiveTestBytes({2, 0, 1, 0}), ArchiveTestBytes({8, 0, 3, 0, 0, 0, 'a', 0, 'b'}),
                                    ArchiveTestBytes({8, 0, 0xFF, 0xFF, 0xFF, 0xFF, 'a', 0})}) {
        CArchiveDecoder in(bytes, {});
        EXPECT_EQ(in.ReadVariant(), ArchiveVariant());
        EXPECT_TRUE(in.Failed()) << bytes.toHex().toStdString();
    }
}

TEST(ArchiveTest, ObjectsTakeMapIndexesFromOneAndAClassIsNamedOnce)
{
    // Two objects of one class, one inside the other, then the first again.
    CArchiveTestNode outer;
    outer.value = 5;
    outer.child = std::make_unique<CArchiveTestNode>();
    outer.child->value = 6;
    CArchiveEncoder out;
    out.WriteObject(&outer);
    // The encoder knows an object by its address, so the second write of the same node becomes a
    // reference and its fields are not stored again.
    out.WriteObject(&outer);
    out.WriteObject(nullptr);
    // The word 0xFFFF introduces a new class: schema 3, name length 5, then the name without a
    // terminator. Classes and objects share one numbering, and an object takes its number before
    // its fields are written, which is why outer is 2 and its child 3. A set high bit marks a
    // class, so 0x8001 is class 1 while 0x0002 is object 2.
    QByteArray expected = ArchiveTestBytes({0xFF, 0xFF, 3, 0, 5, 0}) + QByteArray("CNode");
    expected += ArchiveTestBytes({5, 0, 0, 0});             // outer: index 1 the class, 2 the object
    expected += ArchiveTestBytes({0x01, 0x80, 6, 0, 0, 0}); // child: the class at index 1; object 3
    expected += ArchiveTestBytes({0, 0});                   // the child's null child
    expected += ArchiveTestBytes({0x02, 0x00});             // outer again: object 2
    expected += ArchiveTestBytes({0, 0});                   // null
    EXPECT_EQ(out.Bytes().toHex().toStdString(), expected.toHex().toStdString());

    // Dropping the last four bytes removes the back reference and the null, leaving exactly what
    // one WriteObject call produced.
    CArchiveDecoder in(expected.left(expected.size() - 4), {CArchiveTestNode::Info()});
    std::unique_ptr<CArchiveTestNode> read = in.ReadObjectOf<CArchiveTestNode>();
    ASSERT_TRUE(read);
    EXPECT_FALSE(in.Failed());
    EXPECT_EQ(read->value, 5);
    EXPECT_EQ(read->loadedSchema, 3);
    ASSERT_TRUE(read->child);
    EXPECT_EQ(read->child->value, 6);
    EXPECT_FALSE(read->child->child);

    CArchiveEncoder again;
    again.WriteObject(read.get());
    EXPECT_EQ(again.Bytes(), expected.left(expected.size() - 4));
}

TEST(ArchiveTest, IndexesFromTheBigFormNameClassesBeyondTheWordRange)
{
    CArchiveEncoder out;
    // The nodes stay alive for the whole test because a freed address could be given to a later
    // node, which would then look like one already written.
    std::vector<std::unique_ptr<CArchiveTestNode>> nodes;
    for (int i = 0; i < 0x7FFF; ++i) {
        nodes.push_back(std::make_unique<CArchiveTestNode>());
        out.WriteObject(nodes.back().get());
    }
    // Map index 1 is the class, node i has index i + 2; a reference to index
    // 0x7FFF takes the big form.
    const QByteArray before = out.Bytes();
    // Node 0x7FFD has index 0x7FFF. That word is itself the marker of the big form, so the index
    // follows in four bytes: FF 7F, then FF 7F 00 00.
    out.WriteObject(nodes[0x7FFD].get());
    EXPECT_EQ(out.Bytes().mid(before.size()).toHex().toStdString(),
              ArchiveTestBytes({0xFF, 0x7F, 0xFF, 0x7F, 0, 0}).toHex().toStdString());

    // A class named through the big form reads like the short one.
    QByteArray big = ArchiveTestBytes({0xFF, 0xFF, 3, 0, 5, 0}) + QByteArray("CNode");
    // After the outer value 1 comes the marker 0x7FFF and the four-byte tag 0x80000001, in which
    // the top bit means a class and the rest is index 1. The child's value 2 and its null child
    // follow.
    big += ArchiveTestBytes({1, 0, 0, 0, 0xFF, 0x7F, 0x01, 0, 0, 0x80, 2, 0, 0, 0, 0, 0});
    CArchiveDecoder in(big, {CArchiveTestNode::Info()});
    std::unique_ptr<CArchiveTestNode> read = in.ReadObjectOf<CArchiveTestNode>();
    EXPECT_FALSE(in.Failed());
    ASSERT_TRUE(read);
    ASSERT_TRUE(read->child);
    EXPECT_EQ(read->child->value, 2);
}

struct ArchiveFaultRow
{
    const char* name;
    QByteArray bytes;
};

class ArchiveObjectFaultTest : public ::testing::TestWithParam<ArchiveFaultRow>
{
};

TEST_P(ArchiveObjectFaultTest, EndsTheReadWithOneFault)
{
    CArchiveDecoder in(GetParam().bytes, {CArchiveTestNode::Info()});
    EXPECT_FALSE(in.ReadObject());
    EXPECT_TRUE(in.Failed());
    // A fault gives up the remaining bytes, also in the rows that have plenty left, so no later
    // read can pick up in the middle of a damaged object.
    EXPECT_EQ(in.Remaining(), 0);
}

// Ends right after the class name, so the bytes a row adds are the node's fields: four for the
// value, then the child's tag. The schema must stay below 256 because its high byte is fixed at
// zero.
QByteArray ArchiveTestNodeHeader(int schema)
{
    return ArchiveTestBytes({0xFF, 0xFF, schema, 0, 5, 0}) + QByteArray("CNode");
}

// Six zero bytes would read as value 0 and no child, so where they follow, the tag or header
// before them is the sole cause of the fault. "CNote" has the length of "CNode" and fails by name
// alone. In the reference row the child names object 2, its own unfinished parent, which would
// make a node own itself. Tag 0x8002 asks for a class where index 2 holds an object.
INSTANTIATE_TEST_SUITE_P(
    Faults, ArchiveObjectFaultTest,
    ::testing::Values(
        ArchiveFaultRow{"UnknownClass", ArchiveTestBytes({0xFF, 0xFF, 3, 0, 5, 0}) + QByteArray("CNote")
                                            + ArchiveTestBytes({0, 0, 0, 0, 0, 0})},
        ArchiveFaultRow{"SchemaTooNew", ArchiveTestNodeHeader(4) + ArchiveTestBytes({0, 0, 0, 0, 0, 0})},
        ArchiveFaultRow{"SchemaTooOld", ArchiveTestNodeHeader(1) + ArchiveTestBytes({0, 0, 0, 0, 0, 0})},
        ArchiveFaultRow{"ClassNotYetNamed", ArchiveTestBytes({0x01, 0x80, 0, 0, 0, 0, 0, 0})},
        ArchiveFaultRow{"ReferenceToTheObjectBeingRead",
                        ArchiveTestNodeHeader(3) + ArchiveTestBytes({1, 0, 0, 0, 0x02, 0x00})},
        ArchiveFaultRow{"ClassTagNamingAnObject",
                        ArchiveTestNodeHeader(3) + ArchiveTestBytes({1, 0, 0, 0, 0x02, 0x80, 0, 0, 0, 0, 0, 0})},
        ArchiveFaultRow{"BigTagNamingNothing", ArchiveTestBytes({0xFF, 0x7F, 0x09, 0, 0, 0x80, 0, 0, 0, 0, 0, 0})},
        ArchiveFaultRow{"ClassNameLongerThanTheBytes", ArchiveTestBytes({0xFF, 0xFF, 3, 0, 0x40, 0, 'C'})},
        ArchiveFaultRow{"CutInsideTheFields", ArchiveTestNodeHeader(3) + ArchiveTestBytes({1, 0})}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(ArchiveTest, NestingIsBounded)
{
    CArchiveEncoder shallow;
    // The chain is freed at the end of this statement, so from here on the test works with the
    // bytes alone. This depth is the deepest that must still load; the second half adds one level.
    shallow.WriteObject(ArchiveTestChain(kArchiveMaxDepth).get());
    CArchiveDecoder shallowIn(shallow.Bytes(), {CArchiveTestNode::Info()});
    EXPECT_TRUE(shallowIn.ReadObject());
    EXPECT_FALSE(shallowIn.Failed());

    CArchiveEncoder deep;
    deep.WriteObject(ArchiveTestChain(kArchiveMaxDepth + 1).get());
    CArchiveDecoder deepIn(deep.Bytes(), {CArchiveTestNode::Info()});
    EXPECT_FALSE(deepIn.ReadObject());
    EXPECT_TRUE(deepIn.Failed());
}

} // namespace
