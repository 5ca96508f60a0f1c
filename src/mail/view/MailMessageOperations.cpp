/*
 * Carries out what the user does to selected messages: delete, move, flag, undo and copy. The
 * server operations resolve the account's connection settings first, change the server next and
 * the local cache only after that succeeded, so the cache does not run ahead of the server. Delete
 * and move report the indexes of the items that left their folder and, where the server named the
 * new UIDs, the entries that UndoMailMove needs to reverse them. The copy functions build
 * clipboard data and plain text and contact no server.
 */
#include "mail/view/MailMessageOperations.h"

#include "mail/backend/ImapMessages.h"
#include "mail/backend/ImapSession.h"
#include "mail/backend/MailAccount.h"
#include "mail/backend/MailFolderKinds.h"
#include "mail/backend/MailMimeText.h"
#include "mail/backend/MailQueue.h"
#include "mail/backend/MessageCache.h"
#include "mail/backend/SenderLists.h"
#include "mail/view/MailPreviewDocument.h"
#include "mail/view/MailRowBuilding.h"
#include "mail/view/SpamTraining.h"
#include "platform/Prompter.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QMimeData>
#include <QtCore/QTemporaryDir>
#include <QtCore/QUrl>

#include <algorithm>
#include <map>
#include <mutex>

namespace {

// Messages per server request when deleting from Trash. 60 messages go out as 25, 25 and 10, with
// progress shown after each, and a refused request costs at most 25 single retries.
constexpr std::size_t kDeleteBatchSize = 25;

// Returns a pointer into the caller's vector, valid only while that vector is unchanged, or null
// when no account has the id.
const MailAccount* FindAccount(const std::vector<MailAccount>& accounts, int id)
{
    const auto it = std::find_if(accounts.begin(), accounts.end(), [id](const MailAccount& a) { return a.id == id; });
    return it == accounts.end() ? nullptr : &*it;
}

// Writes each UTF-16 unit low byte first, whatever the machine's byte order, and ends with a
// two-byte zero. "Hi" becomes the six bytes 48 00 69 00 00 00, which is the size reserved.
QByteArray Utf16WithTerminator(const QString& text)
{
    QByteArray bytes;
    bytes.reserve((text.size() + 1) * 2);
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
        bytes.append(static_cast<char>(unit & 0xFF));
        bytes.append(static_cast<char>(unit >> 8));
    }
    bytes.append('\0');
    bytes.append('\0');
    return bytes;
}

// Whether the folder is a Trash folder: by name, or by the \Trash flag of
// the server's own listing (listed once per account, on first need).
struct AccountFolders
{
    // True once a listing was attempted, even a failed one; ok tells whether it succeeded.
    bool listed = false;
    bool ok = false;
    std::vector<ImapMailFolder> folders;
};

} // namespace

void PrintTo(const MailStateUndoEntry& entry, std::ostream* os)
{
    *os << "{" << entry.accountId << ", " << entry.folderPath.ToStdString() << ", " << entry.uid.ToStdString() << ", "
        << entry.previousValue << "}";
}

// The function's static object is created at the first call and is the same one for every caller,
// so a write through the reference is seen by later readers.
CopiedMailMessage& GetCopiedMailMessage()
{
    static CopiedMailMessage copied;
    return copied;
}

// A training function supplied in the services takes precedence. Otherwise the returned function
// holds its own copy of the engines member and does not refer back to the services argument.
SpamTrainingQueue SpamTrainingOf(const MailServices& services)
{
    if (services.spamTraining)
        return services.spamTraining;
    return [engines = services.engines](const ImapMailMessage& header, const ImapMailBody& body, bool spam) {
        QueueSpamAssassinTraining(header, body, spam, engines);
    };
}

// --- Trash and Delete --------------------------------------------------------------------------

