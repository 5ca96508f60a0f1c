#include "mail/security/AttachmentSecurity.h"

#include "core/AppFolders.h"
#include "mail/security/AntimalwareProvider.h"
#include "mail/security/ClamAvDriver.h"
#include "mail/security/EngineRuns.h"
#include "mail/security/QuarantineFiles.h"
#include "mail/security/YaraDriver.h"
#include "platform/Environment.h"
#include "platform/FileOrigin.h"
#include "platform/PrivateFiles.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <zip.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string_view>

namespace {

constexpr qint64 kMaxAttachmentBytes = 104857600;
constexpr zip_uint64_t kMaxZipEntries = 1000;
constexpr zip_uint64_t kMaxZipUncompressedBytes = 536870912;
constexpr zip_uint64_t kMaxZipRatio = 200;

const wchar_t* const kDangerousExtensions[] = {L".exe", L".com", L".scr", L".pif", L".cpl", L".msi", L".msp", L".bat",
                                               L".cmd", L".ps1", L".vbs", L".vbe", L".js", L".jse", L".wsf", L".wsh",
                                               L".hta", L".lnk", L".reg", L".chm", L".iso", L".img",
                                               // What starts a program on this system from a file manager or a shell.
                                               L".sh", L".desktop", L".appimage", L".run"};

const wchar_t* const kDisguisingExtensions[] = {L".exe.", L".scr.", L".com.", L".js.",
                                                L".vbs.", L".cmd.", L".bat.", L".lnk."};

const char16_t kBidirectionalControls[] = {0x202A, 0x202B, 0x202D, 0x202E, 0x2066, 0x2067, 0x2068, 0x2069};

bool StartsWith(const QByteArray& data, std::string_view prefix)
{
    return data.size() >= static_cast<qsizetype>(prefix.size())
           && std::memcmp(data.constData(), prefix.data(), prefix.size()) == 0;
}

unsigned char AsciiLower(unsigned char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

// Whether any of the lower-case needles occurs in the bytes, ASCII letters
// compared without case: one pass, whatever the number of needles.
bool ContainsAnyNoCase(const QByteArray& data, std::initializer_list<std::string_view> needles)
{
    bool starts[256] = {};
    for (const std::string_view needle : needles)
        if (!needle.empty())
            starts[static_cast<unsigned char>(needle.front())] = true;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.constData());
    const std::size_t size = static_cast<std::size_t>(data.size());
    for (std::size_t i = 0; i < size; ++i) {
        if (!starts[AsciiLower(bytes[i])])
            continue;
        for (const std::string_view needle : needles) {
            if (needle.empty() || needle.size() > size - i)
                continue;
            std::size_t k = 0;
            while (k < needle.size() && AsciiLower(bytes[i + k]) == static_cast<unsigned char>(needle[k]))
                ++k;
            if (k == needle.size())
                return true;
        }
    }
    return false;
}

bool IsProgramSignature(const CString& signature)
{
    return signature == L"executable" || signature == L"elf" || signature == L"script";
}

// The Security subfolder, refused unless it is a private folder of ours.
bool PrivateSecurityFolder(const wchar_t* subfolder, QString& folder, CString& error)
{
    folder = GetSecurityFolder(CString(subfolder)).q();
    if (EnsurePrivateFolder(folder))
        return true;
    error = CString::Formatted(L"The folder \"%s\" could not be created as a private folder.", folder);
    return false;
}

CString OneLine(CString text)
{
    text.Replace(CString(L"\r\n"), CString(L" "));
    text.Replace(QChar(u'\r'), QChar(u' '));
    text.Replace(QChar(u'\n'), QChar(u' '));
    return text;
}

// Removes the scan copy when the scan ends, unless it went to the quarantine.
class CScanCopy
{
public:
    explicit CScanCopy(CString path) : m_path(std::move(path)) {}
    ~CScanCopy()
    {
        if (!m_path.IsEmpty())
            QFile::remove(m_path.q());
    }
    CScanCopy(const CScanCopy&) = delete;
    CScanCopy& operator=(const CScanCopy&) = delete;
    const CString& Path() const { return m_path; }
    void Release() { m_path.Empty(); }

private:
    CString m_path;
};

// The finding of ClamAV's verdict on one file.
void AddClamAvVerdict(bool ran, const ClamAvScanResult& clamAv, const CString& clamAvError, AttachmentScanResult& out)
{
    if (ran && clamAv.infected) {
        out.dangerous = 1;
        out.malware = 1;
        out.AddFinding(CString(L"ClamAV detected ") + clamAv.threatName + L".");
    } else if (!clamAvError.IsEmpty()) {
        out.AddFinding(CString(L"ClamAV could not complete its scan: ") + OneLine(clamAvError));
    }
}

} // namespace

