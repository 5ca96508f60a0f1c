/*
 * Turns a fixed table of looks into the application's style and palette, and supplies the contrast
 * arithmetic that keeps text legible. Applying a look records its theme number, switches to
 * Fusion, builds the palette and keeps a copy of what the application then holds. A later check
 * compares against that copy to notice a replacement. The accent functions read the recorded
 * number alone, so they also work before a look has been applied.
 */
#include "platform/ui/ApplicationLooks.h"

#include <QtGui/QPalette>
#include <QtWidgets/QApplication>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleFactory>

#include <algorithm>
#include <cmath>

namespace {

// Starts as the first look in the table, the same one that unknown theme numbers fall back to.
int g_currentTheme = 5;
// The palette of the last look applied, as the application keeps it.
QPalette g_appliedPalette;
bool g_lookApplied = false;

// Undoes the sRGB curve to get linear light from 0 to 1; luminances may only be added up in that
// form. Values up to 10 take the straight part, as 10 / 255 is just under the threshold.
double Channel(int value)
{
    const double c = value / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double Luminance(const QColor& color)
{
    const QColor rgb = color.toRgb();
    // The weights add up to 1, so black gives 0 and white gives 1.
    return 0.2126 * Channel(rgb.red()) + 0.7152 * Channel(rgb.green()) + 0.0722 * Channel(rgb.blue());
}

// One step of the colour towards black (darker) or white.
QColor Step(const QColor& color, bool towardsBlack)
{
    const QColor rgb = color.toRgb();
    // Integer steps that cannot stall: 200 darkens to 184 or lightens to 205. The extra 1 matters
    // near white, where 8 percent of the rest rounds to 0; it can also give 256, hence the cap at
    // 255 below.
    auto move = [towardsBlack](int c) { return towardsBlack ? c * 92 / 100 : c + (255 - c) * 8 / 100 + 1; };
    return QColor(std::min(255, move(rgb.red())), std::min(255, move(rgb.green())), std::min(255, move(rgb.blue())));
}

// The highlight's switch to blue depends on the accent's lightness, not on the dark flag: 0x4A4A4A
// has lightness 74, so that light look selects in blue as well.
QPalette MakePalette(const ApplicationLook& look)
{
    const QColor window(QRgb(look.window));
    const QColor accent(QRgb(look.accent));
    QPalette pal;
    if (look.dark) {
        const QColor base = window.darker(115);
        const QColor text(0xE8, 0xE8, 0xE8);
        pal.setColor(QPalette::Window, window);
        pal.setColor(QPalette::WindowText, text);
        pal.setColor(QPalette::Base, base);
        pal.setColor(QPalette::AlternateBase, window);
        pal.setColor(QPalette::Text, text);
        pal.setColor(QPalette::Button, window.lighter(115));
        pal.setColor(QPalette::ButtonText, text);
        pal.setColor(QPalette::ToolTipBase, window.lighter(130));
        pal.setColor(QPalette::ToolTipText, text);
        pal.setColor(QPalette::PlaceholderText, text.darker(160));
        // Setting a role without a group fills all groups, so the disabled colours must come after
        // the general ones.
        pal.setColor(QPalette::Disabled, QPalette::Text, text.darker(180));
        pal.setColor(QPalette::Disabled, QPalette::ButtonText, text.darker(180));
        pal.setColor(QPalette::Disabled, QPalette::WindowText, text.darker(180));
        pal.setColor(QPalette::Light, window.lighter(150));
        pal.setColor(QPalette::Midlight, window.lighter(125));
        pal.setColor(QPalette::Mid, window.darker(120));
        pal.setColor(QPalette::Dark, window.darker(150));
        pal.setColor(QPalette::Shadow, Qt::black);
        // Links are measured against the base colour, the background of text views, and not
        // against the window.
        pal.setColor(QPalette::Link, ReadableOn(accent.lighter(160), base));
    } else {
        // Light looks start from the style's own palette and keep every role not set below. That
        // is why the style has to be in place before this function runs.
        pal = QApplication::style() ? QApplication::style()->standardPalette() : QPalette();
        pal.setColor(QPalette::Window, window);
        pal.setColor(QPalette::Button, window.lighter(104));
        pal.setColor(QPalette::AlternateBase, window.lighter(106));
        pal.setColor(QPalette::ToolTipBase, QColor(0xFF, 0xFF, 0xF4));
        pal.setColor(QPalette::ToolTipText, QColor(0x20, 0x20, 0x20));
        pal.setColor(QPalette::Link, ReadableOn(accent, window.lighter(104)));
    }
    // A near-black accent would hide the selection: dark looks select in blue.
    pal.setColor(QPalette::Highlight,
                 BackgroundFor(accent.lightness() < 80 ? QColor(0x3D, 0x6F, 0xB0) : accent, Qt::white));
    // BackgroundFor measured the highlight against white, so the two colours must change together.
    pal.setColor(QPalette::HighlightedText, Qt::white);
    return pal;
}

} // namespace

const std::vector<ApplicationLook>& ApplicationLooks()
{
    // Built once and never changed, so the pointers the find functions return stay valid. The
    // first entry doubles as the fallback for unknown theme numbers.
    static const std::vector<ApplicationLook> looks = {
        {5, 33200, "Office 2007 (blue)", false, 0x3B6AA8, 0xDCE7F5},
        {6, 33201, "Office 2007 (black)", false, 0x4A4A4A, 0xE3E3E3},
        {7, 33202, "Office 2007 (silver)", false, 0x6E7B8C, 0xE7EAEE},
        {8, 33203, "Office 2007 (aqua)", false, 0x3A8096, 0xDDEBEF},
        {12, 33204, "Windows Scenic", false, 0x2F5E9E, 0xE1E8F1},
        {13, 33205, "Office 2010 (blue)", false, 0x2E5C93, 0xDFE9F5},
        {15, 33206, "Office 2010 (silver)", false, 0x707A86, 0xECEEF1},
        {14, 33207, "Office 2010 (black)", false, 0x3C3C3C, 0xDADADA},
        {19, 33208, "Office 2013 (white)", false, 0x2B73C2, 0xFFFFFF},
        {20, 33209, "Office 2013 (light gray)", false, 0x2B73C2, 0xF3F3F3},
        {21, 33210, "Office 2013 (dark gray)", false, 0x2B73C2, 0xDEDEDE},
        {25, 33211, "Office 2016 (colorful)", false, 0x2B579A, 0xF3F3F3},
        {26, 33212, "Office 2016 (dark gray)", true, 0x3C3C3C, 0x505050},
        {27, 33213, "Office 2016 (white)", false, 0x2B579A, 0xFFFFFF},
        {28, 33214, "Office 2016 (black)", true, 0x262626, 0x2E2E2E},
    };
    return looks;
}

const ApplicationLook* FindLookByCommand(int commandId)
{
    for (const auto& look : ApplicationLooks())
        if (look.commandId == commandId)
            return &look;
    return nullptr;
}

const ApplicationLook* FindLookByTheme(int themeNumber)
{
    for (const auto& look : ApplicationLooks())
        if (look.themeNumber == themeNumber)
            return &look;
    return nullptr;
}

// The number is recorded even without a QApplication, in which case style and palette are left
// alone.
int ApplyApplicationLookTheme(int themeNumber)
{
    const ApplicationLook* look = FindLookByTheme(themeNumber);
    if (!look)
        look = &ApplicationLooks().front();
    g_currentTheme = look->themeNumber;
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        // Replaces the style only when it differs, which spares the widgets a needless restyle. It
        // must come before MakePalette, which asks the current style for its standard palette.
        if (QApplication::style()->name().compare(QStringLiteral("fusion"), Qt::CaseInsensitive) != 0)
            QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        QApplication::setPalette(MakePalette(*look));
        // As the application keeps it (resolved against the desktop's).
        g_appliedPalette = QApplication::palette();
        g_lookApplied = true;
        (void)app;
    }
    return g_currentTheme;
}