namespace {

// Two passes, so the server's flag beats a name: with an unflagged "Trash" at index 0 and a
// flagged folder at index 2 the answer is 2. Folders that cannot be selected are passed over in
// both, since no message can be moved there. Returns -1 without a match.
int FindTrashIn(const std::vector<ImapMailFolder>& folders)
{
    for (std::size_t i = 0; i < folders.size(); ++i)
        if (!folders[i].notSelectable && folders[i].specialUse.CompareNoCase(L"\\Trash") == 0)
            return static_cast<int>(i);
    for (std::size_t i = 0; i < folders.size(); ++i)
        if (!folders[i].notSelectable && IsTrashFolderName(folders[i].name, folders[i].separator))
            return static_cast<int>(i);
    return -1;
}

CString FindTrashWith(const ImapConnectionSettings& settings, const CString& password, const AccountFolders& listing,
                      const MailServices& services)
{
    // A failed listing, or one without a Trash folder, leads to the find-or-create request below.
    // An empty result means that this failed as well.
    if (listing.ok) {
        const int found = FindTrashIn(listing.folders);
        if (found >= 0)
            return listing.folders[static_cast<std::size_t>(found)].name;
    }
    CString name;
    CString error;
    if (!ImapFindOrCreateFolder(settings, password, "Trash", name, error, services))
        return {};
    return name;
}

void List(AccountFolders& listing, const ImapConnectionSettings& settings, const CString& password,
          const MailServices& services)
{
    if (listing.listed)
        return;
    // Set before the request so that a failing server is asked once per listing object, not again
    // for each further group.
    listing.listed = true;
    CString log;
    listing.ok = ImapListFolders(settings, password, listing.folders, log, services);
}

bool IsListedTrash(const AccountFolders& listing, const CString& folder)
{
    // The first folder of that name decides. A folder the listing does not contain is not taken
    // for Trash, so its messages are moved rather than deleted for good.
    for (const ImapMailFolder& f : listing.folders)
        if (f.name.CompareNoCase(folder) == 0)
            return IsTrashFolder(f);
    return false;
}

} // namespace

CString FindAccountTrashFolder(const MailAccount& account, const MailServices& services)
{
    ImapConnectionSettings settings;
    if (!MakeImapServerSettings(account, settings))
        return {};
    // The listing lives only for this call, so each call asks the server anew.
    AccountFolders listing;
    List(listing, settings, account.password, services);
    return FindTrashWith(settings, account.password, listing, services);
}