void AttachmentScanResult::AddFinding(const CString& sentence)
{
    if (!findings.IsEmpty())
        findings += L"\n";
    findings += CString(L"- ") + sentence;
}

CString GetSecurityFolder(const CString& subfolder)
{
    const CString security = AppendPathComponent(
        AppendPathComponent(GetLocalAppDataBase(), CString(L"TavmoraOrganizer")), CString(L"Security"));
    EnsurePrivateFolder(security.q());
    const CString folder = AppendPathComponent(security, subfolder);
    EnsurePrivateFolder(folder.q());
    return folder;
}

CString GetFileExtension(const CString& fileName)
{
    CString name = fileName;
    name.Trim();
    const int slash = std::max(name.ReverseFind(L'\\'), name.ReverseFind(L'/'));
    if (slash >= 0)
        name = name.Mid(slash + 1);
    const int dot = name.ReverseFind(L'.');
    if (dot < 0)
        return CString(L"");
    CString extension = name.Mid(dot);
    extension.MakeLower();
    return extension;
}

bool IsDangerousExtension(const CString& extension)
{
    return std::any_of(std::begin(kDangerousExtensions), std::end(kDangerousExtensions),
                       [&](const wchar_t* item) { return extension == item; });
}

CString SniffFileSignature(const QByteArray& data)
{
    if (StartsWith(data, "MZ"))
        return CString(L"executable");
    if (StartsWith(data, "%PDF-"))
        return CString(L"pdf");
    if (StartsWith(data, std::string_view("PK\x03\x04", 4)))
        return CString(L"zip");
    if (StartsWith(data, std::string_view("Rar!\x1A\x07\x00", 7)))
        return CString(L"rar");
    if (StartsWith(data, std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8)))
        return CString(L"ole");
    if (StartsWith(data, std::string_view("\x89PNG\r\n\x1A\n", 8)))
        return CString(L"png");
    if (StartsWith(data, std::string_view("\xFF\xD8\xFF", 3)))
        return CString(L"jpeg");
    if (StartsWith(data, "GIF87a") || StartsWith(data, "GIF89a"))
        return CString(L"gif");
    if (data.size() >= 12 && StartsWith(data, "RIFF") && data.mid(8, 4) == "WEBP")
        return CString(L"webp");
    if (StartsWith(data, std::string_view("\x7F"
                                          "ELF",
                                          4)))
        return CString(L"elf");
    if (StartsWith(data, "#!"))
        return CString(L"script");
    return CString(L"");
}

