#include "mail/backend/MessageCache.h"
#include "mail/view/MailPreviewLoad.h"
#include "mail/view/ui/MailPreviewPane.h"
#include "mail/preview/MailPreviewTestSupport.h"
#include "support/TestEnvironment.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QTimer>
#include <QtTest/QTest>
#include <QtWidgets/QFrame>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// A message far longer than the preview shows: its page is made on a
// worker thread while the window goes on answering, the pane shows its
// beginning with a bar of its own, and "Show All" asks for the window.
class MailPreviewLongMessageTest : public ::testing::Test
{
protected:
    static MailPreviewMessage StoreLongMessage(const QString& text)
    {
        MailPreviewMessage key;
        key.accountId = 7;
        key.folderPath = CString(L"INBOX");
        key.uid = CString(L"42");
        key.from = CString(L"Anna <anna@example.test>");
        key.subject = CString(L"The whole log");
        EXPECT_TRUE(StorePreviewTestMessage(key, ImapMailBody{CString(text), 0}));
        CString error;
        // Downloaded completely: the pane has nothing to fetch.
        EXPECT_TRUE(MarkPreviewDownloadComplete(key.accountId, key.folderPath, key.uid, error)) << error.ToStdString();
        return key;
    }
};

TEST_F(MailPreviewLongMessageTest, TheWindowAnswersWhileAFiftyMegabyteMessageLoads)
{
    // One line of 50 MB, as a log pasted into a mail arrives.
    QString text;
    text.reserve(50 << 20);
    while (text.size() < (50 << 20))
        text += QStringLiteral("entry=12345 status=ok www.example.test ");
    const MailPreviewMessage key = StoreLongMessage(text);
    text.clear();
    text.squeeze();

    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* probe = new QPushButton(QStringLiteral("Probe"), &window);
    probe->setObjectName(QStringLiteral("Probe"));
    auto* pane = new CMailPreviewPane(&window);
    pane->SetAccountLookup([](int, MailAccount&) { return false; });
    layout->addWidget(probe);
    layout->addWidget(pane, 1);
    window.resize(1024, 700);
    window.show();
    int clicks = 0;
    int clicksWhileBuilding = 0;
    QObject::connect(probe, &QPushButton::clicked, [&]() {
        ++clicks;
        if (pane->IsBuildingPage())
            ++clicksWhileBuilding;
    });
    int asked = 0;
    QObject::connect(pane, &CMailPreviewPane::ShowAllRequested,
                     [&](int accountId, const QString& folder, const QString& uid) {
                         EXPECT_EQ(accountId, key.accountId);
                         EXPECT_EQ(folder, key.folderPath.q());
                         EXPECT_EQ(uid, key.uid.q());
                         ++asked;
                     });

    EXPECT_TRUE(pane->LoadMessage(key));
    ASSERT_TRUE(pane->IsBuildingPage()) << "a long body is made into its page on a worker thread";
    EXPECT_EQ(pane->PreviewText(), CString(L"Preparing the preview..."));
    // Clicks while the page is made: each one is handled as it comes.
    QTimer clicker;
    QObject::connect(&clicker, &QTimer::timeout, [&]() { QTest::mouseClick(probe, Qt::LeftButton); });
    clicker.start(10);
    ASSERT_TRUE(WaitFor([&]() { return !pane->IsBuildingPage(); }, 240000));
    clicker.stop();
    EXPECT_GT(clicksWhileBuilding, 0) << clicks << " clicks in all";

    EXPECT_TRUE(pane->PreviewCut());
    EXPECT_LE(pane->PreviewText().GetLength(), kPreviewMaxCharacters);
    EXPECT_TRUE(pane->PreviewText().q().startsWith(QStringLiteral("entry=12345 status=ok")));
    auto* bar = pane->findChild<QFrame*>(QStringLiteral("PreviewLongMessageBar"));
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->isVisible());
    QTest::mouseClick(pane->findChild<QPushButton*>(QStringLiteral("PreviewShowAll")), Qt::LeftButton);
    EXPECT_EQ(asked, 1);

    // A short message that follows shows at once, whole, without the bar.
    pane->ShowPreviewText(CString(L"A short note."), false);
    EXPECT_FALSE(pane->IsBuildingPage());
    EXPECT_FALSE(pane->PreviewCut());
    EXPECT_FALSE(bar->isVisible());
}

// A short mail with pictures has its cached pictures read from disk and
// embedded: that too is made on a worker thread, and a short text without
// pictures is made at once.
TEST(MailPreviewPictures, AMailWithPicturesIsMadeOffTheWindowsThread)
{
    CMailPreviewPane pane;
    pane.SetAccountLookup([](int, MailAccount&) { return false; });
    pane.resize(800, 600);
    pane.show();
    pane.ShowPreviewText(CString(L"<p>Our offer <img src=\"https://img.example.test/offer.png\"></p>"), true);
    EXPECT_TRUE(pane.IsBuildingPage());
    ASSERT_TRUE(WaitFor([&]() { return !pane.IsBuildingPage(); }, 60000));
    EXPECT_TRUE(pane.PreviewText().q().contains(QStringLiteral("Our offer")));
    EXPECT_TRUE(pane.PicturesBlocked());

    pane.ShowPreviewText(CString(L"<p>No pictures here.</p>"), true);
    EXPECT_FALSE(pane.IsBuildingPage());
    EXPECT_TRUE(pane.PreviewText().q().contains(QStringLiteral("No pictures here.")));
}

// The beginning of a long text is cut where nothing breaks.
TEST(MailPreviewCut, CutsOutsideTagsAndCharacterPairs)
{
    const struct
    {
        const char* name;
        QString text;
        bool html;
        int max;
        QString expected;
    } rows[] = {
        {"short text stays", QStringLiteral("abc"), false, 5, QStringLiteral("abc")},
        {"plain text cut at the bound", QStringLiteral("abcdef"), false, 4, QStringLiteral("abcd")},
        {"a pair of code units stays whole", QStringLiteral("ab\U0001F600cd"), false, 3, QStringLiteral("ab")},
        {"HTML cut before a tag it would split", QStringLiteral("<p>one</p><p class=x>two"), true, 14,
         QStringLiteral("<p>one</p>")},
        {"HTML cut inside the next tag's name", QStringLiteral("<p>one</p><p>two</p>"), true, 12,
         QStringLiteral("<p>one</p>")},
        {"HTML cut in text", QStringLiteral("<p>one two</p>"), true, 8, QStringLiteral("<p>one t")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(CutPreviewText(CString(row.text), row.html, row.max), CString(row.expected));
    }
}

} // namespace