// Sorts the items into groups by account and folder, then treats each group in one of three ways:
// Outbox entries leave the local queue, messages already in Trash are deleted for good, all others
// are moved to Trash. A failing group does not stop the following ones. Items stay identified by
// their index in the input, and out.removed lists the indexes that are gone.
MailDeleteOutcome RunMailDelete(const std::vector<MailDeleteItem>& items, const std::vector<MailAccount>& accounts,
                                const MailServices& services, const MailCountProgress& progress)
{
    MailDeleteOutcome out;
    struct Group
    {
        int accountId;
        CString folder;
        std::vector<std::size_t> items;
    };
    std::vector<Group> groups;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const MailDeleteItem& item = items[i];
        // Folder names are compared without case and groups keep the order of first appearance:
        // INBOX, Sent, inbox of one account gives the groups {0, 2} and {1}.
        auto it = std::find_if(groups.begin(), groups.end(), [&item](const Group& g) {
            return g.accountId == item.accountId && g.folder.CompareNoCase(item.folderPath) == 0;
        });
        if (it == groups.end()) {
            groups.push_back({item.accountId, item.folderPath, {}});
            // push_back may move the vector's storage, so the iterator has to be taken again.
            it = groups.end() - 1;
        }
        it->items.push_back(i);
    }
    for (const Group& g : groups)
        out.groups.emplace_back(g.accountId, g.folder);

    const int total = static_cast<int>(items.size());
    // Failures are derived, not counted: 30 processed with 28 completed shows 2 failed. The two
    // counters must therefore agree whenever this is called.
    const auto show = [&](const CString& label, const CString& detail) {
        if (progress)
            progress(label, out.processed, total, out.completed, out.processed - out.completed, detail);
    };
    // Keeps the first nonempty text, so later failures do not replace the first cause.
    const auto noteDetail = [&out](const CString& text) {
        if (out.detail.IsEmpty())
            out.detail = text;
    };
    // Shared by all groups of the same account, so deleting from several of its folders needs one
    // listing.
    std::map<int, AccountFolders> listings;

    for (const Group& group : groups) {
        const int before = out.processed;
        const int size = static_cast<int>(group.items.size());
        show("Contacting server for e-mail", group.folder);
        std::vector<std::size_t> removed;

        // Handled before the account lookup because the queue is local: neither an account nor a
        // connection is needed.
        if (group.folder.CompareNoCase(L"Outbox") == 0) {
            for (const std::size_t index : group.items) {
                QString text = items[index].uid.q();
                // The UID may carry a prefix of seven characters: "outbox:17" and "17" both give
                // id 17. Text that is not a number counts as a failure without reaching the queue.
                if (text.startsWith(QLatin1String("outbox:"), Qt::CaseInsensitive))
                    text = text.mid(7);
                bool number = false;
                const int id = text.toInt(&number);
                CString error;
                if (number && DeleteOutboxMessage(id, error)) {
                    removed.push_back(index);
                    ++out.completed;
                } else {
                    ++out.permanentFailures;
                    noteDetail(error.IsEmpty() ? CString("The outbox message could not be deleted.") : error);
                }
                ++out.processed;
                show("Deleting e-mail", items[index].uid);
            }
            // The server message cache is not involved here, so the group ends before the cache
            // update below.
            out.removed.insert(out.removed.end(), removed.begin(), removed.end());
            continue;
        }

        const MailAccount* account = FindAccount(accounts, group.accountId);
        ImapConnectionSettings settings;
        if (!account) {
            AppMessageBox("Unable to find the account for one or more selected messages.");
            out.moveFailures += size;
            out.processed = std::max(out.processed, before + size);
            continue;
        }
        if (!MakeImapServerSettings(*account, settings)) {
            // Without settings no listing can be fetched, so the folder's name alone decides which
            // kind of failure is counted.
            if (IsTrashFolderName(group.folder))
                out.permanentFailures += size;
            else
                out.moveFailures += size;
            out.processed = std::max(out.processed, before + size);
            continue;
        }
        AccountFolders& listing = listings[account->id];
        // The name is tested first because it costs no request. Only when it does not match is the
        // listing consulted, which recognises a Trash folder under another name.
        bool inTrash = IsTrashFolderName(group.folder);
        if (!inTrash) {
            List(listing, settings, account->password, services);
            inTrash = IsListedTrash(listing, group.folder);
        }

        if (inTrash) {
            for (std::size_t start = 0; start < group.items.size(); start += kDeleteBatchSize) {
                const std::size_t end = std::min(start + kDeleteBatchSize, group.items.size());
                std::vector<CString> batch;
                for (std::size_t k = start; k < end; ++k)
                    batch.push_back(items[group.items[k]].uid);
                CString log;
                if (ImapDeleteMessages(settings, account->password, group.folder, batch, log, services)) {
                    for (std::size_t k = start; k < end; ++k)
                        removed.push_back(group.items[k]);
                    out.completed += static_cast<int>(end - start);
                    out.processed += static_cast<int>(end - start);
                    show("Deleting e-mail", group.folder);
                    continue;
                }
                // The batch was refused as a whole, so each message is tried alone. One bad UID
                // then costs one failure, and the other messages of the batch can still be
                // deleted.
                for (std::size_t k = start; k < end; ++k) {
                    CString single;
                    if (ImapDeleteMessages(settings, account->password, group.folder, {items[group.items[k]].uid},
                                           single, services)) {
                        removed.push_back(group.items[k]);
                        ++out.completed;
                    } else {
                        ++out.permanentFailures;
                        noteDetail(single);
                    }
                    ++out.processed;
                    show("Deleting e-mail", group.folder);
                }
            }
        } else {
            // Looked up once per group. Without a target the whole group fails and the messages
            // stay where they are.
            const CString trash = FindTrashWith(settings, account->password, listing, services);
            if (trash.IsEmpty()) {
                out.moveFailures += size;
                noteDetail("The server did not provide an accessible Trash folder.");
            } else {
                std::vector<CString> uids;
                for (const std::size_t index : group.items)
                    uids.push_back(items[index].uid);
                CString log;
                std::vector<CString> newUids;
                if (ImapMoveMessages(settings, account->password, group.folder, trash, uids, log, &newUids, services)) {
                    // Undo is offered only for a single group, because UndoMailMove uses one
                    // source and one target folder for all its entries. The server must also have
                    // named a new UID for every message; with fewer, part of the selection could
                    // not be brought back.
                    if (groups.size() == 1 && newUids.size() == uids.size())
                        for (const CString& uid : newUids) {
                            MailMoveUndoEntry entry;
                            entry.accountId = account->id;
                            entry.sourceFolder = group.folder;
                            entry.targetFolder = trash;
                            entry.targetUid = uid;
                            out.undo.push_back(entry);
                        }
                    removed = group.items;
                    out.completed += size;
                } else {
                    // The move of the whole group failed, so each message is moved alone. One that
                    // had vanished counts as done, as it is gone from the folder. No undo entries
                    // arise on this path.
                    for (const std::size_t index : group.items) {
                        CString single;
                        if (ImapMoveMessage(settings, account->password, group.folder, trash, items[index].uid, single,
                                            services)
                            || IsVanishedMessageError(single)) {
                            removed.push_back(index);
                            ++out.completed;
                        } else {
                            ++out.moveFailures;
                            noteDetail(single.IsEmpty() ? log : single);
                        }
                    }
                }
            }
        }

        // Only messages gone from the server folder leave the cache; failed ones keep their
        // entries. If the cache update fails, the user is warned, but the items are still reported
        // as removed because the server has changed.
        if (!removed.empty()) {
            std::vector<CString> uids;
            for (const std::size_t index : removed)
                uids.push_back(items[index].uid);
            CString error;
            if (!DeleteCachedMessages(account->id, group.folder, uids, error))
                AppMessageBox(error.IsEmpty() ? CString("The messages were moved on the server, but the local mail "
                                                        "cache could not be updated.")
                                              : error,
                              PromptIcon::Warning);
            out.removed.insert(out.removed.end(), removed.begin(), removed.end());
        }
        // The Trash path has already counted its messages, the move path has not. With 10
        // processed before a group of 5, the first stands at 15 and stays there, the second rises
        // from 10 to 15.
        out.processed = std::max(out.processed, before + size);
        show("Contacting server for e-mail", group.folder);
    }
    return out;
}