void InspectZipEntries(const QByteArray& data, AttachmentScanResult& result)
{
    const auto flag = [&](const CString& sentence) {
        result.dangerous = 1;
        result.AddFinding(sentence);
    };
    // A directory libzip cannot read may still unpack in another tool; what
    // cannot be inspected is not let through.
    const CString unreadable(
        L"The archive is damaged or its directory cannot be read, so its contents cannot be inspected.");

    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source =
        zip_source_buffer_create(data.constData(), static_cast<zip_uint64_t>(data.size()), 0, &error);
    zip_t* archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
    zip_error_fini(&error);
    if (!archive) {
        if (source)
            zip_source_free(source);
        flag(unreadable);
        return;
    }

    // The central directory lists every entry with its real sizes, also those
    // written as a stream (sizes after the data) or behind a folder entry.
    const zip_int64_t entries = zip_get_num_entries(archive, 0);
    zip_uint64_t counted = 0;
    zip_uint64_t totalUncompressed = 0;
    for (zip_int64_t index = 0; index < entries; ++index) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &stat) != 0) {
            flag(unreadable);
            break;
        }
        CString name = (stat.valid & ZIP_STAT_NAME) && stat.name ? CString(stat.name) : CString(L"");
        name.MakeLower();
        ++counted;
        const zip_uint64_t size = (stat.valid & ZIP_STAT_SIZE) ? stat.size : 0;
        const zip_uint64_t compressed = (stat.valid & ZIP_STAT_COMP_SIZE) ? stat.comp_size : 0;

        if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE)
            flag(CString(L"The archive is encrypted or password protected and cannot be fully inspected."));
        if (compressed != 0 && size / compressed > kMaxZipRatio)
            flag(CString(L"The archive has a potentially dangerous compression ratio."));
        if (name.Find(CString(L"vbaproject.bin")) >= 0 || name.Find(CString(L"/embeddings/")) >= 0
            || name.Find(CString(L"/externallinks/")) >= 0)
            flag(CString(L"The Office document contains macros, embedded objects, or external links."));
        const CString extension = GetFileExtension(name);
        if (extension == L".zip" || extension == L".rar" || extension == L".7z" || extension == L".iso")
            flag(CString(
                L"The archive contains another archive and was quarantined to prevent recursive extraction attacks."));
        if (IsDangerousExtension(extension))
            flag(CString(L"The archive contains an executable or script: ") + name);

        totalUncompressed += size;
        if (counted > kMaxZipEntries || totalUncompressed > kMaxZipUncompressedBytes) {
            flag(CString(L"The archive exceeds safe extraction limits."));
            break;
        }
    }
    zip_discard(archive);
}

void RunStaticAttachmentChecks(const ImapMailAttachment& attachment, AttachmentScanResult& result)
{
    const auto flag = [&](const wchar_t* sentence) {
        result.dangerous = 1;
        result.AddFinding(CString(sentence));
    };
    const QByteArray& data = attachment.data;
    const CString signature = SniffFileSignature(data);
    const CString extension = GetFileExtension(attachment.fileName);
    CString lowerName = attachment.fileName;
    lowerName.MakeLower();

    if (data.size() > kMaxAttachmentBytes)
        flag(L"The attachment exceeds the 100 MB safety limit.");

    const QString& name = attachment.fileName.q();
    if (std::any_of(std::begin(kBidirectionalControls), std::end(kBidirectionalControls),
                    [&](char16_t c) { return name.contains(QChar(c)); }))
        flag(L"The filename contains bidirectional Unicode characters that can disguise its extension.");

    if (IsDangerousExtension(extension) || IsProgramSignature(signature))
        flag(L"The attachment is an executable, script, shortcut, or installer.");

    if (std::any_of(std::begin(kDisguisingExtensions), std::end(kDisguisingExtensions),
                    [&](const wchar_t* item) { return lowerName.Find(CString(item)) >= 0; }))
        flag(L"The filename uses multiple extensions to conceal an executable type.");

    const bool windowsProgramMismatch =
        signature == L"executable" && extension != L".exe" && extension != L".com" && extension != L".scr";
    // A program or script of this system needs no extension; one that wears
    // a harmless one is in disguise.
    const bool programMismatch =
        (signature == L"elf" || signature == L"script") && !extension.IsEmpty() && !IsDangerousExtension(extension);
    if (windowsProgramMismatch || programMismatch)
        flag(L"The file contents do not match the visible filename extension.");

    CString contentType = attachment.contentType;
    contentType.MakeLower();
    if (contentType.q().startsWith(QLatin1String("image/"))) {
        if (signature != L"png" && signature != L"jpeg" && signature != L"gif" && signature != L"webp")
            flag(L"The declared MIME type does not match the file signature.");
    } else if (contentType.Find(CString(L"pdf")) >= 0 && signature != L"pdf") {
        flag(L"The declared MIME type does not match the file signature.");
    }

    if (signature == L"zip") {
        InspectZipEntries(data, result);
        if (ContainsAnyNoCase(data, {"vbaproject.bin", "/embeddings/", "/externallinks/"}))
            flag(L"The Office package contains macros, embedded objects, or external links.");
    }
    if (signature == L"rar")
        flag(L"RAR archives are quarantined because encryption and expansion limits cannot be verified safely.");
    if (signature == L"ole")
        flag(L"Legacy Office compound document detected; it may contain active macros.");
    if (signature == L"pdf" && ContainsAnyNoCase(data, {"/javascript", "/launch", "/embeddedfile", "/openaction"}))
        flag(L"The PDF contains JavaScript, launch actions, embedded files, or automatic actions.");
}

