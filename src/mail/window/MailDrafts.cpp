/*
 * Saves an unfinished message twice: as a draft row, and as a recovery file that survives a crash.
 * SaveComposeDraft writes the row first and then the file, which also records the row's id. Each
 * CComposeDrafts has a file of its own and holds a lock beside it from the first write until it
 * closes, so a file whose lock can be taken counts as abandoned. OfferDraftRecovery looks for such
 * a file, decodes it and takes over its path, lock and draft id.
 */
#include "mail/window/MailDrafts.h"

#include "core/AppFolders.h"
#include "mail/backend/MailMimeText.h"
#include "mail/backend/MailQueue.h"
#include "mail/window/SignatureContent.h"
#include "platform/ArchiveString.h"
#include "platform/Prompter.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QLockFile>
#include <QtCore/QSaveFile>
#include <QtCore/QUuid>

#include <algorithm>
#include <ostream>

namespace {

// Bounds the loop when a damaged file claims a huge count.
constexpr int kMaxRecoveredAttachments = 100;
const wchar_t* const kRecoveryPrefix = L"compose_recovery";
const wchar_t* const kRecoveryExtension = L".draft";

// A lock that is never judged stale by its age: a window may stay open for
// days. Only a lock whose process is gone counts as abandoned.
std::unique_ptr<QLockFile> TryLock(const CString& recoveryPath)
{
    // The lock's name ends in ".draft.lock", so the search for "*.draft" files does not list it.
    auto lock = std::make_unique<QLockFile>(recoveryPath.q() + QStringLiteral(".lock"));
    lock->setStaleLockTime(0);
    // A timeout of 0 means no waiting: null comes back at once when another holder has the lock or
    // it cannot be created.
    if (!lock->tryLock(0))
        return nullptr;
    return lock;
}

bool ReadAttachment(CArchiveReader& reader, MailFileAttachment& attachment)
{
    return reader.ReadString(attachment.filePath) && reader.ReadString(attachment.fileName)
           && reader.ReadString(attachment.contentType);
}

} // namespace

void PrintTo(const ComposeSnapshot& s, std::ostream* os)
{
    *os << "{account " << s.accountId << ", to \"" << s.to.ToStdString() << "\", cc \"" << s.cc.ToStdString()
        << "\", bcc \"" << s.bcc.ToStdString() << "\", subject \"" << s.subject.ToStdString() << "\", body \""
        << s.bodyHtml.ToStdString() << "\", " << s.attachments.size() << " attachments}";
}

bool IsComposeSnapshotEmpty(const ComposeSnapshot& snapshot)
{
    // The chosen account is not looked at, and a body with nothing but the signature still counts
    // as empty.
    if (!snapshot.to.IsEmpty() || !snapshot.cc.IsEmpty() || !snapshot.bcc.IsEmpty() || !snapshot.subject.IsEmpty()
        || !snapshot.attachments.empty())
        return false;
    return !HasContentBesidesSignature(snapshot.bodyHtml, snapshot.signatureText, snapshot.signatureHtml);
}

QByteArray EncodeComposeRecovery(const ComposeSnapshot& snapshot, int draftId)
{
    // The order of these writes is the file format: there are no field names or version, and
    // DecodeComposeRecovery reads in the same order. A new field can go only at the end, where
    // older files simply stop.
    QByteArray out;
    WriteArchiveString(out, snapshot.to);
    WriteArchiveString(out, snapshot.cc);
    WriteArchiveString(out, snapshot.bcc);
    WriteArchiveString(out, snapshot.subject);
    WriteArchiveString(out, snapshot.bodyHtml);
    WriteArchiveInt32(out, static_cast<std::int32_t>(snapshot.attachments.size()));
    for (const MailFileAttachment& a : snapshot.attachments) {
        WriteArchiveString(out, a.filePath);
        WriteArchiveString(out, a.fileName);
        WriteArchiveString(out, a.contentType);
    }
    WriteArchiveInt32(out, snapshot.accountId);
    WriteArchiveInt32(out, draftId);
    // A reply's thread, so a recovered reply still answers its message.
    WriteArchiveString(out, snapshot.inReplyTo);
    WriteArchiveString(out, snapshot.references);
    return out;
}