// Empty when nothing failed, so the result also tells whether a warning is needed. The detail is
// the first one recorded and may explain only one of several failures.
CString FormatDeleteFailureText(const MailDeleteOutcome& outcome)
{
    const unsigned permanent = static_cast<unsigned>(outcome.permanentFailures);
    const unsigned moved = static_cast<unsigned>(outcome.moveFailures);
    CString text;
    if (permanent > 0 && moved > 0)
        text = CString::Formatted(
            "%u item(s) could not be permanently deleted from Trash, and %u item(s) could not be moved to Trash.",
            permanent, moved);
    else if (permanent > 0)
        text = CString::Formatted("%u item(s) could not be permanently deleted from Trash.", permanent);
    else if (moved > 0)
        text = CString::Formatted("%u item(s) could not be moved to Trash.", moved);
    else
        return {};
    if (!outcome.detail.IsEmpty())
        text += CString("\n\nServer details:\n") + outcome.detail;
    return text;
}

// --- Move -----------------------------------------------------------------------------------------

std::vector<CString> MoveDestinations(const std::vector<ImapMailFolder>& folders, const CString& source)
{
    // Leaves out folders that cannot be selected, blank names and the source itself. Of names that
    // differ only in case the first spelling is kept, and the server's order is preserved.
    std::vector<CString> out;
    for (const ImapMailFolder& f : folders) {
        if (f.notSelectable)
            continue;
        const CString name = f.name.q().trimmed();
        if (name.IsEmpty() || name.CompareNoCase(source) == 0)
            continue;
        if (std::none_of(out.begin(), out.end(), [&name](const CString& o) { return o.CompareNoCase(name) == 0; }))
            out.push_back(name);
    }
    return out;
}