void ScanAttachmentWithAmsi(const ImapMailAttachment& attachment, AttachmentScanResult& result)
{
    ScanAttachmentWithAmsi(attachment, result, SystemAntimalwareProvider());
}

void ScanAttachmentWithAmsi(const ImapMailAttachment& attachment, AttachmentScanResult& result,
                            IAntimalwareProvider& provider)
{
    std::unique_ptr<IAntimalwareSession> session = provider.OpenSession(CString(L"TavmoraOrganizer"));
    if (!session)
        return;
    result.amsiScanned = 1;
    int verdict = 0;
    if (session->ScanBuffer(attachment.data, attachment.fileName, verdict) && verdict >= kAntimalwareResultDetected) {
        result.dangerous = 1;
        result.malware = 1;
        result.AddFinding(CString(L"Windows antimalware detected the attachment as malicious."));
    }
}

CString WriteScanTempFile(const QByteArray& data, CString& error)
{
    error.Empty();
    QString folder;
    if (!PrivateSecurityFolder(L"ScanTemp", folder, error))
        return CString(L"");
    const QString baseName =
        QStringLiteral("attachment-%1-%2-%3").arg(CurrentProcessId()).arg(CurrentThreadId()).arg(EngineTickCount());
    QString path;
    if (!WriteNewPrivateFile(folder, baseName, QStringLiteral(".scan"), data, path, error))
        return CString(L"");
    return CString(path);
}

bool MoveToQuarantine(const CString& scanCopy, CString& quarantinePath, CString& error)
{
    quarantinePath.Empty();
    error.Empty();
    QString folder;
    if (!PrivateSecurityFolder(L"Quarantine", folder, error))
        return false;
    // The file waits under a temporary name until the row that names it is
    // stored (CompleteQuarantineFile); both names must be free.
    const QString stem = QStringLiteral("quarantine-%1-%2").arg(CurrentProcessId()).arg(EngineTickCount());
    QString baseName = stem;
    for (int attempt = 1; attempt < 1000; ++attempt) {
        const QString finalPath = folder + QLatin1Char('/') + baseName + QStringLiteral(".bin");
        if (!QFileInfo::exists(finalPath) && !QFileInfo::exists(GetPendingQuarantinePath(CString(finalPath)).q()))
            break;
        baseName = stem + QLatin1Char('-') + QString::number(attempt);
    }
    QString path;
    if (!MoveToNewPrivateFile(scanCopy.q(), folder, baseName, QStringLiteral(".bin.part"), path, error))
        return false;
    path.chop(static_cast<qsizetype>(std::strlen(".part")));
    quarantinePath = CString(path);
    return true;
}

bool ScanAttachment(const ImapMailAttachment& attachment, AttachmentScanResult& out, CString& error, bool quarantine)
{
    return ScanAttachmentUsing(attachment, out, error, quarantine, SystemAntimalwareProvider());
}

AttachmentEngines FindAttachmentEngines(const SecurityEngineLocations& engines)
{
    AttachmentEngines found;
    found.yara = !FindYaraEngine(engines).IsEmpty() && !GetYaraRulesFile().IsEmpty();
    found.clamAv =
        QFileInfo::exists(GetClamdSocketPath(engines).q()) || !FindClamAvTool(CString(L"clamscan"), engines).IsEmpty();
    return found;
}

