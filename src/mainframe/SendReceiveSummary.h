#pragma once

#include "platform/CString.h"

#include <QtCore/QDate>

#include <functional>

struct SendReceiveResult;

// What the main window says about a finished send/receive run: the status
// bar's line, the summary for the journal and the error log, the new-mail
// alert's text, and the error log of the day.

// The status bar's line for a finished run (first match of the table wins).
// A run that neither sent nor checked anything says nothing (empty).
CString SendReceiveStatusText(const SendReceiveResult& result);
// "Send/Receive complete." (or "canceled.") with the five counts and the
// first issue.
CString SendReceiveSummaryText(const SendReceiveResult& result);
// "1 new e-mail has arrived." with sender, subject and account lines.
CString NewMailAlertText(const SendReceiveResult& result);
// The status bar's line when a run starts.
CString SendReceiveStartText(bool interactive, bool fullCheck);

// The summaries of the day's failed runs, for the Mail Errors button. The
// first failure of a new day starts the log afresh.
class CMailErrorLog
{
public:
    using Clock = std::function<QDate()>;
    explicit CMailErrorLog(Clock today = {}) : m_today(std::move(today)) {}

    void Record(const CString& summary);
    void Clear();
    // The errors were shown: the flag drops, the day's text stays.
    void ClearErrorFlag() { m_hasErrors = false; }
    bool HasErrors() const { return m_hasErrors; }
    const CString& Text() const { return m_text; }
    // "yyyy-MM-dd" of the last recorded error, empty when none.
    const CString& Date() const { return m_date; }

private:
    QDate Today() const { return m_today ? m_today() : QDate::currentDate(); }

    Clock m_today;
    bool m_hasErrors = false;
    CString m_text;
    CString m_date;
};
