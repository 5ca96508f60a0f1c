/*
 * Turns a mail attachment into a file on disk that the desktop or one of our own windows can open.
 * OpenAttachment and WriteAttachmentForOpening both go through WriteOpenedFile, which checks the
 * scan verdict, the presence of the bytes and then the name and content before it writes anything.
 * The files share one temporary folder, held in g_folder and guarded by g_folderMutex; it is made
 * on first use and made again if it has disappeared. A failing step ends the run with a status and
 * a sentence, so later steps can rely on the earlier ones having passed.
 */
#include "mail/window/AttachmentOpening.h"

#include "mail/backend/ImapMailRecords.h"
#include "mail/security/AttachmentSecurity.h"
#include "mail/window/MessageFileHelpers.h"
#include "platform/PrivateFiles.h"

#include <QtCore/QDir>
#include <QtCore/QMimeDatabase>
#include <QtCore/QMimeType>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtCore/QUrl>

#include <algorithm>
#include <memory>
#include <mutex>

namespace {

// The origin written on every opened file: a reserved name that reaches no
// host, saying only that the file came out of a message.
const wchar_t* const kOpenedAttachmentOrigin = L"https://mail-attachment.tavmora.invalid/";

// Extensions that run code when the desktop opens them, beyond the ones the
// attachment scan already treats as programs.
const wchar_t* const kScriptExtensions[] = {L".bash", L".zsh", L".csh", L".ksh", L".fish",     L".command",
                                            L".py",   L".pyw", L".pl",  L".rb",  L".php",      L".jar",
                                            L".lua",  L".tcl", L".awk", L".elf", L".so",       L".bin",
                                            L".deb",  L".rpm", L".ps1", L".js",  L".kdesktop", L".flatpakref"};

// MIME types (and everything inheriting from them) the desktop would run.
const char* const kRunnableMimeTypes[] = {
    "application/x-desktop",
    "application/x-executable",
    "application/x-sharedlib",
    "application/x-pie-executable",
    "application/x-shellscript",
    "application/x-appimage",
    "application/vnd.appimage",
    "application/x-iso9660-appimage",
    "application/x-perl",
    "text/x-python",
    "text/x-python3",
    "application/x-ruby",
    "application/x-php",
    "application/javascript",
    "application/x-java-archive",
    "application/x-msdownload",
    "application/x-ms-dos-executable",
    "application/x-csh",
};

std::mutex g_folderMutex;                // guards g_folder
std::unique_ptr<QTemporaryDir> g_folder; // removed with everything in it when destroyed

// The comparison is exact and the table holds lower-case entries with their dot, so the extension
// must arrive in that form: ".py" matches, "py" does not.
bool HasScriptExtension(const CString& extension)
{
    return std::any_of(std::begin(kScriptExtensions), std::end(kScriptExtensions),
                       [&](const wchar_t* item) { return extension == item; });
}

bool IsRunnableMimeType(const QMimeType& type)
{
    // A type the database could not determine counts as not runnable here; the decision then rests
    // on the other checks in GetAttachmentOpenRefusal.
    if (!type.isValid())
        return false;
    return std::any_of(std::begin(kRunnableMimeTypes), std::end(kRunnableMimeTypes),
                       [&](const char* name) { return type.inherits(QString::fromLatin1(name)); });
}

// The header may stand anywhere in the first 4096 bytes, not just at the start of a line, so a
// text that merely quotes it counts as a launcher too.
bool LooksLikeDesktopEntry(const QByteArray& data)
{
    // Leading blank lines and comments are allowed before the group header.
    return data.left(4096).contains("[Desktop Entry]");
}

void SplitName(const QString& name, QString& baseName, QString& extension)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // The dot must not be the first character: "report.tar.gz" splits into "report.tar" and ".gz",
    // while ".profile" (dot at 0) stays whole as the base name with an empty extension, as does a
    // name without a dot.
    if (dot > 0) {
        baseName = name.left(dot);
        extension = name.mid(dot);
    } else {
        baseName = name;
        extension.clear();
    }
}

AttachmentOpenResult Result(AttachmentOpenStatus status, CString message, CString path = CString())
{
    AttachmentOpenResult result;
    result.status = status;
    result.message = std::move(message);
    result.path = std::move(path);
    return result;
}

} // namespace

void PrintTo(const AttachmentOpenResult& result, std::ostream* os)
{
    *os << "{status " << static_cast<int>(result.status) << ", path \"" << result.path.ToStdString() << "\", \""
        << result.message.ToStdString() << "\"}";
}

CString GetOpenedAttachmentsFolder(CString& error)
{
    error.Empty();
    // Held until the function returns, so two threads opening attachments at once cannot both find
    // no folder and make one each.
    std::lock_guard lock(g_folderMutex);
    // The path is tested on disk at each call because something outside the process may have
    // cleaned up the temporary area; the stale object is then replaced below.
    if (g_folder && g_folder->isValid() && QDir(g_folder->path()).exists())
        return CString(g_folder->path());
    QString parent = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (parent.isEmpty() || !QDir(parent).exists())
        parent = QDir::tempPath();
    // QTemporaryDir makes the folder with mkdtemp: a random name, mode 0700.
    auto folder = std::make_unique<QTemporaryDir>(parent + QStringLiteral("/TavmoraOrganizer-attachments-XXXXXX"));
    // On failure the local object goes out of scope and takes its folder with it, while g_folder
    // keeps its old value, so the next call simply tries again.
    if (!folder->isValid() || !EnsurePrivateFolder(folder->path())) {
        error = CString::Formatted(L"The folder for opened attachments could not be created in \"%s\".", parent);
        return CString();
    }
    // The assignment destroys any previous QTemporaryDir. That happens just when the old folder
    // was found invalid or missing, so files still in use are not deleted here.
    g_folder = std::move(folder);
    return CString(g_folder->path());
}

