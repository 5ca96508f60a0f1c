/*
 * Turns a compose window's snapshot into a queued outbox row. QueueComposedMessage copies the
 * fields into an OutboxMessage, has ValidateAttachmentsForSend check the files and ask about
 * executables, spools the attachments and stores the row. A step that fails shows a box and
 * returns early with the draft untouched; the draft and its recovery file go once the row is
 * stored. The remaining functions clean the editor's HTML, map font sizes and look up the Send
 * Later commands.
 */
#include "mail/window/MailCompose.h"

#include "mail/backend/MailContacts.h"
#include "mail/backend/MailQueue.h"
#include "mail/window/MailComposeSpool.h"
#include "mail/window/MailDrafts.h"
#include "mail/window/MessageFileHelpers.h"
#include "platform/Prompter.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>

#include <array>

namespace {

struct SendLaterRow
{
    int commandId;
    int delaySeconds;
    const wchar_t* when;
};

// Delay and wording share a row, so SendLaterDelaySeconds and SendLaterWhenText agree for a
// command.
constexpr std::array<SendLaterRow, 3> kSendLater{{
    {33265, 900, L"in 15 minutes"},
    {33266, 3600, L"in 1 hour"},
    {33267, 86400, L"tomorrow"},
}};

const SendLaterRow* FindSendLater(int commandId)
{
    for (const SendLaterRow& row : kSendLater)
        if (row.commandId == commandId)
            return &row;
    return nullptr;
}

// Lower-case extensions of programs and scripts: the Windows ones, and the
// Linux ones a desktop runs or offers to run from a mail attachment.
constexpr std::array<const char*, 14> kExecutableExtensions{
    "exe", "com", "bat", "cmd", "js", "vbs", "ps1", "scr", "msi", "sh", "desktop", "appimage", "run", "jar",
};

// The suffix is what follows the last dot, so "report.pdf.EXE" is caught as "exe", while
// "setup.exe.txt" counts as "txt".
bool HasExecutableExtension(const CString& name)
{
    const QString suffix = QFileInfo(name.q()).suffix().toLower();
    if (suffix.isEmpty())
        return false;
    for (const char* extension : kExecutableExtensions)
        if (suffix == QLatin1String(extension))
            return true;
    return false;
}

// Finds Linux programs that carry no telling extension. A file that cannot be opened gives false
// here; spooling reads it again later and refuses it then.
bool IsElfFile(const CString& path)
{
    QFile file(path.q());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // The literal is in two pieces because a hex escape swallows every hex digit after it, and the
    // E of ELF is one.
    return file.read(4)
           == QByteArray("\x7F"
                         "ELF");
}

// A "<!doctype html>" at the start, with the blanks after it.
qsizetype LeadingDoctypeLength(const QString& html, qsizetype from)
{
    // \G ties the match to the offset from, so a doctype further down the document is not found.
    static const QRegularExpression doctype(QStringLiteral("\\G\\s*<!doctype\\s+html\\s*>\\s*"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = doctype.match(html, from);
    return match.hasMatch() ? match.capturedLength() : 0;
}

void ShowBox(const CString& text, PromptIcon icon = PromptIcon::None)
{
    AppMessageBox(text, icon, PromptButtons::Ok, PromptResult::Ok);
}

} // namespace

CString CleanEditorHtml(const CString& html)
{
    QString s = RepairComposeText(html).q();
    // Only inside tags: the words may well stand in the text itself.
    static const QRegularExpression tag(QStringLiteral("<[^<>]*>"));
    // Takes the blanks before the attribute too, and a value in double quotes, single quotes or
    // none: <div contenteditable="true" class="a"> becomes <div class="a">.
    static const QRegularExpression editable(
        QStringLiteral("\\s+contenteditable(\\s*=\\s*(\"[^\"]*\"|'[^']*'|[^\\s>]+))?"),
        QRegularExpression::CaseInsensitiveOption);
    QString out;
    out.reserve(s.size());
    qsizetype last = 0;
    for (QRegularExpressionMatchIterator it = tag.globalMatch(s); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        // The text between two tags is copied as it stands; the attribute is removed from the tag
        // alone.
        out += QStringView(s).mid(last, match.capturedStart() - last);
        QString piece = match.captured();
        piece.remove(editable);
        out += piece;
        last = match.capturedEnd();
    }
    // The rest after the last tag, or the whole text when it holds no tag.
    out += QStringView(s).mid(last);

    // The first doctype is dropped when a second follows it directly, so a single one stays.
    const qsizetype first = LeadingDoctypeLength(out, 0);
    if (first > 0 && LeadingDoctypeLength(out, first) > 0)
        out.remove(0, first);
    return CString(out);
}

// The limits are tested from the top down: 24 points give 5, 23 give 4, 12 give 3, 11 give 2 and 8
// give 1.
int EditorFontSizeForPoints(int points)
{
    if (points > 23)
        return 5;
    if (points >= 18)
        return 4;
    if (points >= 12)
        return 3;
    if (points >= 9)
        return 2;
    return 1;
}

int SendLaterDelaySeconds(int commandId)
{
    const SendLaterRow* row = FindSendLater(commandId);
    return row ? row->delaySeconds : 0;
}

CString SendLaterWhenText(int commandId)
{
    const SendLaterRow* row = FindSendLater(commandId);
    return row ? CString(row->when) : CString(L"");
}

bool IsExecutableAttachment(const MailFileAttachment& attachment)
{
    // Both names count, since a script may be sent under a harmless name or the other way round.
    // The file is opened last, when neither name has settled it.
    return HasExecutableExtension(attachment.filePath) || HasExecutableExtension(attachment.fileName)
           || IsElfFile(attachment.filePath);
}

bool ValidateAttachmentsForSend(const std::vector<MailFileAttachment>& attachments, CString& error)
{
    error.Empty();
    std::int64_t total = 0;
    CString executables;
    for (const MailFileAttachment& a : attachments) {
        const QFileInfo info(a.filePath.q());
        if (a.filePath.IsEmpty() || !info.exists() || info.isDir()) {
            error = CString::Formatted(L"Attachment is missing or unavailable:\n%s", a.filePath);
            return false;
        }
        // The sum is compared after the loop, so a missing file is reported before an excessive
        // size. Exactly 26214400 bytes still pass.
        total += info.size();
        if (IsExecutableAttachment(a)) {
            if (!executables.IsEmpty())
                executables += L"\n";
            executables += a.fileName.IsEmpty() ? CString(info.fileName()) : a.fileName;
        }
    }
    if (total > kMaxMessageAttachmentBytes) {
        error =
            CString::Formatted(L"Attachments total %.1f MB. The maximum supported message attachment size is 25 MB.",
                               static_cast<double>(total) / 1048576.0);
        // Refused before the question about executables, so the user is not asked to approve a
        // message that is too large anyway.
        return false;
    }
    if (!executables.IsEmpty()) {
        // One question covers all the listed files, and No is the preset answer.
        const PromptResult answer = AppMessageBox(CString(L"These attachment types can contain executable code:\n\n")
                                                      + executables + L"\n\nSend them anyway?",
                                                  PromptIcon::Warning, PromptButtons::YesNo, PromptResult::No);
        if (answer != PromptResult::Yes) {
            error = CString(L"Sending was canceled because an executable attachment was not approved.");
            return false;
        }
    }
    return true;
}

ComposeSendOutcome QueueComposedMessage(const ComposeSnapshot& snapshot, int sendDelay, CComposeDrafts& drafts,
                                        OutboxMessage& queued)
{
    if (snapshot.accountId <= 0) {
        ShowBox(CString(L"Select a valid From account before sending."));
        return ComposeSendOutcome::NoFromAccount;
    }

    OutboxMessage message;
    message.accountId = snapshot.accountId;
    message.recipient = snapshot.to;
    message.cc = snapshot.cc;
    message.bcc = snapshot.bcc;
    message.subject = snapshot.subject;
    message.body = snapshot.bodyHtml;
    message.inReplyTo = snapshot.inReplyTo;
    message.references = snapshot.references;
    message.attachments = snapshot.attachments;
    message.sendDelay = sendDelay;

    CString error;
    if (!ValidateAttachmentsForSend(message.attachments, error)) {
        ShowBox(error, PromptIcon::Warning);
        return ComposeSendOutcome::AttachmentsRefused;
    }
    if (message.recipient.IsEmpty() && message.cc.IsEmpty() && message.bcc.IsEmpty()) {
        ShowBox(CString(L"Enter at least one recipient before sending."));
        return ComposeSendOutcome::NoRecipient;
    }

    CString spoolFolder;
    // Spooling waits until the checks have passed, so a refused message leaves no copies on disk.
    // From here on message.attachments names the copies, and those paths go into the row.
    if (!SpoolOutboxAttachments(message.attachments, spoolFolder, error)) {
        ShowBox(error, PromptIcon::Warning);
        return ComposeSendOutcome::AttachmentsRefused;
    }
    // Without a row nothing refers to the new copies, so they are removed at once. The test for an
    // empty name matters: QDir takes an empty path as the current directory, and a message without
    // attachments has no spool folder.
    if (!EnqueueOutboxMessage(message, error)) {
        if (!spoolFolder.IsEmpty())
            QDir(spoolFolder.q()).removeRecursively();
        ShowBox(error);
        return ComposeSendOutcome::QueueFailed;
    }
    queued = message;

    // Comes after the row is stored, so a failed queueing keeps the user's draft.
    drafts.DeleteDraftAndRecoveryFile();
    // The message is already queued, so a failure to remember its recipients is not reported.
    CString ignored;
    RecordSentRecipients(message.accountId, message.recipient, ignored);
    RecordSentRecipients(message.accountId, message.cc, ignored);
    RecordSentRecipients(message.accountId, message.bcc, ignored);
    // Copies of messages that were sent, undone or deleted since go now; the
    // new row already names its own copies.
    RemoveUnusedOutboxSpools();
    return ComposeSendOutcome::Queued;
}
