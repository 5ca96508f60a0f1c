#pragma once

#include "mail/backend/MessageCache.h"
#include "platform/CString.h"
#include "platform/Prompter.h"

#include <map>
#include <vector>

// The quarantine manager's work on the files and records: the list of every
// quarantined attachment, and releasing, undoing a release and deleting,
// each of which leaves the quarantine file and its cache record agreeing.

// Every quarantined attachment of every account, with the account titles
// (the address, or the display name when the address is empty).
struct QuarantineListing
{
    std::vector<QuarantinedAttachment> rows;
    std::map<int, CString> accountTitles;
};

// Accounts, then their cached folders, then each folder's rows (newest
// message first). False with the account store's error when the accounts
// cannot be read; a folder or account that fails is passed over.
bool LoadQuarantineListing(QuarantineListing& listing, CString& error);

// A file of the quarantine folder that no record names (account 0, no
// UID): listed as "(recovered)"; releasing or deleting it touches no record.
bool IsRecoveredQuarantineFile(const QuarantinedAttachment& row);

// At start-up, before any receive: quarantined files still under their
// temporary names are finished when a record names them and removed
// otherwise (a receive that died between the file and its row).
void RecoverQuarantineFolder();

// "Tavmora Quarantine - %d attachment%s".
CString FormatQuarantineCaption(std::size_t count);

// The released copy is marked as coming from this address.
extern const wchar_t* const kQuarantineReleaseSource;

// Where the quarantined bytes wait while a release can be undone.
CString GetQuarantineUndoPath(const CString& quarantinePath);

// Renames a file over another and flushes the folders involved, so the move
// survives a crash once the call returns.
bool MoveFileWriteThrough(const CString& source, const CString& target, CString& error);

// True when the path names the quarantine folder or anything inside it.
bool IsInsideQuarantineFolder(const CString& path);
// True when the path names a file inside the quarantine folder (links
// resolved), the only files the manager acts on.
bool IsQuarantineFile(const CString& path);

// What a step tells the user: the box text and its icon; changed when the
// list must be read again.
struct QuarantineOutcome
{
    bool changed = false;
    CString message;
    PromptIcon icon = PromptIcon::None;
};

// The undo state of the last release, held while the manager is open.
class CQuarantineRelease
{
public:
    CQuarantineRelease() = default;
    ~CQuarantineRelease();
    CQuarantineRelease(const CQuarantineRelease&) = delete;
    CQuarantineRelease& operator=(const CQuarantineRelease&) = delete;

    // Copies the quarantined file to the chosen path, marks the copy as
    // coming from outside, parks the quarantined bytes in the undo file and
    // marks the record released. Any failure puts the files back as they
    // were.
    QuarantineOutcome Release(const QuarantinedAttachment& row, const CString& savePath);
    // Takes the last release back: the bytes return to the quarantine, the
    // record is blocked again and the released copy is deleted.
    QuarantineOutcome UndoRelease();
    // Deletes the quarantined copy for good (a copy already gone counts as
    // deleted) and marks the record released.
    QuarantineOutcome Delete(const QuarantinedAttachment& row);

    bool CanUndo() const { return !m_undoPath.IsEmpty(); }
    CString UndoPath() const { return m_undoPath; }
    // Ends the undo state; the parked bytes stay in the quarantine folder,
    // where the manager lists them as recovered.
    void DiscardUndo();

private:
    QuarantinedAttachment m_undoRow;
    CString m_releasedPath;
    CString m_undoPath;
};
