#pragma once

#include "mail/view/MailPreviewLoad.h"

// "Load e-mail for Ollama": downloads the message the mail AI dialog is
// asked about when its body is not cached, stores it in the cache and posts
// the result to the mail view.

// Posted to the mail view (lParam: a MailPreviewResult).
constexpr int UM_MAIL_AI_MESSAGE_LOADED = WM_APP + 0xD6;

// The job. It posts its result in every case, also when the download
// throws (the exception then goes on to the runner, which reports it), so
// the view never waits for a result that does not come.
void LoadMessageForAiWorker(MailPreviewJob& job);
