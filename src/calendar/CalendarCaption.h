#pragma once

#include "platform/CString.h"

#include <QtCore/QDate>
#include <QtCore/QLocale>

// The caption above the calendar for the days the planner shows. The day
// columns, the week and the schedule (layouts 0, 1, 2 and 5) name their first
// and last day ("March 2 - March 6", or with the years when the range crosses
// a year; one day alone with its year); the month layout (3) names the months
// of the weeks it shows, leaving out a week that only spills into a
// neighbouring month. Other layouts have no caption. The day comes first
// when the locale's short date does.
CString FormatCalendarCaption(int layout, const QDate& first, const QDate& last, const QLocale& locale);

// Whether the locale writes the day before the month in its short date.
bool IsDayFirstLocale(const QLocale& locale);