// Moves all records in one request and then settles cache, sender lists and spam training for
// each. Unlike RunMailDelete it does not retry messages singly: if the request fails, it returns
// before any local data is touched.
bool RunMailMove(const MailAccount& account, const CString& source, const CString& destination, bool sourceIsSpam,
                 bool destinationIsSpam, const std::vector<MailMoveRecord>& records, const MailServices& services,
                 const SpamTrainingQueue& training, MailFolderMoveOutcome& outcome, CString& error)
{
    outcome = MailFolderMoveOutcome();
    ImapConnectionSettings settings;
    if (!MakeImapServerSettings(account, settings)) {
        error = "Unable to load folders for this e-mail account.";
        return false;
    }
    std::vector<CString> uids;
    for (const MailMoveRecord& r : records)
        uids.push_back(r.uid);
    CString log;
    std::vector<CString> newUids;
    if (!ImapMoveMessages(settings, account.password, source, destination, uids, log, &newUids, services)) {
        error = log.IsEmpty() ? CString("Unable to move one or more selected messages.") : log;
        return false;
    }
    // Without exactly one new UID per record no undo is recorded, as the messages could not all be
    // found again in the destination.
    if (newUids.size() == records.size())
        for (const CString& uid : newUids) {
            MailMoveUndoEntry entry;
            entry.accountId = account.id;
            entry.sourceFolder = source;
            entry.targetFolder = destination;
            entry.targetUid = uid;
            outcome.undo.push_back(entry);
        }
    for (std::size_t i = 0; i < records.size(); ++i) {
        const MailMoveRecord& r = records[i];
        CString ignored;
        // A record whose cache entry cannot be deleted is not reported as removed, and its sender
        // and training are left alone. The other records go on.
        if (!DeleteCachedMessage(account.id, source, r.uid, ignored))
            continue;
        outcome.removed.push_back(i);
        if (r.senderAddress.IsEmpty())
            continue;
        // Only crossing the spam border teaches something. Moving into spam takes the sender off
        // the trusted list before blocking it, moving out does the reverse, so one address does
        // not remain on both lists. Moves between two ordinary or two spam folders change neither
        // list.
        if (!sourceIsSpam && destinationIsSpam) {
            RemoveTrustedSender(account.id, r.senderAddress, ignored);
            AddSpamSender(account.id, r.senderAddress, ignored);
            if (r.usable && training)
                training(r.header, r.body, true);
        } else if (sourceIsSpam && !destinationIsSpam) {
            RemoveSpamSender(account.id, r.senderAddress, ignored);
            AddTrustedSender(account.id, r.senderAddress, ignored);
            if (r.usable && training)
                training(r.header, r.body, false);
        }
    }
    return true;
}

// --- Flags and Undo ------------------------------------------------------------------------------------

void AddToFolderGroup(std::vector<MailFolderGroup>& groups, const CString& folderPath, const CString& uid,
                      std::size_t item)
{
    // Finds the group by folder path without regard to case, or adds one. The uids and items lists
    // grow together, so equal positions in them belong to the same message.
    auto it = std::find_if(groups.begin(), groups.end(), [&folderPath](const MailFolderGroup& g) {
        return g.folderPath.CompareNoCase(folderPath) == 0;
    });
    if (it == groups.end()) {
        groups.push_back({folderPath, {}, {}});
        it = groups.end() - 1;
    }
    it->uids.push_back(uid);
    it->items.push_back(item);
}

// Works folder by folder and stops at the first failure. done then holds the indexes of the groups
// finished before it, which lets the caller update exactly those. When no connection settings can
// be made, it returns false and leaves error as it was.
bool SetFlagsByFolder(const MailAccount& account, const std::vector<MailFolderGroup>& groups, bool flagged,
                      const MailServices& services, std::vector<std::size_t>& done, CString& error)
{
    done.clear();
    ImapConnectionSettings settings;
    if (!MakeImapServerSettings(account, settings))
        return false;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        const MailFolderGroup& group = groups[g];
        CString log;
        if (!ImapSetMessagesFlagged(settings, account.password, group.folderPath, group.uids, flagged, log, services)) {
            error = log.IsEmpty() ? CString("Unable to update the selected e-mail flags.") : log;
            return false;
        }
        CString cacheError;
        if (!SetCachedMessagesFlagged(account.id, group.folderPath, group.uids, flagged ? 1 : 0, cacheError)) {
            error = cacheError.IsEmpty() ? CString("Unable to update the selected e-mail flags.") : cacheError;
            return false;
        }
        // Recorded only after both the server and the cache have taken the new state.
        done.push_back(g);
    }
    return true;
}

