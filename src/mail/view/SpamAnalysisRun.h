#pragma once

#include "mail/backend/ImapMailRecords.h"
#include "mail/backend/MailAccount.h"
#include "mail/backend/MailConnection.h"
#include "mail/backend/MailServices.h"
#include "mail/view/SpamAnalysisProgress.h"
#include "platform/CString.h"
#include "platform/CancelFlag.h"
#include "platform/PostedMessage.h"

#include <functional>
#include <ostream>
#include <set>
#include <vector>

struct ClamAvScanResult;
struct SpamAssassinResult;

// Analyze for Spam: the checked messages pass the link analysis, ClamAV,
// SpamAssassin and the Ollama classifier on a background thread, and a dry
// run reports while a moving run puts every message judged spam into its
// account's spam folder. A checkpoint file of decided messages lets a
// cancelled or partly failed run resume where it stopped.

constexpr int UM_SPAM_ANALYSIS_PROGRESS = WM_APP + 0xD7;
constexpr int UM_SPAM_ANALYSIS_DONE = WM_APP + 0xD8;

// One message to analyse, built on the user-interface thread.
struct SpamAnalysisItem
{
    MailAccount account;
    ImapConnectionSettings settings;
    CString folder;
    CString uid;
    CString senderAddress;
    CString subject;
    ImapMailMessage message;
    ImapMailBody body; // empty at the start; the worker fills it
};

// Posted once when the run ends.
struct SpamAnalysisResult
{
    int processed = 0;
    int total = 0;
    int spam = 0;
    int moved = 0;
    int failures = 0;
    int canceled = 0;

    friend bool operator==(const SpamAnalysisResult&, const SpamAnalysisResult&) = default;
};

inline void PrintTo(const SpamAnalysisResult& r, std::ostream* os)
{
    *os << "{" << r.processed << "/" << r.total << " spam " << r.spam << " moved " << r.moved << " failures "
        << r.failures << " canceled " << r.canceled << "}";
}

// What the run reaches outside itself; an empty member means the real thing.
struct SpamAnalysisServices
{
    MailServices mail;
    std::function<bool(const ImapMailMessage&, const ImapMailBody&, ClamAvScanResult&, CString&)> scanWithClamAv;
    std::function<bool(const ImapMailMessage&, const ImapMailBody&, SpamAssassinResult&, CString&)>
        scanWithSpamAssassin;
};

// Everything the background operation needs; it owns the job.
struct SpamAnalysisJob
{
    WindowHandle window;
    std::vector<SpamAnalysisItem> items;
    bool dryRun = true;
    bool spamAssassinAvailable = false;
    bool clamAvAvailable = false;
    bool ollamaEnabled = false;
    CString ollamaBaseUrl;
    CString ollamaModel;
    CString ollamaApiKey;
    CancelFlag cancel;
    CancelFlag pause;
    SpamAnalysisServices services;
};

// The texts of a message's stages.
extern const wchar_t* const kSpamStageResuming; // "Already processed; resuming"
extern const wchar_t* const kSpamStageNotSpam;  // "Not spam"
extern const wchar_t* const kSpamStageDryRun;   // "Spam detected (dry run)"
extern const wchar_t* const kSpamStageMoved;    // "Moved to Spam"
extern const wchar_t* const kSpamStageNotMoved; // "Spam detected; move failed"

// Works through the job's items in order and posts a progress record per
// item and one done record at the end. The done record is posted also when
// the worker fails with an exception (which then goes on to the runner), so
// the view always leaves its running state.
void SpamAnalysisWorker(SpamAnalysisJob& job);

// The checkpoint: one line per decided message, "D" or "M", account id,
// folder, UID and "spam" or "not-spam", separated by tabs, in UTF-8.
CString SpamCheckpointKey(bool dryRun, int accountId, const CString& folder, const CString& uid);
CString GetSpamCheckpointPath();
bool AppendSpamCheckpointLine(const CString& line);
void LoadSpamCheckpointKeys(std::set<CString>& keys);
void DeleteSpamCheckpoint();

// A row of the mail list as the start of a run reads it.
struct SpamAnalysisRow
{
    bool hasServerData = false; // account id, folder and UID cells
    int accountId = 0;
    CString folder;
    CString uid;
    CString senderAddress;
    CString subject;
    CString to;
    CString received;
};

// The items of a run: rows in spam, trash, sent and draft folders are
// excluded (and counted); rows without server data, a stored IMAP account or
// a UID, and repeats of a message are passed over.
struct SpamAnalysisSelection
{
    std::vector<SpamAnalysisItem> items;
    int excluded = 0;
};
SpamAnalysisSelection SelectSpamAnalysisItems(const std::vector<SpamAnalysisRow>& rows, bool dryRun,
                                              const std::vector<MailAccount>& accounts);
// Why a run has nothing to analyse.
CString SpamAnalysisNothingText(const SpamAnalysisSelection& selection);
