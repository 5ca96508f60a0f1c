#pragma once

#include "mail/backend/MailQueueRecords.h"
#include "platform/CString.h"

#include <QtCore/QByteArray>

#include <iosfwd>
#include <memory>
#include <vector>

class QLockFile;

// What a compose window holds when it saves or sends.
struct ComposeSnapshot
{
    int accountId = 0; // 0 or less: the From box names no valid account
    CString to;
    CString cc;
    CString bcc;
    CString subject;
    CString bodyHtml;      // the editor's current document
    CString signatureText; // the signature last inserted, or empty
    CString signatureHtml; // its HTML, or empty
    CString inReplyTo;     // a reply's thread; empty for a new message
    CString references;
    std::vector<MailFileAttachment> attachments;

    friend bool operator==(const ComposeSnapshot&, const ComposeSnapshot&) = default;
};

void PrintTo(const ComposeSnapshot& s, std::ostream* os);

// True when there is nothing worth keeping: no header text, no attachment,
// and a document that shows no text (the signature aside) and no picture.
// The document is the one in the editor now, so text the user typed counts.
bool IsComposeSnapshotEmpty(const ComposeSnapshot& snapshot);

// The bytes of a recovery file: To, Cc, Bcc, Subject, the document, the
// attachment count and a path, name and content type per attachment, then
// the account and the draft row the window saved into, then a reply's
// In-Reply-To and References (readers of an older layout stop before them).
QByteArray EncodeComposeRecovery(const ComposeSnapshot& snapshot, int draftId);
// Reads what it can, in order, into snapshot and draftId; at most 100
// attachments are taken. False when the bytes ended or were damaged before
// the attachments were all read; what was read stays.
bool DecodeComposeRecovery(const QByteArray& bytes, ComposeSnapshot& snapshot, int& draftId);

// The draft row and the recovery file of one compose window.
//
// Each window has its own recovery file in the databases folder,
// "compose_recovery-<id>.draft", replaced in one step on every save and
// guarded by a lock file while the window is open. A window that closes
// normally removes it once the content is safe in its draft row; a window
// that never closed (the program was killed or crashed) leaves it with a
// stale lock, and only such files are offered to the next compose window.
class CComposeDrafts
{
public:
    CComposeDrafts();
    ~CComposeDrafts();
    CComposeDrafts(const CComposeDrafts&) = delete;
    CComposeDrafts& operator=(const CComposeDrafts&) = delete;

    int DraftId() const { return m_draftId; }
    void SetDraftId(int draftId) { m_draftId = draftId; }
    // The window's recovery file (it may not exist yet).
    CString RecoveryFilePath() const { return m_path; }

    // Saves the draft row (only with a valid account) and writes the
    // recovery file; an empty window removes both instead. True when the
    // draft row was saved. Nothing is shown.
    bool SaveComposeDraft(const ComposeSnapshot& snapshot);
    // Removes the draft row (errors ignored) and the recovery file.
    void DeleteDraftAndRecoveryFile();
    // The window closes normally: the recovery file goes, unless the
    // content is nowhere else (the draft row could not be saved).
    void CloseNormally(bool draftSaved);

    enum class Offer {
        NothingOffered,
        Declined,
        Restored,
        PartlyRestored, // the file ended early: what was read is in the snapshot
    };
    // Asks once about the newest recovery file a window left behind when it
    // did not close normally. Yes: the snapshot receives the content and
    // this window takes the file and its draft row over. No: the file is
    // deleted; a draft row it names stays as an ordinary saved draft.
    Offer OfferDraftRecovery(ComposeSnapshot& restored);

    // Recovery files of windows that are not open any more, newest first.
    static std::vector<CString> FindAbandonedRecoveryFiles();

private:
    bool LockOwnFile();
    void WriteRecoveryFile(const ComposeSnapshot& snapshot);
    void RemoveRecoveryFile();

    int m_draftId = 0;
    CString m_path;
    std::unique_ptr<QLockFile> m_lock; // held while this window has a recovery file
};
