#pragma once

#include <QtGui/QColor>
#include <QtGui/QIcon>
#include <QtGui/QImage>

// Pictures of the main window: icons of the desktop's icon theme where it
// has them, and pictures drawn here where it does not.

// Makes sure a full-colour icon theme is in use (the desktop's, else Adwaita).
void EnsureIconTheme();

// The theme's icon, else a tile of the colour with the glyph on it.
QIcon ThemeIcon(const char* themeName, const QString& glyph, QColor color);
QIcon DrawnIcon(const QString& glyph, QColor color);

// The program's own icon (window, About button, alerts).
QIcon ProgramIcon();

// The Account Health picture: a red disc with a white plus sign, on a
// transparent square of the size.
QImage CreateAccountHealthImage(int size);
QIcon CreateAccountHealthIcon();

// The picture drawn behind the ribbon's tab row for the look (null when the
// look has none or backgroundImage is 0).
QImage RibbonBackgroundPicture(int lookTheme, int backgroundImage);
