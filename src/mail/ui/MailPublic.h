#pragma once

// The windows of the mail area that other areas may use (the home
// dashboard's mail grids and its message windows, the assistant's Mail view
// operations and its HTML transcript); the rest of mail's ui/ folders are
// the area's own.
#include "mail/view/ui/MailReportCtrl.h"
#include "mail/view/ui/MailReportModel.h"
#include "mail/view/ui/MailView.h"
#include "mail/window/ui/MailFrame.h"
#include "mail/window/ui/MailWebView2Ctrl.h"
