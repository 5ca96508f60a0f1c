#include "mail/view/SpamTraining.h"

// Stand-in until the spam commands bring the real training queue: a weak
// definition that trains nothing, replaced at link time by the real one.
__attribute__((weak)) void QueueSpamAssassinTraining(const ImapMailMessage&, const ImapMailBody&, bool) {}
