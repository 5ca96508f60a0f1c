#pragma once

#include "platform/CString.h"
#include "platform/OleDateTime.h"

#include <QtCore/QDateTime>
#include <QtCore/QStringView>

// The dates of cached mail and of search terms. Message dates are read as
// RFC 2822 first, then as "2024-Jan-05 10:00:00", then by the system's date
// parser; every result is local wall time.

// 1 to 12 for "jan" to "dec" (the first three letters of the text, any
// case); 0 for anything else.
int ParseMonthName(const CString& text);
// The same for a text already cut out of a date (no trimming).
int MailMonthFromName(QStringView name);

// Reads "h:m:s" as the C library's "%d:%d:%d" does: numbers of digits
// separated by colons, stopping at the first thing that does not fit. The
// number of values read (0 to 3); missing ones are 0.
int ReadMailClock(QStringView text, int& hour, int& minute, int& second);

// An RFC 2822 date such as "Mon, 1 Jan 2024 10:00:00 +0200". False when the
// text is not one (too few parts, no time, values out of range). True with
// an invalid date for a day the month does not have (30 February).
// GMT, UTC, UT, Z and numeric zones are converted to local time; any other
// zone name keeps the clock time as written.
bool ParseRfc2822Date(const CString& text, COleDateTime& out);

// UTC wall time to local wall time with the system's current zone rules; an
// invalid input comes back unchanged.
COleDateTime UtcToLocalTime(const COleDateTime& utc);

// The system's date parser: ISO 8601, then the short and the long format of
// the default locale (with and without the time unless dateOnly). An
// invalid QDateTime when nothing reads the text.
QDateTime ParseSystemDate(const CString& text, bool dateOnly);
