#pragma once

#include <QtCore/QSettings>
#include <QtCore/QString>

#include <memory>

// The program's settings file: one INI file,
// $XDG_CONFIG_HOME/Tavmora/Organizer/TavmoraOrganizer.ini (default
// ~/.config/...). Groups carry the names of the program's sections
// ("Settings3/ApplicationDefaults", "Startup", "Mail", ...).
QString GetSettingsFilePath();

// A fresh QSettings on that file. The path is worked out on every call, so a
// changed XDG_CONFIG_HOME (tests) is followed. Not shared between threads.
std::unique_ptr<QSettings> OpenSettings();
