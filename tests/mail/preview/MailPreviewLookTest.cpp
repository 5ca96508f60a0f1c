#include "core/ApplicationDefaults.h"
#include "mail/view/MailPreviewDocument.h"
#include "mail/view/ui/MailPreviewPane.h"
#include "mail/window/ui/MailWebView2Ctrl.h"
#include "platform/ui/ApplicationLooks.h"
#include "support/TestEnvironment.h"

#include <QtGui/QPalette>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include <gtest/gtest.h>

namespace {

QPalette LookPalette(bool dark)
{
    QPalette palette;
    palette.setColor(QPalette::Base, dark ? QColor(0x26, 0x26, 0x26) : QColor(Qt::white));
    palette.setColor(QPalette::Text, dark ? QColor(0xee, 0xee, 0xee) : QColor(0x10, 0x10, 0x10));
    palette.setColor(QPalette::Link, dark ? QColor(0x40, 0x80, 0xd0) : QColor(0x00, 0x5a, 0x9e));
    return palette;
}

// Puts the mail colours back as they were when the test ends.
struct MailColorsGuard
{
    MailColorsGuard()
        : background(GetApplicationDefaults().m_mailBodyBackgroundColor),
          text(GetApplicationDefaults().m_mailListTextColor)
    {}
    ~MailColorsGuard()
    {
        GetApplicationDefaults().m_mailBodyBackgroundColor = background;
        GetApplicationDefaults().m_mailListTextColor = text;
    }
    std::uint32_t background;
    std::uint32_t text;
};

} // namespace

// A dark look reaches the preview's page where the message brings no colours
// of its own and the mail colours are left as they come; HTML that paints
// itself and colours the user chose stay as they are.
TEST(MailPreviewLook, PlainAndUncolouredMailFollowADarkLook)
{
    MailColorsGuard guard;
    struct Row
    {
        const char* name;
        bool darkLook;
        bool ownMailColors;
        const char* text;
        bool isHtml;
        bool followsLook;
    };
    const Row rows[] = {
        {"light look, plain text", false, false, "Hello Anna", false, false},
        {"dark look, plain text", true, false, "Hello Anna", false, true},
        {"dark look, HTML without colours", true, false, "<p>Hello <b>Anna</b></p>", true, true},
        {"dark look, HTML with a bgcolor", true, false, "<table bgcolor=\"#ffffff\"><tr><td>Hi</td></tr></table>", true,
         false},
        {"dark look, HTML with a colour style", true, false, "<p style=\"color: #333\">Hi</p>", true, false},
        {"dark look, HTML in a style sheet", true, false,
         "<html><head><style>body { background: #fafafa }</style></head><body>Hi</body></html>", true, false},
        {"dark look, the user's own mail colours", true, true, "Hello Anna", false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        GetApplicationDefaults().m_mailBodyBackgroundColor = row.ownMailColors ? 0xE0F0FF : 0xFFFFFF;
        const QPalette palette = LookPalette(row.darkLook);
        const PreviewColors colors =
            CMailPreviewPane::PageColors(CString(QString::fromUtf8(row.text)), row.isHtml, palette);
        if (row.followsLook) {
            EXPECT_EQ(colors.background, palette.color(QPalette::Base));
            EXPECT_GE(ContrastRatio(colors.text, colors.background), 4.5);
            EXPECT_GE(ContrastRatio(colors.link, colors.background), 4.5);
        } else {
            EXPECT_EQ(colors, GetPreviewColors());
        }
    }
}

// What the user sees: in a dark look the page of the empty preview and of a
// plain-text message is dark, not a white sheet, and turns light again with
// a light look.
TEST(MailPreviewLook, ThePreviewPageIsDarkInADarkLook)
{
    MailColorsGuard guard;
    GetApplicationDefaults().m_mailBodyBackgroundColor = 0xFFFFFF;
    GetApplicationDefaults().m_mailListTextColor = 0x202020;
    const int before = CurrentApplicationLookTheme();
    ApplyApplicationLookTheme(28);
    QWidget window;
    auto* pane = new CMailPreviewPane(&window);
    window.resize(700, 500);
    pane->setGeometry(0, 0, 700, 500);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    const QColor base = QApplication::palette().color(QPalette::Base);
    ASSERT_LT(base.lightness(), 80);

    // The pixels of the page, well below the text.
    QWidget* page = pane->WebView();
    auto pageIs = [page](const QColor& expected) {
        const QImage frame = page->grab().toImage();
        if (frame.isNull())
            return false;
        const QColor seen = frame.pixelColor(frame.width() / 2, frame.height() - 20);
        return std::abs(seen.red() - expected.red()) < 8 && std::abs(seen.green() - expected.green()) < 8
               && std::abs(seen.blue() - expected.blue()) < 8;
    };
    // The empty preview, with its prompt, before any message.
    EXPECT_EQ(pane->ShownColors().background, base);
    EXPECT_TRUE(WaitFor([&]() { return pageIs(base); }, 10000)) << "the empty preview is a white sheet";

    pane->ShowPreviewText(CString(L"Hello Anna,\n\nthe figures are attached.\n"), false);
    EXPECT_EQ(pane->ShownColors().background, base);
    EXPECT_TRUE(pane->ShownDocument().q().contains(ColorToHtmlHex(base).q()));
    EXPECT_TRUE(WaitFor([&]() { return pageIs(base); }, 10000));
    // For a person to look at, when asked for (under a real display).
    const QString folder = qEnvironmentVariable("TAVMORA_SCREENSHOT_DIR");
    if (!folder.isEmpty()) {
        QTest::qWait(1500);
        EXPECT_TRUE(window.grab().save(folder + QStringLiteral("/preview-plain-dark.png")));
    }

    ApplyApplicationLookTheme(5);
    QCoreApplication::processEvents();
    EXPECT_EQ(pane->ShownColors().background, QColor(Qt::white));
    EXPECT_TRUE(WaitFor([&]() { return pageIs(QColor(Qt::white)); }, 10000));
    // The empty preview in the light look stays white.
    pane->Clear();
    EXPECT_EQ(pane->ShownColors().background, QColor(Qt::white));
    EXPECT_TRUE(WaitFor([&]() { return pageIs(QColor(Qt::white)); }, 10000));
    ApplyApplicationLookTheme(before);
}