// Restores the entries one at a time, as each has its own account, folder and earlier value.
// Entries whose account or settings are missing are skipped without being listed as failed.
void UndoFlags(const std::vector<MailStateUndoEntry>& entries, const std::vector<MailAccount>& accounts,
               const MailServices& services, std::vector<MailStateUndoEntry>& failed, CString& error)
{
    failed.clear();
    for (const MailStateUndoEntry& entry : entries) {
        const MailAccount* account = FindAccount(accounts, entry.accountId);
        ImapConnectionSettings settings;
        if (!account || !MakeImapServerSettings(*account, settings))
            continue;
        CString log;
        bool ok = ImapSetMessagesFlagged(settings, account->password, entry.folderPath, {entry.uid},
                                         entry.previousValue == 1, log, services);
        // The server knows only flagged or not, so any earlier value but 1 clears the flag there,
        // while the cache gets the exact number back.
        if (ok)
            ok = SetCachedMessagesFlagged(account->id, entry.folderPath, {entry.uid}, entry.previousValue, log);
        if (!ok) {
            failed.push_back(entry);
            // error is not cleared at the start: text the caller passes in is kept, otherwise the
            // first failure fills it.
            if (error.IsEmpty())
                error = log.IsEmpty() ? CString("Unable to update the selected e-mail flags.") : log;
        }
    }
}

// Moves everything back in one request, using the account and folders of the first entry, so all
// entries must come from one move. An empty list counts as done. Sender lists and training are
// corrected only after the server has agreed.
MailUndoMoveResult UndoMailMove(const std::vector<MailMoveUndoEntry>& entries, const std::vector<MailAccount>& accounts,
                                const MailServices& services, const SpamTrainingQueue& training, CString& error)
{
    if (entries.empty())
        return MailUndoMoveResult::Done;
    const MailMoveUndoEntry& first = entries.front();
    const MailAccount* account = FindAccount(accounts, first.accountId);
    ImapConnectionSettings settings;
    if (!account || !MakeImapServerSettings(*account, settings))
        return MailUndoMoveResult::AccountGone;
    std::vector<CString> uids;
    // The messages are addressed by the UIDs they received in the target folder, since a UID is
    // valid only within its own folder.
    for (const MailMoveUndoEntry& e : entries)
        uids.push_back(e.targetUid);
    CString log;
    if (!ImapMoveMessages(settings, account->password, first.targetFolder, first.sourceFolder, uids, log, nullptr,
                          services)) {
        error = log.IsEmpty() ? CString("The server could not undo the move.") : log;
        return MailUndoMoveResult::Failed;
    }
    for (const MailMoveUndoEntry& e : entries) {
        // Takes back the blocking of the sender: the address leaves the spam list and becomes
        // trusted. Training, where the entry asks for it, is given as not spam.
        if (e.senderBlocked && !e.senderAddress.IsEmpty()) {
            CString ignored;
            RemoveSpamSender(e.accountId, e.senderAddress, ignored);
            AddTrustedSender(e.accountId, e.senderAddress, ignored);
        }
        if (e.training && training)
            training(e.header, e.body, false);
    }
    return MailUndoMoveResult::Done;
}

// --- Copy ---------------------------------------------------------------------------------------------

QByteArray BuildImapMessageClipboardBytes(int accountId, const CString& folderPath, const CString& uid,
                                          const CString& subject)
{
    // The clipboard text is made of lines, with the subject as the last one, so line breaks inside
    // it would add false lines. "A" CR LF "B" becomes "A" and "B" with two spaces between.
    QString line = subject.q();
    line.replace(QLatin1Char('\r'), QLatin1Char(' '));
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    line = line.trimmed();
    if (line.isEmpty())
        line = QStringLiteral("No subject");
    // Four lines joined by CR LF without a final one: account id, folder, UID, subject, for
    // instance 3, INBOX, 42, Hello.
    const QString text = QString::number(accountId) + QStringLiteral("\r\n") + folderPath.q() + QStringLiteral("\r\n")
                         + uid.q() + QStringLiteral("\r\n") + line;
    return Utf16WithTerminator(text);
}

