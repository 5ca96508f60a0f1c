#pragma once

#include "mail/backend/ImapMailRecords.h"
#include "mail/view/SpamTraining.h"
#include "platform/CString.h"

#include <cstddef>
#include <memory>

// The engine side of the mail view's spam commands: SpamAssassin training
// in the background and the security explanation of one message.

// One message to learn; the training queue owns its copy.
struct SpamTrainingJob
{
    ImapMailMessage message;
    ImapMailBody body;
    bool spam = true;
    SecurityEngineLocations engines;
};

// A queue of SpamAssassin learns. One background operation works it, one
// learner process at a time, in the order they were queued; each learn has
// its own task-log record ("Train SpamAssassin spam" or "... ham") that
// fails when the learner fails. The program has one (QueueSpamAssassinTraining
// in SpamTraining.h); a test builds its own and hands it to the view through
// MailServices::spamTraining.
class CSpamAssassinTrainingQueue
{
public:
    // A copy is the same queue.
    CSpamAssassinTrainingQueue();

    // Does nothing when the engines name no SpamAssassin.
    void Queue(const ImapMailMessage& header, const ImapMailBody& body, bool spam,
               const SecurityEngineLocations& engines);
    // How many queued or running learns have not ended yet.
    std::size_t Pending() const;

private:
    struct State;
    static void Work(const std::shared_ptr<State>& queue);
    std::shared_ptr<State> m_state; // shared with the running operation
};

// The program's queue.
CSpamAssassinTrainingQueue& ProgramSpamTrainingQueue();

// How many learns of the program's queue have not ended yet.
std::size_t PendingSpamAssassinTraining();

// The security explanation of a message: sender authentication, links and
// forms, the cached attachments' verdicts and which of the scanners the
// locations name are available.
CString BuildSecurityExplanationText(int accountId, const CString& folder, const CString& uid,
                                     const ImapMailMessage& message, const ImapMailBody& body,
                                     const SecurityEngineLocations& engines = DefaultSecurityEngineLocations());
