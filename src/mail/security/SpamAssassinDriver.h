#pragma once

#include "mail/backend/ImapMailRecords.h"
#include "mail/security/SecurityEngineLocations.h"
#include "platform/CString.h"

#include <QtCore/QStringList>

#include <ostream>

// The SpamAssassin driver: "spamassassin -t" scores one message, "sa-learn"
// teaches the Bayes store what the user marks as spam or wanted mail. Before
// a scan the driver keeps SpamAssassin's rules (sa-update) and the phishing
// feeds (PhishingFeeds.h) fresh, each at most once a day; scans, training and
// those updates are serialised by one mutex.
//
// The tools are looked up on PATH; the environment variables
// TAVMORA_SPAMASSASSIN, TAVMORA_SA_LEARN and TAVMORA_SA_UPDATE, or a caller's
// SecurityEngineLocations, name other program files instead. Settings (group
// "Security"):
// - "SpamAssassinExtraArguments": arguments put before the others of every
//   spamassassin and sa-learn run ("-L" keeps them off the network).
// - "SpamAssassinUpdateFolder" (default "/var/lib/spamassassin"): sa-update
//   runs only when this folder is writable, i.e. where the program may update
//   the rules; elsewhere updates are left to the distribution. It never runs
//   with "-L" or "--local" among the extra arguments. The rules live in the
//   versioned folder below it (UpdateSpamAssassinRules), its keys in
//   "sa-update-keys".

struct SpamAssassinResult
{
    int engineAvailable = 0; // spamassassin was found
    int isSpam = 0;
    double score = 0.0;
    double requiredScore = 5.0; // 5.0 when not reported
    CString statusLine;         // the first line of the X-Spam-Status header, trimmed

    friend bool operator==(const SpamAssassinResult&, const SpamAssassinResult&) = default;
};

inline void PrintTo(const SpamAssassinResult& r, std::ostream* os)
{
    *os << "{available " << r.engineAvailable << ", spam " << r.isSpam << ", score " << r.score << ", required "
        << r.requiredScore << ", status \"" << r.statusLine.ToStdString() << "\"}";
}

// "SpamAssassinTemp" below the data folder (message files); no trailing "/".
CString GetSpamAssassinTempFolder();

// True when SpamAssassin returned a verdict. feedCaFile: the CA file the
// phishing feed downloads trust (see UpdatePhishingFeeds).
bool ScanMessageWithSpamAssassin(const ImapMailMessage& message, const ImapMailBody& body, SpamAssassinResult& out,
                                 CString& error,
                                 const SecurityEngineLocations& engines = DefaultSecurityEngineLocations(),
                                 const CString& feedCaFile = CString());

// Learns the message as spam or as wanted mail.
bool TrainSpamAssassin(const ImapMailMessage& message, const ImapMailBody& body, bool spam, CString& error,
                       const SecurityEngineLocations& engines = DefaultSecurityEngineLocations());

// True when both spamassassin and sa-learn are found.
bool IsSpamAssassinAvailable(const SecurityEngineLocations& engines = DefaultSecurityEngineLocations());

// The first line of "spamassassin --version", "Not installed", or
// "Installed, version unavailable".
CString GetSpamAssassinVersion(const SecurityEngineLocations& engines = DefaultSecurityEngineLocations());

// "spamassassin", "sa-learn" or "sa-update": full path, or empty.
CString FindSpamAssassinTool(const CString& name,
                             const SecurityEngineLocations& engines = DefaultSecurityEngineLocations());

// Runs a tool with its own argument vector. Output is standard output
// followed by standard error, at most 4 MiB of each. False when it did not
// start, passed the time limit (its process group is killed) or exited with
// a code other than 0; error then holds one sentence or the tool's output.
bool RunSpamAssassinTool(const CString& toolPath, const QStringList& arguments, CString& output, CString& error,
                         int timeLimitMs = 120000);

// The name of the folder sa-update keeps this version's rules in, below
// the update folder: "4.000001" for "SpamAssassin version 4.0.1"; empty when
// the text names no version.
CString GetSpamAssassinRulesFolderName(const CString& versionText);

// Runs sa-update into a staging folder beside the rules and puts its result
// in place of the rules only when it completed and "spamassassin --lint"
// accepts it; anything else leaves the rules as they were. The daily update
// before a scan calls it; report says what happened.
bool UpdateSpamAssassinRules(CString& report,
                             const SecurityEngineLocations& engines = DefaultSecurityEngineLocations());

// Reads the verdict from the X-Spam-Status header of "spamassassin -t"
// output: only a header line of the message's header block counts, folded
// continuation lines included.
bool ParseSpamAssassinStatus(const CString& output, SpamAssassinResult& result, CString& error);

// The "SpamAssassinExtraArguments" setting as an argument list.
QStringList GetSpamAssassinExtraArguments();
