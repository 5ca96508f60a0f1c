#pragma once

#include "platform/CString.h"

#include <QtCore/QSettings>

#include <cstdint>

// Typed reads of the settings file. A missing value, or one that is not a
// number where a number is wanted, gives the caller's default.

// The group below which the workspace keeps its sections.
extern const char* const kWorkspaceBase; // "Settings3"

int ReadSettingsInt(const QSettings& settings, const QString& key, int defaultValue);
// Colours are 0x00BBGGRR numbers, stored unsigned.
std::uint32_t ReadSettingsColor(const QSettings& settings, const QString& key, std::uint32_t defaultValue);
CString ReadSettingsString(const QSettings& settings, const QString& key, const CString& defaultValue);
