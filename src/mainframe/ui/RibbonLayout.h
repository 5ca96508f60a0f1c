#pragma once

#include <QtCore/QString>
#include <QtGui/QColor>

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

class CCaptionBar;
class CRibbonBar;
class CRibbonStatusBar;
class QSlider;
struct RibbonCategory;

// What the main ribbon shows that is worked out when it is built.
struct MainRibbonInputs
{
    std::uint32_t calendarBackColor = 0xFF000000; // planner option; 0xFF000000 = automatic
    bool showToolTips = true;
    bool showToolTipDescription = true;
    bool showKeyTips = true;
};

struct MainRibbonCategories
{
    // Indexed by view mode: Home, Mail, Calendar, Tasks, Password Keeper, Address Book.
    std::array<RibbonCategory*, 6> modes{};
    RibbonCategory* system = nullptr;
};

// Builds the whole main ribbon from its tables of rows: application button
// and menu, the seven categories, the quick access toolbar, the Style menu
// and the key tips.
MainRibbonCategories BuildMainRibbon(CRibbonBar& ribbon, const MainRibbonInputs& inputs);

// The descriptions of the Update ClamAV and Check YARA buttons.
QString ClamAvUpdateDescription(bool definitionsPresent, double ageHours);
QString YaraUpdateDescription(const QString& yaraVersion);

// The calendar colours as stored colour values (0x00BBGGRR) and as colours.
const std::array<std::uint32_t, 12>& CalendarColorRefs();
QColor ColorFromColorRef(std::uint32_t colorRef);
std::uint32_t ColorRefFromColor(const QColor& color);
// The Background pick as the calendar reads it: automatic (0xFF000000) for
// no pick, the automatic entry, or white.
std::uint32_t CalendarBackgroundColorRef(const QColor& pick);

// The status bar's panes and slider (returns the slider).
QSlider* BuildMainStatusBar(CRibbonStatusBar& statusBar);