// True as long as no look has been applied, since there is nothing to compare with yet. After
// that, both the style and the palette must still match.
bool ApplicationPaletteFollowsLook()
{
    if (!g_lookApplied || !qobject_cast<QApplication*>(QCoreApplication::instance()))
        return true;
    return QApplication::style()->name().compare(QStringLiteral("fusion"), Qt::CaseInsensitive) == 0
           && QApplication::palette() == g_appliedPalette;
}

int CurrentApplicationLookTheme()
{
    return g_currentTheme;
}

double ContrastRatio(const QColor& a, const QColor& b)
{
    const double la = Luminance(a);
    const double lb = Luminance(b);
    // The order of the two colours does not matter. The 0.05 keeps the divisor above zero for
    // black: 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor ReadableOn(const QColor& text, const QColor& background, double ratio)
{
    // Heads for whichever extreme contrasts more with the background. The better one reaches at
    // least about 4.58 on any background, so the default ratio of 4.5 can be met.
    const bool towardsBlack = ContrastRatio(Qt::black, background) >= ContrastRatio(Qt::white, background);
    QColor result = text.toRgb();
    // A colour that already meets the ratio comes back unchanged. 80 steps suffice to reach pure
    // black or white, so a ratio that cannot be met ends there instead of looping on.
    for (int i = 0; i < 80 && ContrastRatio(result, background) < ratio; ++i)
        result = Step(result, towardsBlack);
    return result;
}

QColor BackgroundFor(const QColor& background, const QColor& text, double ratio)
{
    // The text colour is fixed here, so it alone sets the direction: under white text the
    // background darkens, under dark text it lightens.
    const bool towardsBlack = Luminance(text) > 0.5;
    QColor result = background.toRgb();
    for (int i = 0; i < 80 && ContrastRatio(result, text) < ratio; ++i)
        result = Step(result, towardsBlack);
    return result;
}

// Accent 0x2B73C2 has a ratio of about 4.8 against white, enough for 4.5 but not for 5.0, so it
// darkens one step to 0x2769B2 with about 5.6.
QColor CurrentLookAccentBackground()
{
    // A little above the level, so anti-aliased text keeps it too.
    return BackgroundFor(CurrentLookAccentColor(), Qt::white, 5.0);
}

QColor CurrentLookAccentColor()
{
    const ApplicationLook* look = FindLookByTheme(g_currentTheme);
    // The recorded theme number comes from the table, so the fixed colour is used only if the
    // starting number loses its entry.
    return QColor(QRgb(look ? look->accent : 0x2B579A));
}