// Fills snapshot while reading, so on false it keeps the fields read so far; OfferDraftRecovery
// reports that as PartlyRestored.
bool DecodeComposeRecovery(const QByteArray& bytes, ComposeSnapshot& snapshot, int& draftId)
{
    CArchiveReader reader(bytes);
    if (!reader.ReadString(snapshot.to) || !reader.ReadString(snapshot.cc) || !reader.ReadString(snapshot.bcc)
        || !reader.ReadString(snapshot.subject) || !reader.ReadString(snapshot.bodyHtml))
        return false;
    std::int32_t count = 0;
    if (!reader.ReadInt32(count))
        return false;
    snapshot.attachments.clear();
    // A count of -3 becomes 0 and one of 250 becomes 100.
    const int wanted = std::min<int>(std::max<int>(count, 0), kMaxRecoveredAttachments);
    for (int i = 0; i < wanted; ++i) {
        MailFileAttachment attachment;
        if (!ReadAttachment(reader, attachment))
            return false;
        snapshot.attachments.push_back(attachment);
    }
    // The account and draft row follow only the attachments this program
    // wrote itself; a file that named more than the first hundred, or came
    // from the older layout, simply has none.
    if (count <= kMaxRecoveredAttachments) {
        // Read into locals first, so a file that ends between the two changes neither snapshot nor
        // draftId.
        std::int32_t accountId = 0;
        std::int32_t draft = 0;
        if (reader.ReadInt32(accountId) && reader.ReadInt32(draft)) {
            snapshot.accountId = accountId;
            draftId = draft;
            // Files written before the thread was kept end here.
            CString inReplyTo;
            CString references;
            if (reader.ReadString(inReplyTo) && reader.ReadString(references)) {
                snapshot.inReplyTo = inReplyTo;
                snapshot.references = references;
            }
        }
    }
    // Missing trailing fields are no failure; the message itself was read in full.
    return true;
}

// The random part gives each window its own file name. Nothing is created on disk until the first
// write.
CComposeDrafts::CComposeDrafts()
    : m_path(GetDatabaseFilePath(CString(kRecoveryPrefix) + L"-" + CString(QUuid::createUuid().toString(QUuid::Id128))
                                 + kRecoveryExtension))
{}

CComposeDrafts::~CComposeDrafts() = default;

bool CComposeDrafts::LockOwnFile()
{
    // The lock is taken once and then kept, so later calls cost nothing. While another holder has
    // it, the file is not written.
    if (!m_lock)
        m_lock = TryLock(m_path);
    return m_lock != nullptr;
}

void CComposeDrafts::WriteRecoveryFile(const ComposeSnapshot& snapshot)
{
    if (!LockOwnFile())
        return;
    // Written beside the old file and renamed over it, so a crash during the
    // write leaves the previous version whole; owner-only, as it holds mail.
    QSaveFile file(m_path.q());
    if (!file.open(QIODevice::WriteOnly))
        return;
    // Set before the content is written, so the text is at no time readable by others.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QByteArray bytes = EncodeComposeRecovery(snapshot, m_draftId);
    // Leaving without commit discards the temporary file, and the previous recovery file stays in
    // place.
    if (file.write(bytes) != bytes.size())
        return;
    file.commit();
}

void CComposeDrafts::RemoveRecoveryFile()
{
    QFile::remove(m_path.q());
}

