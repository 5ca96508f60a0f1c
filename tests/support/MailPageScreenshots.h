#pragma once

#include "mail/backend/MailAccount.h"

#include <QtCore/QString>

#include <functional>

class CMailView;
class CMainFrame;

// Pictures of the main window's Mail page for a person to look at, taken by
// hand under Xvfb (QT_QPA_PLATFORM=xcb) with TAVMORA_SCREENSHOT_DIR set and
// --gtest_also_run_disabled_tests. Use inside ASSERT_NO_FATAL_FAILURE.

// Works offline and stores the default account "Anna Berg" whose cached
// folders the pictures show.
void SaveAnnaScreenshotAccount(MailAccount& anna);

// Takes four pictures, "<prefix>light-1024x700.png" ... "<prefix>dark-1920x1080.png",
// into TAVMORA_SCREENSHOT_DIR: each time a new main window in that look and
// size shows the account's INBOX on its Mail page, arrange selects what the
// picture is of and waits for it to be drawn, and the window is taken.
void TakeMailPageScreenshots(const QString& prefix, int accountId,
                             const std::function<void(CMainFrame& frame, CMailView& view)>& arrange);
