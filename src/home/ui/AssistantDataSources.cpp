/*
 * Collects appointments, tasks, backup status, contacts and mail folder text into one snapshot.
 * Each source is read independently: one that fails to load is left out, its error text is
 * dropped, and the rest still follow. The caller therefore gets a snapshot even when little could
 * be read.
 */
#include "home/ui/AssistantDataSources.h"

#include "calendar/CalendarDatabase.h"
#include "core/ui/TavmoraOrganizerDoc.h"
#include "home/AssistantBackupStatus.h"
#include "mail/backend/MailContacts.h"
#include "mail/ui/MailPublic.h"
#include "records/TaskStore.h"

AssistantDataSnapshot GatherAssistantDataSnapshot(bool hasMainWindow, CTavmoraOrganizerDoc* document,
                                                  const CApplicationDefaults& defaults)
{
    AssistantDataSnapshot data;
    CString error;

    // The calendar's stored rows; the block keeps those still to come.
    std::vector<CalendarEntry> rows;
    // The rows come from storage, yet they are read only while a main window and a document exist.
    if (hasMainWindow && document && LoadCalendarEntries(rows, error)) {
        for (const CalendarEntry& row : rows)
            data.appointments.push_back({COleDateTime(row.start), COleDateTime(row.finish), row.description});
    }

    std::vector<TaskRecord> tasks;
    if (LoadTasks(tasks, error)) {
        for (const TaskRecord& task : tasks) {
            data.tasks.push_back(
                {task.subject, task.start_date, task.due_date, task.percent_complete, task.priority, task.status});
        }
    }

    data.backupStatus = FormatBackupStatusText(defaults);

    std::vector<MailContact> contacts;
    if (LoadMailContacts(contacts, error, CString(L""), 0)) {
        // Created before the loop, so an empty list means no contacts were found and an absent one
        // means loading failed.
        data.contacts.emplace();
        for (const MailContact& contact : contacts)
            data.contacts->push_back({contact.displayName, contact.emailAddress});
    }

    data.hasActiveDocument = document != nullptr;
    if (document) {
        if (auto* mail = dynamic_cast<CMailView*>(document->GetView(kViewModeMail)))
            data.mailFolderContext = mail->BuildAssistantFolderContext();
    }
    return data;
}
