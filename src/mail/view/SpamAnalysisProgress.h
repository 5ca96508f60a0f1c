#pragma once

#include "platform/CString.h"

// One step of the spam analysis run, posted by its worker to the mail view
// and shown by the progress dialog.
struct SpamAnalysisProgress
{
    int processed = 0; // the item number reached, from 1
    int total = 0;
    int spam = 0; // run totals so far
    int moved = 0;
    int failures = 0;
    int accountId = 0;
    CString folder;
    CString uid;
    CString subject;
    CString stageText;
    int removeRow = 0; // 1 when the message was moved to the spam folder

    friend bool operator==(const SpamAnalysisProgress&, const SpamAnalysisProgress&) = default;
};
