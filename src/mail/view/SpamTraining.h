#pragma once

#include "mail/security/SecurityEngineLocations.h"

struct ImapMailMessage;
struct ImapMailBody;

// Queues SpamAssassin training of one message as spam (or as ham) in the
// background on the program's queue (MailSpamCommands.h); the message
// operations reach it through MailServices::spamTraining when a move takes a
// message into or out of a spam folder. The learner is the one the
// locations name.
void QueueSpamAssassinTraining(const ImapMailMessage& header, const ImapMailBody& body, bool spam,
                               const SecurityEngineLocations& engines = DefaultSecurityEngineLocations());