// The result tells whether the draft row was saved, not whether the recovery file was written. An
// emptied message removes both, so no blank draft remains.
bool CComposeDrafts::SaveComposeDraft(const ComposeSnapshot& snapshot)
{
    if (IsComposeSnapshotEmpty(snapshot)) {
        DeleteDraftAndRecoveryFile();
        return false;
    }
    bool saved = false;
    if (snapshot.accountId > 0) {
        MailDraft draft;
        draft.id = m_draftId;
        draft.accountId = snapshot.accountId;
        draft.recipient = snapshot.to;
        draft.cc = snapshot.cc;
        draft.bcc = snapshot.bcc;
        draft.subject = snapshot.subject;
        draft.body = snapshot.bodyHtml;
        draft.inReplyTo = snapshot.inReplyTo;
        draft.references = snapshot.references;
        draft.attachments = snapshot.attachments;
        CString ignored;
        if (SaveDraft(draft, ignored)) {
            // The next save passes this id back, so it refers to the same row.
            m_draftId = draft.id;
            saved = true;
        }
    }
    // Runs even when there is no account or the row could not be saved, as the file is then the
    // only copy. It follows SaveDraft so that the id it stores is the current one.
    WriteRecoveryFile(snapshot);
    return saved;
}

void CComposeDrafts::DeleteDraftAndRecoveryFile()
{
    if (m_draftId > 0) {
        CString ignored;
        DeleteDraft(m_draftId, ignored);
        // With the id back at 0, a later save does not refer to the deleted row.
        m_draftId = 0;
    }
    RemoveRecoveryFile();
}

void CComposeDrafts::CloseNormally(bool draftSaved)
{
    // Without a saved draft an existing file stays behind, and once the lock is released a later
    // window can offer it. The removal comes before the release so that no other window picks the
    // file up in between.
    if (draftSaved || !QFileInfo::exists(m_path.q()))
        RemoveRecoveryFile();
    m_lock.reset();
}

std::vector<CString> CComposeDrafts::FindAbandonedRecoveryFiles()
{
    std::vector<CString> paths;
    const QDir folder(GetDatabasesFolder().q());
    // Sorted by time, newest first, so the latest message is the first one offered.
    const QFileInfoList files = folder.entryInfoList(
        {QString::fromWCharArray(kRecoveryPrefix) + QStringLiteral("*") + QString::fromWCharArray(kRecoveryExtension)},
        QDir::Files, QDir::Time);
    for (const QFileInfo& info : files) {
        const CString path(info.absoluteFilePath());
        // This lock is a temporary and is released at once. The list is therefore a snapshot, and
        // a caller must lock a file again before using it.
        if (TryLock(path))
            paths.push_back(path);
    }
    return paths;
}

CComposeDrafts::Offer CComposeDrafts::OfferDraftRecovery(ComposeSnapshot& restored)
{
    std::unique_ptr<QLockFile> lock;
    CString path;
    for (const CString& candidate : FindAbandonedRecoveryFiles()) {
        if (candidate == m_path)
            continue;
        // Held through the question and the reading, so two windows cannot offer the same message.
        // If another window was quicker, the next candidate is tried.
        lock = TryLock(candidate);
        if (lock) {
            path = candidate;
            break;
        }
    }
    if (!lock)
        return Offer::NothingOffered;

    // Enter keeps the work: throwing a recovered message away takes a deliberate No.
    if (AppMessageBox(CString(L"Tavmora found an unsent recovered draft. Restore it?"), PromptIcon::Question,
                      PromptButtons::YesNo, PromptResult::Yes)
        != PromptResult::Yes) {
        // Removed while the lock is still held. A draft row the file may name is not touched.
        QFile::remove(path.q());
        return Offer::Declined;
    }

    QByteArray bytes;
    QFile file(path.q());
    // A file that cannot be opened is decoded as empty bytes.
    if (file.open(QIODevice::ReadOnly))
        bytes = file.readAll();
    file.close();
    int draftId = 0;
    const bool complete = DecodeComposeRecovery(bytes, restored, draftId);

    // This window carries on with the recovered message: its saves go to the
    // recovered file and draft row, and a file of its own is not needed.
    if (m_lock) {
        // Without a lock this window has written no file, so there is nothing to remove.
        RemoveRecoveryFile();
        m_lock.reset();
    }
    m_path = path;
    // The lock moves into the member without being released, so the file is guarded without a gap
    // and LockOwnFile finds it already held.
    m_lock = std::move(lock);
    // An id of 0 means the recovered message had no draft row yet.
    if (draftId > 0)
        m_draftId = draftId;
    return complete ? Offer::Restored : Offer::PartlyRestored;
}
