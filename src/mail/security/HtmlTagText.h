#pragma once

#include <QtCore/QString>

// Small text helpers shared by the scanners that search mail HTML by hand.

// Lower-cases ASCII letters only, so that positions found in the copy are
// the same in the original (full Unicode lower-casing may change lengths).
// Every pattern searched for is ASCII.
QString AsciiLower(const QString& text);

// A character that may continue a tag or attribute name.
bool IsNameCharacter(QChar c);
