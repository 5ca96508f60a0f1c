/*
 * Turns the counts and texts of a send/receive result into wording for the user, and gathers error
 * summaries in a log. The text functions depend on their arguments alone and share no state. The
 * log takes finished summaries as plain text and starts over when one arrives on another day than
 * the last.
 */
#include "mainframe/SendReceiveSummary.h"

#include "mainframe/SendReceiveJob.h"

CString SendReceiveStatusText(const SendReceiveResult& result)
{
    struct Row
    {
        bool (*applies)(const SendReceiveResult&);
        const wchar_t* text;
    };
    // Row order is the priority: a canceled run with two check failures reads "Send/Receive
    // canceled.", and "Message sent." is reached only by a non-interactive run without failures
    // that checked no mailbox.
    static const Row rows[] = {
        {[](const SendReceiveResult& r) { return r.canceled != 0; }, L"Send/Receive canceled."},
        {[](const SendReceiveResult& r) { return r.checkFailures > 0; }, L"Mail check failed."},
        {[](const SendReceiveResult& r) { return r.sendFailures > 0; }, L"Message send failed."},
        {[](const SendReceiveResult& r) { return r.interactive != 0; }, L"Send/Receive complete."},
        {[](const SendReceiveResult& r) { return r.mailboxesChecked > 0; }, L"Mail check complete."},
        {[](const SendReceiveResult& r) { return r.sent > 0; }, L"Message sent."},
    };
    for (const Row& row : rows)
        if (row.applies(result))
            return CString(row.text);
    return CString(L"");
}

CString SendReceiveSummaryText(const SendReceiveResult& result)
{
    // Both formats take the same five numbers in the same order, so a change to one must be made
    // in the other and in the arguments.
    CString summary = CString::Formatted(
        result.canceled ? L"Send/Receive canceled.\n\nSent: %d\nNew messages received: "
                          L"%d\nSend failures: %d\nMailboxes checked: %d\nCheck "
                          L"failures: %d"
                        : L"Send/Receive complete.\n\nSent: %d\nNew messages received: "
                          L"%d\nSend failures: %d\nMailboxes checked: %d\nCheck "
                          L"failures: %d",
        result.sent, result.newMessages, result.sendFailures, result.mailboxesChecked, result.checkFailures);
    if (!result.firstIssue.IsEmpty()) {
        summary += L"\n\nFirst issue:\n";
        summary += result.firstIssue;
    }
    return summary;
}

CString NewMailAlertText(const SendReceiveResult& result)
{
    CString text = result.newMessages == 1 ? CString(L"1 new e-mail has arrived.")
                                           : CString::Formatted(L"%d new e-mails have arrived.", result.newMessages);
    if (!result.newMailSender.IsEmpty())
        text += L"\r\nFrom: " + result.newMailSender;
    if (!result.newMailSubject.IsEmpty())
        text += L"\r\nSubject: " + result.newMailSubject;
    if (!result.newMailAccount.IsEmpty())
        text += L"\r\nAccount: " + result.newMailAccount;
    return text;
}

CString SendReceiveStartText(bool interactive, bool fullCheck)
{
    if (!fullCheck)
        return CString(L"Sending mail...");
    return CString(interactive ? L"Send/Receive: checking mail..." : L"Checking mail...");
}

void CMailErrorLog::Record(const CString& summary)
{
    CString text = summary;
    text.TrimRight();
    // A blank summary leaves text, date and flag as they were.
    if (text.IsEmpty())
        return;
    const CString today(Today().toString(QStringLiteral("yyyy-MM-dd")));
    // The old day's text goes only when a new error arrives, so until then it stays readable. An
    // empty date means nothing was recorded since construction or Clear.
    if (!m_date.IsEmpty() && m_date != today)
        m_text.Empty();
    m_date = today;
    if (!m_text.IsEmpty())
        m_text += L"\r\n\r\n" + CString(QChar('-'), 40) + L"\r\n\r\n";
    m_text += text;
    m_hasErrors = true;
}

void CMailErrorLog::Clear()
{
    m_text.Empty();
    m_hasErrors = false;
    m_date.Empty();
}