QByteArray BuildEmlFileClipboardBytes(const QString& path)
{
    return Utf16WithTerminator(path);
}

std::unique_ptr<QMimeData> BuildCopiedMessageMimeData(int accountId, const CString& folderPath, const CString& uid,
                                                      const CString& subject, const QString& emlPath)
{
    auto mime = std::make_unique<QMimeData>();
    mime->setData(QString::fromLatin1(kCopiedMessageMimeType),
                  BuildImapMessageClipboardBytes(accountId, folderPath, uid, subject));
    // The reference to the server message is always offered; the file formats are added only if
    // the file exists, so a paste does not meet a missing path. The URL form lets other programs
    // take it as an ordinary file.
    if (!emlPath.isEmpty() && QFileInfo::exists(emlPath)) {
        mime->setData(QString::fromLatin1(kCopiedEmlFileMimeType), BuildEmlFileClipboardBytes(emlPath));
        mime->setUrls({QUrl::fromLocalFile(emlPath)});
    }
    return mime;
}

QString MakeEmlFileName(const CString& subject)
{
    // The cleaning every attachment name gets before it is written to disk,
    // and control characters too: the name must stay one plain file name.
    QString name = subject.q().trimmed();
    if (name.isEmpty())
        name = QStringLiteral("attachment-1");
    // Replaces path separators, characters Windows forbids in file names, and control characters
    // one for one: "Re: a/b" becomes "Re_ a_b".
    for (QChar& c : name)
        if (QStringLiteral("\\/:*?\"<>|").contains(c) || c.category() == QChar::Other_Control)
            c = QLatin1Char('_');
    // Cuts from the last dot, so "photo.jpg" gives "photo.eml". A dot in first place is left,
    // because cutting there would leave no name.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot > 0)
        name.truncate(dot);
    return name + QStringLiteral(".eml");
}

QString CreateCopiedMessageFolder()
{
    // Owner-only folders with unpredictable names, each removed when the
    // program ends (the clipboard may point at any of them until then).
    static std::mutex mutex; // guards folders
    static std::vector<std::unique_ptr<QTemporaryDir>> folders;
    auto folder =
        std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/TavmoraOrganizer_message_XXXXXX"));
    if (!folder->isValid())
        return {};
    QFile::setPermissions(folder->path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Copied before the move below, after which folder is null.
    const QString path = folder->path();
    std::lock_guard<std::mutex> lock(mutex);
    // QTemporaryDir deletes its directory when destroyed, so the static list has to keep ownership
    // for the returned path to stay usable.
    folders.push_back(std::move(folder));
    return path;
}

CString HtmlToCopyText(const CString& html)
{
    return HtmlToText(html, HtmlTextForm::Clipboard);
}

CString BuildCopySummary(const CString& from, const CString& to, const CString& subject, bool bodyFound,
                         const ImapMailBody& body)
{
    CString summary;
    // Tests the value and not the whole line, so a blank header leaves no bare caption behind.
    const auto line = [&summary](const char* caption, const CString& value) {
        const QString text = (CString(caption) + value).q().trimmed();
        if (value.q().trimmed().isEmpty())
            return;
        summary += CString(text) + "\r\n";
    };
    line("From: ", from);
    line("To: ", to);
    line("Subject: ", subject);
    // One empty line separates headers from body, and none is added when all three headers were
    // blank.
    if (!summary.IsEmpty())
        summary += "\r\n";
    // Format 1 is treated as HTML and turned into text first; other formats are cleaned as they
    // are. Without a body the summary ends after the headers.
    if (bodyFound)
        summary += CleanMailBodyText(body.format == 1 ? HtmlToCopyText(body.text) : body.text);
    return summary;
}
