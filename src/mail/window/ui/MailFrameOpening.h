#pragma once

#include "mail/backend/ImapMailRecords.h"
#include "mail/backend/MailServices.h"
#include "platform/CString.h"

#include <vector>

class CMailFrame;
class CMailView;
class QWidget;
struct MailGridRow;
struct MailReplySource;

// The ways a message window is opened. Each returns the shown window, or
// null (with nothing left behind) when it could not be made.

// The read window of a row of the mail view: the cached body at once, else
// a placeholder and the download.
CMailFrame* OpenMessageWindowForRow(const MailGridRow& row, CMailView* view,
                                    const MailServices& services = DefaultMailServices());
// An empty compose window.
CMailFrame* OpenNewMailWindow(QWidget* owner);
// The compose window answering or passing on a message (kind: 0 reply, 1
// reply to all, 2 forward). ownAddress is the user's address on that account.
CMailFrame* OpenReplyOrForwardWindow(int kind, const MailReplySource& source, int accountId, const CString& ownAddress,
                                     QWidget* owner);
// Adds the attachments that are not blocked and have data to the compose
// window, each written to a private temporary file; failures skip one.
void AttachForwardedAttachments(CMailFrame* target, const std::vector<ImapMailAttachment>& attachments);
// A stored message file in a read window of its own. listEveryPart: every
// attachment is listed and inline pictures are not embedded (an attached
// message opened from another window).
CMailFrame* OpenEmlFileWindow(const CString& emlPath, QWidget* owner, bool listEveryPart = false,
                              const MailServices& services = DefaultMailServices());
