#pragma once

#include "mail/backend/ImapMailRecords.h"
#include "mail/backend/MailServices.h"
#include "mail/window/ui/MailWindowOpener.h"
#include "platform/CString.h"

#include <vector>

class CMailFrame;
class IOrganizerHost;
class QRect;
class QWidget;
struct MailGridRow;
struct MailReplySource;

// The ways a message window is opened. Each returns the shown window, or
// null (with nothing left behind) when it could not be made. host: the main
// window the window tells its status (null: none).

// The read window of a row of the mail view: the cached body at once, else
// a placeholder and the download. Delete and a category chosen in the window
// go to the reports' receiver.
CMailFrame* OpenMessageWindowForRow(const MailGridRow& row, QWidget* owner,
                                    const MailServices& services = DefaultMailServices(),
                                    const MailWindowReports& reports = {}, IOrganizerHost* host = nullptr);
// An empty compose window whose From starts at the account.
CMailFrame* OpenNewMailWindow(QWidget* owner, const MailServices& services = DefaultMailServices(),
                              IOrganizerHost* host = nullptr, int fromAccountId = 0);
// A compose window holding a saved draft (or a message taken back from the
// outbox, whose draft id is 0).
CMailFrame* OpenDraftWindow(const struct MailDraft& draft, QWidget* owner,
                            const MailServices& services = DefaultMailServices(), IOrganizerHost* host = nullptr);
// The compose window answering or passing on a message (kind: 0 reply, 1
// reply to all, 2 forward). ownAddress is the user's address on that account.
CMailFrame* OpenReplyOrForwardWindow(int kind, const MailReplySource& source, int accountId, const CString& ownAddress,
                                     QWidget* owner, const MailServices& services = DefaultMailServices(),
                                     IOrganizerHost* host = nullptr);
// Fills in the Cc and Reply-To of a server message, which its list row does
// not carry: from the cache, else from the server's header (read on a worker
// while the window waits, then kept in the cache). Left as it is when
// neither answers (offline, the message gone).
void CompleteReplySource(MailReplySource& source, int accountId, const CString& folder, const CString& uid,
                         const MailServices& services = DefaultMailServices());
// Adds the attachments that are not blocked and have data to the compose
// window, each written to a private temporary file; failures skip one.
void AttachForwardedAttachments(CMailFrame* target, const std::vector<ImapMailAttachment>& attachments);
// A stored message file in a read window of its own. listEveryPart: every
// attachment is listed and inline pictures are not embedded (an attached
// message opened from another window).
CMailFrame* OpenEmlFileWindow(const CString& emlPath, QWidget* owner, bool listEveryPart = false,
                              const MailServices& services = DefaultMailServices(), IOrganizerHost* host = nullptr);

// Where a message window opens when it has no stored placement: a size that
// fits the available screen area, centred on the owner window when it shows
// on that screen, else on the screen, and kept inside the screen.
QRect DefaultMailFrameGeometry(const QRect& available, const QRect& ownerFrame);
