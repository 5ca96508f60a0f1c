#pragma once

#include "platform/CString.h"
#include "platform/OleDateTime.h"

#include <QtCore/QDate>

// The English date phrases of the assistant ("today", "next week", "this
// month", "July 23", "march 2027") as ranges of whole days: from inclusive,
// to exclusive, both at 00:00 local time. Today is passed in, so callers take
// it from their own clock. Weeks run from Sunday to Sunday.

// True when the text (any case) holds a phrase it understands.
bool ParseDateRangePhrase(const CString& text, const QDate& today, COleDateTime& from, COleDateTime& to);

// The first month name of the lower-case text that is followed by a day
// number making a real date: "july 23", "july-23 2027", "july 23, 2027".
// Without a four-digit year the date falls in currentYear.
bool ParseMonthDayDate(const CString& lowerText, int currentYear, QDate& date);

// The whole month of the first month name of the lower-case text (in
// calendar order), in the four-digit year behind it or else in currentYear.
bool ParseMonthRange(const CString& lowerText, int currentYear, QDate& from, QDate& to);

// "%B %d, %Y", as the assistant's replies show a day: "July 05, 2026".
CString FormatAssistantDay(const COleDateTime& day);