bool ScanAttachmentUsing(const ImapMailAttachment& attachment, AttachmentScanResult& out, CString& error,
                         bool quarantine, IAntimalwareProvider& antimalware, const SecurityEngineLocations& engines,
                         bool clamAvLater, const AttachmentEngines* present)
{
    out = AttachmentScanResult{};
    error.Empty();
    RunStaticAttachmentChecks(attachment, out);
    ScanAttachmentWithAmsi(attachment, out, antimalware);

    const AttachmentEngines found = present ? *present : FindAttachmentEngines(engines);
    // A copy on disk only for an engine that reads one: with none there it
    // would be written only to be removed again.
    const bool engineReadsFile = found.yara || (!clamAvLater && found.clamAv);
    CScanCopy copy(engineReadsFile ? WriteScanTempFile(attachment.data, error) : CString(L""));
    if (engineReadsFile && copy.Path().IsEmpty())
        return false;

    if (!clamAvLater) {
        ClamAvScanResult clamAv;
        CString clamAvError;
        // Without either, the scan would only find so again.
        const bool ran = found.clamAv && ScanFileWithClamAv(copy.Path(), clamAv, clamAvError, engines);
        if (!found.clamAv)
            clamAvError = ClamAvNotInstalledText();
        AddClamAvVerdict(ran, clamAv, clamAvError, out);
    }

    if (found.yara)
        ScanFileWithYara(copy.Path(), out, engines);
    out.scanned = 1;

    if (out.dangerous && quarantine) {
        CString quarantinePath;
        CString moveError;
        CScanCopy made(copy.Path().IsEmpty() ? WriteScanTempFile(attachment.data, moveError) : CString(L""));
        const CString& source = copy.Path().IsEmpty() ? made.Path() : copy.Path();
        if (!source.IsEmpty() && MoveToQuarantine(source, quarantinePath, moveError)) {
            copy.Release();
            made.Release();
            out.quarantinePath = quarantinePath;
            out.AddFinding(CString(L"The attachment was moved to Tavmora quarantine."));
        }
    }
    return true;
}

void ScanAttachmentsWithClamscan(const std::vector<ImapMailAttachment*>& attachments,
                                 const SecurityEngineLocations& engines)
{
    std::vector<ImapMailAttachment*> scanned;
    std::vector<std::unique_ptr<CScanCopy>> copies;
    std::vector<CString> paths;
    for (ImapMailAttachment* attachment : attachments) {
        if (attachment->securityBlocked || attachment->data.isEmpty())
            continue;
        CString error;
        const CString path = WriteScanTempFile(attachment->data, error);
        if (path.IsEmpty()) {
            // As a scan that could not write its copy: blocked, bytes kept
            // for a later scan.
            attachment->securityBlocked = 1;
            const CString findings = attachment->securityDetails;
            attachment->securityDetails = CString(L"Attachment security scan could not complete: ") + error;
            if (!findings.IsEmpty())
                attachment->securityDetails += CString(L"\n") + findings;
            continue;
        }
        scanned.push_back(attachment);
        copies.push_back(std::make_unique<CScanCopy>(path));
        paths.push_back(path);
    }
    if (paths.empty())
        return;
    std::vector<ClamAvScanResult> results;
    std::vector<CString> errors;
    CString runError;
    ScanFilesWithClamscan(paths, results, errors, runError, engines);
    for (std::size_t i = 0; i < scanned.size(); ++i) {
        ImapMailAttachment& attachment = *scanned[i];
        AttachmentScanResult verdict;
        verdict.findings = attachment.securityDetails;
        AddClamAvVerdict(errors[i].IsEmpty(), results[i], errors[i], verdict);
        if (verdict.dangerous) {
            CString quarantinePath;
            CString moveError;
            if (MoveToQuarantine(copies[i]->Path(), quarantinePath, moveError)) {
                copies[i]->Release();
                attachment.quarantinePath = quarantinePath;
                verdict.AddFinding(CString(L"The attachment was moved to Tavmora quarantine."));
            }
            attachment.securityBlocked = 1;
            attachment.data.clear();
        }
        attachment.securityDetails = verdict.findings;
    }
}

bool CheckAttachmentPolicy(const CString& filePath, const CString& sourceUrl, CString& error)
{
    error.Empty();
    int code = 0;
    if (MarkFileOrigin(filePath, sourceUrl, code))
        return true;
    error.Format(L"The attachment security policy rejected this file (0x%08lX).", static_cast<unsigned long>(code));
    return false;
}
