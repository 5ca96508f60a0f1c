#pragma once

#include "mail/view/MailAssistant.h"
#include "platform/CString.h"

#include <QtCore/QDateTime>

#include <functional>

class QWidget;

// What the mail view's assistant and organizer commands reach outside the
// mail view: the clock, the task store, the calendar view and the mail AI
// dialog. A slot left empty means the program has no such thing yet: the
// command that needs it shows disabled. Tests fill the slots with their own.

// How the mail AI dialog ended: accepted with one of its result buttons
// (1 Use as Reply, 2 Apply Category, 3 Mark as Spam), the AI answer and the
// category the answer names (0..5, -1 none).
struct MailAiDialogOutcome
{
    bool accepted = false;
    int choice = 0;
    CString answer;
    int suggestedCategory = -1;

    friend bool operator==(const MailAiDialogOutcome&, const MailAiDialogOutcome&) = default;
};

struct MailAssistantServices
{
    // The local time "today" is counted from; empty: the system clock.
    std::function<QDateTime()> now;
    // Inserts a task with id 0 (and sets its id); false with the store's error.
    std::function<bool(MailFollowUpTask& task, CString& error)> saveTask;
    // Adds an appointment from now to one hour later to the calendar and
    // opens it; false when it cannot be added.
    std::function<bool(const CString& description, const CString& memo)> createAppointmentFromMail;
    // Runs the mail AI dialog modally (exec()) over the parent and reports how
    // it ended.
    std::function<MailAiDialogOutcome(const CString& sender, const CString& subject, const CString& mailText,
                                      QWidget* parent)>
        runMailAiDialog;

    QDateTime Now() const { return now ? now() : QDateTime::currentDateTime(); }
    QDate Today() const { return Now().date(); }
};

// The program's record: the system clock, no task store, calendar view or
// mail AI dialog yet.
const MailAssistantServices& DefaultMailAssistantServices();
