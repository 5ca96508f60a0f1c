/*
 * Turns the mail view's requests into message windows: each method unpacks the MailWindowOwner and
 * hands its parts to a window function, and where the interface wants a bool, a null window
 * becomes false. ComposeMessage alone builds and configures its frame here. The opener keeps no
 * state between calls, so one shared object serves every caller.
 */
#include "mail/window/ui/MailWindowOpener.h"

#include "mail/window/ui/MailFrame.h"
#include "mail/window/ui/MailFrameOpening.h"

namespace {

class CMailWindowOpener final : public IMailWindowOpener
{
public:
    QWidget* OpenMessage(const MailGridRow& row, const MailWindowOwner& owner,
                         const MailWindowReports& reports) override
    {
        return OpenMessageWindowForRow(row, owner.owner, owner.services, reports, owner.host);
    }

    bool OpenNewMessage(const MailWindowOwner& owner) override
    {
        return OpenNewMailWindow(owner.owner, owner.services, owner.host, owner.fromAccountId) != nullptr;
    }

    bool ComposeMessage(const MailWindowOwner& owner, const CString& to, const CString& subject, const CString& body,
                        bool modal) override
    {
        auto* frame = new CMailFrame(true, owner.owner);
        frame->SetMailServices(owner.services);
        frame->SetHost(owner.host);
        frame->SetInitialFromAccount(owner.fromAccountId);
        frame->SetRecipientAndSubject(to, subject);
        // A modal window takes the body even when it is empty; a modeless one then keeps what it
        // has.
        if (modal || !body.IsEmpty())
            frame->SetBody(body, false);
        if (!modal) {
            if (frame->CreateModeless(false))
                return true;
            // A frame that could not be created is still ours to delete; after success it must
            // outlive this call.
            delete frame;
            return false;
        }
        // The window's own loop may see the owner go; the window is ours.
        const QPointer<CMailFrame> alive(frame);
        frame->DoModal();
        // If the frame was destroyed during the loop, alive reads null and this delete does
        // nothing.
        delete alive.data();
        return true;
    }

    void CompleteReplySource(MailReplySource& source, int accountId, const CString& folder, const CString& uid,
                             const MailServices& services) override
    {
        ::CompleteReplySource(source, accountId, folder, uid, services);
    }

    bool OpenReplyOrForward(int kind, const MailReplySource& source, int accountId, const CString& ownAddress,
                            const std::vector<ImapMailAttachment>& forwardedAttachments,
                            const MailWindowOwner& owner) override
    {
        CMailFrame* target =
            OpenReplyOrForwardWindow(kind, source, accountId, ownAddress, owner.owner, owner.services, owner.host);
        // The attachments go into a window that already exists, so a null target has to be ruled
        // out first.
        if (target && !forwardedAttachments.empty())
            AttachForwardedAttachments(target, forwardedAttachments);
        return target != nullptr;
    }

    bool OpenMessageFile(const CString& emlPath, const MailWindowOwner& owner) override
    {
        return OpenEmlFileWindow(emlPath, owner.owner, true, owner.services, owner.host) != nullptr;
    }
};

} // namespace

IMailWindowOpener& DefaultMailWindowOpener()
{
    // Constructed on the first call and kept until the program ends, so the reference stays valid.
    static CMailWindowOpener opener;
    return opener;
}
