#pragma once

#include "mail/backend/ImapMailRecords.h"
#include "mail/backend/MailServices.h"
#include "platform/CString.h"

#include <QtCore/QPointer>

#include <functional>
#include <vector>

class IOrganizerHost;
class QWidget;
struct MailGridRow;
struct MailReplySource;

// The one way the mail view opens message windows. The window side provides
// it (DefaultMailWindowOpener); the view never names a window class, and a
// message window never names the view: what it has to tell the view comes
// back through MailWindowReports.

// Whose a message window is: the view it belongs to (it stays above that
// view's window and centres on it), the main window it tells its status,
// the services its work uses, and the account a new message goes out from.
struct MailWindowOwner
{
    QWidget* owner = nullptr;
    IOrganizerHost* host = nullptr;
    MailServices services;
    int fromAccountId = 0;
};

// What a read window reports to the view it was opened from. The reports
// end when the receiver goes; a window nobody listens to deletes its
// message itself.
struct MailWindowReports
{
    QPointer<QObject> receiver;
    std::function<void(int accountId, const CString& folder, const CString& uid)> deleteRequested;
    // category: -1 none, 0..5.
    std::function<void(int accountId, const CString& folder, const CString& uid, int category)> categoryChanged;
};

class IMailWindowOpener
{
public:
    virtual ~IMailWindowOpener() = default;

    // The read window of a row: the cached body at once, else a placeholder
    // and the download. The window, or null when none could be made.
    virtual QWidget* OpenMessage(const MailGridRow& row, const MailWindowOwner& owner,
                                 const MailWindowReports& reports) = 0;
    // An empty compose window.
    virtual bool OpenNewMessage(const MailWindowOwner& owner) = 0;
    // A compose window addressed and filled in (a plain-text body; an empty
    // one leaves the window's own). Modal: runs until the window closes.
    virtual bool ComposeMessage(const MailWindowOwner& owner, const CString& to, const CString& subject,
                                const CString& body, bool modal) = 0;
    // Fills in what a list row does not carry (Cc, Reply-To) before a reply;
    // the view may be gone when this returns.
    virtual void CompleteReplySource(MailReplySource& source, int accountId, const CString& folder, const CString& uid,
                                     const MailServices& services) = 0;
    // The compose window answering (kind 0 reply, 1 reply to all) or passing
    // on (2 forward, with the attachments) a message received on the account.
    virtual bool OpenReplyOrForward(int kind, const MailReplySource& source, int accountId, const CString& ownAddress,
                                    const std::vector<ImapMailAttachment>& forwardedAttachments,
                                    const MailWindowOwner& owner) = 0;
    // A stored message file (an attached e-mail) in a read window of its own,
    // every part listed.
    virtual bool OpenMessageFile(const CString& emlPath, const MailWindowOwner& owner) = 0;
};

// The program's opener: the message windows of src/mail/window/ui.
IMailWindowOpener& DefaultMailWindowOpener();
