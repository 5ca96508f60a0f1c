/*
 * Downloads one message, copies it into the cache and posts the outcome to the window, with the
 * job's account, folder and uid repeated so that the receiver can tell which message it belongs
 * to.
 */
#include "mail/view/MailAssistantLoad.h"

#include "mail/backend/ImapMessages.h"
#include "mail/backend/MessageCache.h"

#include <memory>

void LoadMessageForAiWorker(MailPreviewJob& job)
{
    auto result = std::make_unique<MailPreviewResult>();
    result->kind = kPreviewFinished;
    result->request = job.request;
    result->accountId = job.accountId;
    result->folderPath = job.folderPath;
    result->uid = job.uid;
    try {
        ImapMailBody body;
        std::vector<ImapMailAttachment> attachments;
        CString log;
        const bool ok = ImapDownloadMessage(job.settings, job.password, job.folderPath, job.uid, body, attachments, log,
                                            job.services);
        // Taken before the success check, so a failed download also carries its log to the view.
        result->log = log;
        if (ok) {
            result->body = body;
            result->hasAttachments = attachments.empty() ? 0 : 1;
            result->success = 1;
            CString error;
            // Errors from the three cache writes are not passed on: the body is already in the
            // result, and a write that reports failure does not fail the load.
            StoreCachedMessageBody(job.accountId, job.folderPath, job.uid, body, error);
            StoreCachedAttachments(job.accountId, job.folderPath, job.uid, attachments, error);
            SetCachedHasAttachment(job.accountId, job.folderPath, job.uid, result->hasAttachments, error);
        }
    } catch (...) {
        // The view learns that the download ended; the runner reports why.
        result->success = 0;
        // A throwing cache write arrives here after the body was filled in, so success and body
        // are both reset before posting.
        result->body = ImapMailBody{};
        job.window.Post(UM_MAIL_AI_MESSAGE_LOADED, std::move(result));
        throw;
    }
    job.window.Post(UM_MAIL_AI_MESSAGE_LOADED, std::move(result));
}
