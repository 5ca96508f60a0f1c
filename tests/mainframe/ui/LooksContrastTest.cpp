/*
 * Measures on rendered pixels how readable the main window is in each look. For each look the test
 * applies the theme, grabs the window, turns widget areas into window coordinates with AreaOf and
 * hands them to MeasureContrast. A second grab with the e-mail button disabled shows how far its
 * picture and label fade. The widgets are looked up once before the loop, so they must outlive
 * every change of look.
 */
#include "mainframe/ui/MainFrame.h"

#include "core/ui/TavmoraOrganizerDoc.h"
#include "mainframe/ui/MainCommandIds.h"
#include "mainframe/ui/OutlookBar.h"
#include "platform/ui/ApplicationLooks.h"
#include "platform/ui/RibbonBar.h"
#include "platform/ui/RibbonStatusBar.h"
#include "support/TestEnvironment.h"

#include <QtCore/QCoreApplication>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QToolButton>
#include <gtest/gtest.h>

#include <map>

namespace {

struct Measured
{
    QColor background;
    QColor text;
    // 1.0 is the lowest contrast there is, so an area of a single colour keeps this value and
    // leaves the text colour unset.
    double ratio = 1.0;
};

// The background is the commonest colour of the area, the text the colour
// that stands out most against it; their ratio is what a reader sees.
Measured MeasureContrast(const QImage& image, const QRect& area)
{
    std::map<QRgb, int> counts;
    // Clipping keeps image.pixel() within bounds. An area wholly outside the image counts nothing
    // and ends at ratio 1.0, which fails the 4.5 check.
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            ++counts[image.pixel(x, y) | 0xFF000000u];
    Measured result;
    int most = 0;
    // The map is ordered by colour value and the comparison is strict, so of two equally common
    // colours the lower value becomes the background.
    for (const auto& [rgb, count] : counts)
        if (count > most) {
            most = count;
            result.background = QColor(rgb);
        }
    // Smoothed glyph edges blend text and background and may outnumber the pure text colour, so
    // the greatest contrast decides, not the count. For black on white with grey edges, black wins
    // at 21:1. Anything else in the area that stands out more would be taken for the text.
    for (const auto& [rgb, count] : counts) {
        const double ratio = ContrastRatio(result.background, QColor(rgb));
        if (ratio > result.ratio) {
            result.ratio = ratio;
            result.text = QColor(rgb);
        }
    }
    return result;
}

// The part is in the widget's own coordinates; a null one stands for the whole widget. The widget
// must lie inside the window for mapTo() to work.
QRect AreaOf(const QWidget* widget, const QWidget* window, const QRect& part = QRect())
{
    const QRect local = part.isNull() ? widget->rect() : part;
    return QRect(widget->mapTo(window, local.topLeft()), local.size());
}

} // namespace

// Every text the looks draw reaches 4.5:1 against its background, in all
// fifteen looks, measured on the rendered window; disabled pictures are
// drawn clearly fainter than enabled ones.
TEST(LooksContrast, EveryLookKeepsItsTextsReadableAndDisabledIconsFaint)
{
    CTavmoraOrganizerDoc document;
    CMainFrame frame(&document);
    frame.resize(1500, 800);
    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    CRibbonBar* ribbon = frame.GetRibbonBar();
    QTabBar* tabs = ribbon->TabBar();
    auto* homeLink = frame.findChild<QToolButton*>(QStringLiteral("shortcut_%1").arg(ID_VIEW_ADDRESS_BOOK));
    auto* email = frame.findChild<QToolButton*>(QStringLiteral("ribbon_%1").arg(ID_HOME_EMAIL));
    ASSERT_NE(homeLink, nullptr);
    ASSERT_NE(email, nullptr);
    // Only a visible title has pixels in the grab, so this search has to come after the frame is
    // shown.
    QLabel* panelTitle = nullptr;
    for (QLabel* label : frame.findChildren<QLabel*>(QStringLiteral("RibbonPanelTitle")))
        if (label->isVisible() && !panelTitle)
            panelTitle = label;
    ASSERT_NE(panelTitle, nullptr);
    auto* status = frame.findChild<QWidget*>(QStringLiteral("status_%1").arg(ID_STATUS_MESSAGE_PANE));
    ASSERT_NE(status, nullptr);

    for (const ApplicationLook& look : ApplicationLooks()) {
        SCOPED_TRACE(look.name);
        frame.ApplyApplicationLook(look.themeNumber);
        ribbon->SetActiveCategory(0);
        // Lets pending layout and style events run, so that the grab and the widget positions
        // belong to the new look.
        QCoreApplication::processEvents();
        const QImage shot = frame.grab().toImage();

        // The large button's label is the lower third, under its picture.
        const QRect emailText(0, email->height() * 2 / 3, email->width(), email->height() / 3);
        // Category 0 was activated above, so tab 1 is an unselected one.
        const int other = 1;
        const struct
        {
            const char* what;
            QRect area;
        } rows[] = {
            {"Home page link", AreaOf(homeLink, &frame)},
            {"selected tab", AreaOf(tabs, &frame, tabs->tabRect(tabs->currentIndex()))},
            {"other tab", AreaOf(tabs, &frame, tabs->tabRect(other))},
            {"ribbon label", AreaOf(email, &frame, emailText)},
            {"panel title", AreaOf(panelTitle, &frame)},
            {"status bar", AreaOf(status, &frame)},
        };
        for (const auto& row : rows) {
            const Measured measured = MeasureContrast(shot, row.area);
            EXPECT_GE(measured.ratio, 4.5) << row.what << ": " << measured.text.name().toStdString() << " on "
                                           << measured.background.name().toStdString();
        }

        // The same picture enabled and disabled, on the same background.
        const QRect picture = AreaOf(email, &frame, QRect(email->width() / 2 - 16, 4, 32, 32));
        const double enabled = MeasureContrast(shot, picture).ratio;
        const double enabledLabel = MeasureContrast(shot, AreaOf(email, &frame, emailText)).ratio;
        // Disabled just for the one grab; the next look measures this button as enabled again.
        email->setEnabled(false);
        const QImage disabledShot = frame.grab().toImage();
        email->setEnabled(true);
        const double disabled = MeasureContrast(disabledShot, picture).ratio;
        const double disabledLabel = MeasureContrast(disabledShot, AreaOf(email, &frame, emailText)).ratio;
        // The factor applies to the contrast above 1.0, since 1.0 already means invisible. With
        // 6.0 enabled the limit is 1.0 + 5.0 * 0.6 = 4.0, so the disabled picture must stay below
        // 4.0.
        EXPECT_LT(disabled, 1.0 + (enabled - 1.0) * 0.6) << "enabled " << enabled << ", disabled " << disabled;
        EXPECT_LT(disabledLabel, 1.0 + (enabledLabel - 1.0) * 0.6)
            << "label enabled " << enabledLabel << ", disabled " << disabledLabel;
    }
    // A look also changes the application's palette, which would otherwise carry over from the
    // last look to later tests in this process.
    frame.ApplyApplicationLook(5);
}