void RemoveOpenedAttachmentsFolder()
{
    std::lock_guard lock(g_folderMutex);
    // Destroying the object deletes the folder's content, including files an application may still
    // be showing, so call this when opened attachments are no longer needed. Calling it with no
    // folder does nothing.
    g_folder.reset();
}

// Judges first by name, then by the leading bytes, then by MIME type; one hit is enough. The
// content tests catch a program that carries a harmless extension, and the name tests catch a
// script whose text has no recognisable signature.
CString GetAttachmentOpenRefusal(const CString& fileName, const QByteArray& data)
{
    const CString refused(L"Tavmora does not open programs, scripts or desktop launchers from e-mail.");
    const CString extension = GetFileExtension(fileName);
    if (IsDangerousExtension(extension) || HasScriptExtension(extension))
        return refused;
    const CString signature = SniffFileSignature(data);
    if (signature == L"elf" || signature == L"script" || signature == L"executable")
        return refused;
    if (LooksLikeDesktopEntry(data))
        return refused;
    const QMimeDatabase mimeTypes;
    // Name and content are looked up separately, so a runnable type found by either one refuses
    // the file even when the two disagree. MatchExtension keeps the first lookup to the name,
    // since no file exists on disk yet.
    if (IsRunnableMimeType(mimeTypes.mimeTypeForFile(fileName.q(), QMimeDatabase::MatchExtension))
        || IsRunnableMimeType(mimeTypes.mimeTypeForData(data)))
        return refused;
    return CString();
}

bool IsAttachedEmail(const ImapMailAttachment& attachment)
{
    // Blanks around the type and its letter case are ignored, so " Message/RFC822 " matches. A
    // message sent under some other type is still recognised by its name.
    return attachment.contentType.q().trimmed().compare(QLatin1String("message/rfc822"), Qt::CaseInsensitive) == 0
           || GetFileExtension(attachment.fileName) == L".eml";
}

namespace {

AttachmentOpenResult WriteOpenedFile(const ImapMailAttachment& attachment, int position)
{
    // The verdict comes before everything else, so the bytes of a blocked attachment are neither
    // inspected nor written.
    if (attachment.securityBlocked)
        return Result(AttachmentOpenStatus::Blocked, CString(L"This attachment is quarantined and cannot be opened."));
    // No bytes with a positive size means the content has not been loaded. With size 0 the
    // attachment really is empty and goes on to be written as an empty file.
    if (attachment.data.isEmpty() && attachment.size > 0)
        return Result(AttachmentOpenStatus::NoData, CString(L"The selected attachment data is not available."));

    const CString safeName = MakeSafeAttachmentFileName(attachment.fileName, position);
    // The refusal rules get the cleaned name, because that is the name the desktop will see;
    // checking the original could judge a different extension from the one written.
    const CString refusal = GetAttachmentOpenRefusal(safeName, attachment.data);
    if (!refusal.IsEmpty())
        return Result(AttachmentOpenStatus::Refused, refusal);

    CString error;
    const CString folder = GetOpenedAttachmentsFolder(error);
    if (folder.IsEmpty())
        return Result(AttachmentOpenStatus::WriteFailed, error);
    QString baseName;
    QString extension;
    SplitName(safeName.q(), baseName, extension);
    QString path;
    // The path is an output of this call. Use it from here on instead of joining folder and name
    // again.
    if (!WriteNewPrivateFile(folder.q(), baseName, extension, attachment.data, path, error))
        return Result(AttachmentOpenStatus::WriteFailed,
                      error.IsEmpty() ? CString(L"Unable to open the attachment.") : error);
    // This check needs the file on disk, so it runs after the write. If it fails, the file is
    // removed and the result carries no path, which keeps a rejected file from being opened later.
    if (!CheckAttachmentPolicy(CString(path), CString(kOpenedAttachmentOrigin), error)) {
        QFile::remove(path);
        return Result(AttachmentOpenStatus::WriteFailed, error);
    }
    return Result(AttachmentOpenStatus::Opened, CString(), CString(path));
}

} // namespace

AttachmentOpenResult OpenAttachment(const ImapMailAttachment& attachment, int position, const DesktopServices& desktop)
{
    AttachmentOpenResult result = WriteOpenedFile(attachment, position);
    if (result.status != AttachmentOpenStatus::Opened)
        return result;
    // When the desktop declines, the file stays in the folder and its path is still returned, so
    // the caller can offer another way to reach it. It is not deleted after success either, since
    // the application may read it later.
    if (!desktop.Open(QUrl::fromLocalFile(result.path.q())))
        return Result(AttachmentOpenStatus::NoApplication,
                      CString(L"The desktop does not have an application associated with this attachment type."),
                      result.path);
    return result;
}

bool WriteAttachmentForOpening(const ImapMailAttachment& attachment, int position, CString& path, CString& error)
{
    const AttachmentOpenResult result = WriteOpenedFile(attachment, position);
    // Both outputs are overwritten in every case: success gives a path and an empty error, and
    // failure gives an empty path and the sentence to show.
    path = result.path;
    error = result.message;
    return result.status == AttachmentOpenStatus::Opened;
}
