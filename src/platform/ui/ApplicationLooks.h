#pragma once

#include <QtCore/QString>
#include <QtGui/QColor>

#include <vector>

// The program's looks: each keeps its theme number and the command that
// chooses it, and becomes a palette of the Fusion style plus the colour the
// ribbon and the navigation bar are drawn in.
struct ApplicationLook
{
    int themeNumber;
    int commandId;
    const char* name;
    bool dark;       // dark window colours
    unsigned accent; // 0xRRGGBB of the ribbon's tab row
    unsigned window; // 0xRRGGBB of the window background
};

const std::vector<ApplicationLook>& ApplicationLooks();
// The look chosen by the command, or null.
const ApplicationLook* FindLookByCommand(int commandId);
const ApplicationLook* FindLookByTheme(int themeNumber);

// Applies the look to the whole application (style, palette); unknown theme
// numbers give the first look. Returns the theme number applied.
int ApplyApplicationLookTheme(int themeNumber);
int CurrentApplicationLookTheme();
// False when something else (the desktop, a platform plug-in) replaced the
// application's palette or style since the look was applied.
bool ApplicationPaletteFollowsLook();
QColor CurrentLookAccentColor();
// The accent darkened as far as white text on it needs to stay readable.
QColor CurrentLookAccentBackground();

// The contrast ratio of two colours as the accessibility guidelines define
// it: 1 (none) to 21 (black on white).
double ContrastRatio(const QColor& a, const QColor& b);
// The text colour moved towards black or white, whichever the background
// needs, until it reaches the ratio (4.5: the guidelines' level AA).
QColor ReadableOn(const QColor& text, const QColor& background, double ratio = 4.5);
// The background darkened or lightened until the text on it reaches the ratio.
QColor BackgroundFor(const QColor& background, const QColor& text, double ratio = 4.5);
