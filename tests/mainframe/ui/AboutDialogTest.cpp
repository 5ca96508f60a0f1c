#include "core/ui/TavmoraAboutDlg.h"

#include "support/ProcessTestSupport.h"

#include <QtWidgets/QLabel>
#include <gtest/gtest.h>

// The About box links to the site the version check reads from, so moving
// the product's site moves both; the address is shown as text, never markup.
TEST(AboutDialog, LinksToTheProductSiteShownAsText)
{
    CScopedEnvironment site("TAVMORA_PRODUCT_SITE", QStringLiteral("https://example.test/organizer?a=1&b=<2>"));
    EXPECT_EQ(CTavmoraAboutDlg::ProductWebAddress(), QStringLiteral("https://example.test/organizer?a=1&b=<2>/"));
    CTavmoraAboutDlg dialog;
    auto* link = dialog.findChild<QLabel*>(QStringLiteral("AboutLink"));
    ASSERT_NE(link, nullptr);
    EXPECT_TRUE(link->text().contains(QStringLiteral("&amp;b=&lt;2&gt;/")));
    EXPECT_FALSE(link->text().contains(QStringLiteral("<2>")));
}
