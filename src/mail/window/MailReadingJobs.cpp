/*
 * Fetches a message, its attachments or its remote pictures on background operations and posts one
 * result record back to the window. The two download jobs look up the account secret by id inside
 * the operation and hand it to the IMAP call, reporting the outcome through success and log. The
 * load job only wraps LoadOpenedMail, which can also be called directly and then returns its
 * result by value.
 */
#include "mail/window/MailReadingJobs.h"

#include "mail/backend/ImapMessages.h"
#include "mail/backend/MailAccount.h"
#include "mail/security/RemotePictures.h"
#include "core/BackgroundOperation.h"

#include <memory>

// Clears secret before the first exit, so a false return leaves it empty. An id of zero or less, a
// failed account load and an unknown id all end in the same false.
bool LookUpAccountSecret(int accountId, CString& secret)
{
    secret.Empty();
    std::vector<MailAccount> accounts;
    CString error;
    if (accountId <= 0 || !LoadMailAccounts(accounts, error))
        return false;
    for (const MailAccount& account : accounts) {
        if (account.id == accountId) {
            secret = account.password;
            return true;
        }
    }
    return false;
}

OpenedMailLoadResult LoadOpenedMail(const OpenedMailLoadRequest& request)
{
    OpenedMailLoadResult result;
    // Folder, uid and account id are filled in before the first step that can fail, so a failed
    // result still says which message it belongs to.
    result.folder = request.folder;
    result.uid = request.uid;
    result.accountId = request.sourceAccountId;
    CString secret;
    if (!LookUpAccountSecret(request.sourceAccountId, secret)) {
        result.log = L"The e-mail account of this message no longer exists.";
        return result;
    }
    result.success = ImapDownloadMessage(request.connection, secret, request.folder, request.uid, result.body,
                                         result.attachments, result.log, request.services);
    return result;
}

void RunOpenedMailLoad(OpenedMailLoadRequest request, int message)
{
    RunBackgroundOperation("Load opened e-mail", [request = std::move(request), message]() {
        auto result = std::make_unique<OpenedMailLoadResult>(LoadOpenedMail(request));
        request.window.Post(message, std::move(result));
    });
}

void RunOpenedMailAttachmentsLoad(OpenedMailLoadRequest request, int message)
{
    RunBackgroundOperation("Load opened e-mail attachments", [request = std::move(request), message]() {
        auto result = std::make_unique<OpenedMailAttachmentsResult>();
        result->folder = request.folder;
        result->uid = request.uid;
        CString secret;
        if (!LookUpAccountSecret(request.sourceAccountId, secret))
            result->log = L"The e-mail account of this message no longer exists.";
        else
            result->success = ImapDownloadAttachments(request.connection, secret, request.folder, request.uid,
                                                      result->attachments, result->log, request.services);
        request.window.Post(message, std::move(result));
    });
}

void RunOpenedMailPictures(OpenedMailPicturesRequest request, int message)
{
    RunBackgroundOperation("Download opened e-mail pictures", [request = std::move(request), message]() {
        // A window that is already gone ends the job before the download starts; one that closes
        // during it is left to Post.
        if (!request.window.IsWindow())
            return;
        auto result = std::make_unique<OpenedMailPicturesResult>();
        RemoteImageCache::DownloadAndRewrite(request.html, result->html, result->downloaded, result->failed,
                                             result->error);
        request.window.Post(message, std::move(result));
    });
}
