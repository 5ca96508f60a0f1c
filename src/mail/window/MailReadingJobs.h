#pragma once

#include "mail/backend/ImapMailRecords.h"
#include "mail/backend/MailConnection.h"
#include "mail/backend/MailServices.h"
#include "platform/CString.h"
#include "platform/PostedMessage.h"

#include <vector>

// The background work of a message window. Each job gets value copies, runs
// on its own named operation and posts one result record to the window; the
// window frees it, or the post frees it when the window is gone. No job
// touches a window, and none is handed a password: the job reads the
// account's secret itself, by account id, and drops it when done.

struct OpenedMailLoadRequest
{
    WindowHandle window;
    ImapConnectionSettings connection;
    CString folder;
    CString uid;
    int sourceAccountId = 0;
    MailServices services;
};

struct OpenedMailLoadResult
{
    CString folder;
    CString uid;
    int accountId = 0;
    ImapMailBody body;
    std::vector<ImapMailAttachment> attachments;
    CString log;
    bool success = false;
};

struct OpenedMailPicturesRequest
{
    WindowHandle window;
    CString html;
};

struct OpenedMailPicturesResult
{
    CString html;
    CString error;
    int downloaded = 0;
    int failed = 0;
};

// The same request shape serves the attachment download.
struct OpenedMailAttachmentsResult
{
    CString folder;
    CString uid;
    std::vector<ImapMailAttachment> attachments;
    CString log;
    bool success = false;
};

// The account's stored secret (password or refresh token); false when the
// account is gone.
bool LookUpAccountSecret(int accountId, CString& secret);

// "Load opened e-mail": downloads body and attachments; posts an
// OpenedMailLoadResult with the message number.
void RunOpenedMailLoad(OpenedMailLoadRequest request, int message);
// The work itself, for callers that already run on a worker.
OpenedMailLoadResult LoadOpenedMail(const OpenedMailLoadRequest& request);
// "Load opened e-mail attachments": posts an OpenedMailAttachmentsResult.
void RunOpenedMailAttachmentsLoad(OpenedMailLoadRequest request, int message);
// "Download opened e-mail pictures": posts an OpenedMailPicturesResult.
void RunOpenedMailPictures(OpenedMailPicturesRequest request, int message);
