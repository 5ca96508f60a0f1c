#pragma once

#include "mail/security/SecurityEngineLocations.h"

struct ImapMailMessage;
struct ImapMailBody;

// Queues SpamAssassin training of one message as spam (or as ham) in the
// background. The spam commands own the real queue; the message operations
// call it when a move takes a message into or out of a spam folder. The
// learner is the one the locations name.
void QueueSpamAssassinTraining(const ImapMailMessage& header, const ImapMailBody& body, bool spam,
                               const SecurityEngineLocations& engines = DefaultSecurityEngineLocations());
