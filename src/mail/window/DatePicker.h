#pragma once

#include "platform/CString.h"

#include <QtCore/QDate>
#include <QtCore/QLocale>

// The engine side of the date picker: months it steps through and the texts
// it shows and inserts, in the user's language.

// The first day of the month before and after the date's month.
QDate FirstDayOfPreviousMonth(const QDate& date);
QDate FirstDayOfNextMonth(const QDate& date);

// "December 2024": the month's full name and the year.
CString FormatPickerMonth(const QDate& date, const QLocale& locale = QLocale());
// "Sunday, December 01, 2024": weekday, month, two-digit day and year.
CString FormatPickerDate(const QDate& date, const QLocale& locale = QLocale());
