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
    bool dark;         // dark window colours
    unsigned accent;   // 0xRRGGBB of the ribbon's tab row
    unsigned window;   // 0xRRGGBB of the window background
};

const std::vector<ApplicationLook>& ApplicationLooks();
// The look chosen by the command, or null.
const ApplicationLook* FindLookByCommand(int commandId);
const ApplicationLook* FindLookByTheme(int themeNumber);

// Applies the look to the whole application (style, palette); unknown theme
// numbers give the first look. Returns the theme number applied.
int ApplyApplicationLookTheme(int themeNumber);
int CurrentApplicationLookTheme();
QColor CurrentLookAccentColor();
