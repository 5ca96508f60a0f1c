#pragma once

#include "mail/backend/ImapMailRecords.h"
#include "mail/view/SpamTraining.h"
#include "platform/CString.h"

#include <cstddef>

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

// QueueSpamAssassinTraining (SpamTraining.h) does nothing when SpamAssassin
// is not available. One background operation works the queue, one learner
// process at a time; each learn has its own task-log record ("Train
// SpamAssassin spam" or "... ham") that fails when the learner fails.

// How many queued or running learns have not ended yet.
std::size_t PendingSpamAssassinTraining();

// The security explanation of a message: sender authentication, links and
// forms, the cached attachments' verdicts and which of the scanners the
// locations name are available.
CString BuildSecurityExplanationText(int accountId, const CString& folder, const CString& uid,
                                     const ImapMailMessage& message, const ImapMailBody& body,
                                     const SecurityEngineLocations& engines = DefaultSecurityEngineLocations());
