#pragma once

#include "platform/CString.h"
#include "platform/OleDateTime.h"

#include <cstdint>

// Dates of cached mail as the dashboard reads and shows them. The header
// text comes from many mail programs: the RFC 822 form ("Tue, 05 Mar 2024
// 10:20:30 +0100"), a year-month-day form with a month name
// ("2024-Mar-05 10:20"), ISO 8601, or whatever the sender's locale wrote.

// The RFC 822 form in local time. Returns false when the text is not in
// that form (then `out` is untouched); true otherwise, with `out` invalid
// for a date that does not exist (31 February).
bool ParseRfc822MailDate(const CString& text, COleDateTime& out);

// The date in local time; never null. The RFC 822 form, then the dash form,
// then ISO 8601 and the system locale's short and long formats; any other
// text (also an empty one) gives 1970-01-01 00:00:00.
COleDateTime ParseMailDateText(const CString& text);

// The Date column of a mail row: "%m/%d/%Y %I:%M %p" for a date after 1970,
// else the text as received, trimmed.
CString FormatDashboardMailDate(const CString& text);

// The sort key of a mail date: local seconds since 1899-12-30, with an
// invalid date counted as 1970-01-01 00:00:00.
std::int64_t DashboardMailDateSeconds(const COleDateTime& date);
