#include "mail/backend/ImapSession.h"

#include "mail/backend/ImapOperation.h"
#include "mail/backend/MailOAuth.h"
#include "mail/backend/MailOAuthSettings.h"
#include "platform/AsciiDigits.h"
#include "platform/imap/ImapClient.h"

#include <map>

namespace {

// Public values of the providers this layer treats specially.
const char kGmailDomain[] = "gmail.com";
// A hosting provider whose servers keep every folder below INBOX.
const char kInboxNamespaceHostFragment[] = "secureserver.net";
const std::uint64_t kFolderCacheLifetimeMs = 600000;
const std::uint64_t kSessionIdleCheckMs = 60000;

struct FolderCacheEntry
{
    std::vector<ImapMailFolder> folders;
    std::uint64_t expiryTick = 0;
};

std::mutex g_poolMutex; // guards g_pool
std::map<QString, std::shared_ptr<PooledImapSession>> g_pool;
std::mutex g_folderCacheMutex; // guards g_folderCache
std::map<QString, FolderCacheEntry> g_folderCache;

bool LooksLikeAccessToken(const CString& token, bool google)
{
    return google ? LooksLikeGoogleAccessToken(token) : LooksLikeMicrosoftAccessToken(token);
}

void StoreFolderCache(const ImapConnectionSettings& settings, const std::vector<ImapMailFolder>& folders)
{
    std::lock_guard<std::mutex> lock(g_folderCacheMutex);
    FolderCacheEntry& entry = g_folderCache[MakeImapSessionKey(settings).q()];
    entry.folders = folders;
    entry.expiryTick = GetProtocolTickCount() + kFolderCacheLifetimeMs;
}

bool IsTopLevelName(const CString& name)
{
    return !name.IsEmpty() && name.Find('/') < 0 && name.Find('.') < 0 && name.CompareNoCase("INBOX") != 0;
}

void CollectFolders(const std::vector<ImapListEntry>& entries, std::vector<ImapMailFolder>& out)
{
    for (const ImapListEntry& entry : entries) {
        ImapMailFolder folder;
        folder.name = entry.name;
        folder.separator = entry.separator;
        folder.notSelectable = entry.noSelect ? 1 : 0;
        folder.specialUse = QString::fromLatin1(entry.specialUse);
        MergeImapFolder(out, folder);
    }
}

} // namespace

void PrintTo(const ImapMailFolder& folder, std::ostream* os)
{
    *os << "{" << folder.name.ToStdString() << ", separator \"" << folder.separator.ToStdString() << "\""
        << (folder.notSelectable ? ", not selectable" : "")
        << (folder.specialUse.IsEmpty() ? "" : ", " + folder.specialUse.ToStdString()) << "}";
}

PooledImapSession::~PooledImapSession() = default;

std::unique_ptr<CImapClient> CreateImapClient()
{
    return DefaultMailServices().CreateImapClient();
}

CString MakeImapSessionKey(const ImapConnectionSettings& settings)
{
    CString key = CString::Formatted("%s|%u|%s|%d|%d", settings.host, settings.port, settings.userName,
                                     settings.useSsl ? 1 : 0, settings.useStartTls ? 1 : 0);
    key.MakeLower();
    return key;
}

std::shared_ptr<PooledImapSession> GetPooledImapSession(const ImapConnectionSettings& settings)
{
    const CString key = MakeImapSessionKey(settings);
    std::lock_guard<std::mutex> lock(g_poolMutex);
    std::shared_ptr<PooledImapSession>& session = g_pool[key.q()];
    if (!session)
        session = std::make_shared<PooledImapSession>();
    return session;
}

void ClosePooledImapSession(PooledImapSession& session)
{
    if (session.imap && session.imap->IsConnected())
        session.imap->Logout();
    session.imap.reset();
    session.selectedFolder.Empty();
    session.selectedUidValidity = 0;
}

void CloseAllImapSessions()
{
    std::vector<std::shared_ptr<PooledImapSession>> sessions;
    {
        std::lock_guard<std::mutex> lock(g_poolMutex);
        for (const auto& entry : g_pool)
            sessions.push_back(entry.second);
    }
    // A session in use belongs to an operation still running on a worker;
    // waiting for it could hold the shut-down for a whole read time-out, and
    // its connection ends with the process anyway.
    for (const auto& session : sessions) {
        std::unique_lock<std::mutex> lock(session->mutex, std::try_to_lock);
        if (lock.owns_lock())
            ClosePooledImapSession(*session);
    }
}

bool EnsureImapSession(PooledImapSession& session, const ImapConnectionSettings& settings, const CString& password,
                       CString& log, const MailServices& services)
{
    const std::uint64_t now = GetProtocolTickCount();
    const bool recent = session.lastUseTick != 0 && now - session.lastUseTick < kSessionIdleCheckMs;
    if (session.imap && session.imap->IsAuthenticated() && (recent || session.imap->Noop())) {
        session.lastUseTick = now;
        return true;
    }
    ClosePooledImapSession(session);
    session.imap = services.CreateImapClient();
    if (!ImapConnectAndLogin(*session.imap, settings, password, log, services)) {
        session.imap.reset();
        return false;
    }
    session.lastUseTick = GetProtocolTickCount();
    return true;
}

bool SelectPooledImapFolder(PooledImapSession& session, const CString& folder, CString& log)
{
    const CString wanted = folder.IsEmpty() ? CString("INBOX") : folder;
    if (!session.selectedFolder.IsEmpty() && session.selectedFolder.CompareNoCase(wanted) == 0)
        return true;
    ImapSelectReply reply;
    if (!session.imap->Select(wanted, &reply)) {
        session.selectedFolder.Empty();
        AppendKitError(log, CString::Formatted("Could not select IMAP folder %s", wanted), session.imap->LastError());
        return false;
    }
    session.selectedFolder = wanted;
    session.selectedUidValidity = reply.uidValidity;
    return true;
}

bool ImapConnectAndLogin(CImapClient& imap, const ImapConnectionSettings& settings, const CString& password,
                         CString& log, const MailServices& services, const ImapMayLogIn& mayLogIn)
{
    CString userName = settings.userName;
    userName.Trim();
    if (userName.IsEmpty()) {
        AppendProtocolLog(log, "IMAP login was not attempted because the account user name is empty. Open Mail "
                               "Accounts and save the full e-mail address as the user name.");
        return false;
    }
    if (!settings.useOAuth && password.IsEmpty()) {
        AppendProtocolLog(log, "IMAP login was not attempted because the saved password is empty or could not be "
                               "decrypted with this user's key file. Open Mail Accounts, re-enter the password, and "
                               "save the account on this "
                               "computer.");
        return false;
    }
    ImapClientOptions options;
    options.host = settings.host;
    options.port = settings.port;
    options.implicitTls = settings.useSsl;
    options.startTls = settings.useStartTls;
    options.connectTimeoutSeconds = settings.connectTimeoutSeconds;
    options.readTimeoutSeconds = settings.readTimeoutSeconds;
    options.commandTimeoutSeconds = settings.commandTimeoutSeconds;
    AppendProtocolLog(log, CString::Formatted("Connecting to IMAP %s:%u.", settings.host, settings.port));
    if (!imap.Connect(options)) {
        AppendKitError(log, "IMAP connect failed", imap.LastError());
        return false;
    }
    if (mayLogIn && !mayLogIn()) {
        AppendProtocolLog(log, "IMAP login was not attempted: the operation it was for ended first.");
        imap.Logout();
        return false;
    }
    const CString secret = GetMailAccessToken(settings.useOAuth, settings.oauthClientId, settings.oauthClientSecret,
                                              password, log, services);
    if (settings.useOAuth && secret.IsEmpty()) {
        imap.Logout();
        return false;
    }
    const bool ok = settings.useOAuth ? imap.AuthenticateXoauth2(userName, secret) : imap.Login(userName, secret);
    if (ok) {
        AppendProtocolLog(log, "IMAP login succeeded.");
        return true;
    }
    AppendKitError(log, "IMAP login failed", imap.LastError());
    CString host = settings.host;
    if (!settings.useOAuth && host.MakeLower().Find(kGmailDomain) >= 0)
        AppendProtocolLog(log, "Gmail rejected this password. Create a Google App Password for Mail and save that app "
                               "password in Mail Accounts.");
    imap.Logout();
    return false;
}

CString GetMailAccessToken(bool useOAuth, const CString& clientId, const CString& clientSecret,
                           const CString& storedSecret, CString& log, const MailServices& services)
{
    CString value = storedSecret;
    value.Trim();
    if (!useOAuth)
        return value;
    const bool google = clientId.Find(CString(kGoogleClientIdSuffix)) >= 0;
    if (LooksLikeAccessToken(value, google))
        return value;
    CString accessToken;
    CString error;
    if (services.RefreshAccessToken(google, clientId, clientSecret, value, accessToken, error)
        && !accessToken.IsEmpty()) {
        AppendProtocolLog(log,
                          google ? "Google OAuth access token refreshed." : "Microsoft OAuth access token refreshed.");
        return accessToken;
    }
    if (google) {
        AppendProtocolLog(log, CString::Formatted("Google OAuth refresh failed: %s", error));
        AppendProtocolLog(log,
                          "Gmail OAuth needs a fresh token. Open Mail Accounts, edit the Gmail account and sign in "
                          "with Google again.");
    } else {
        AppendProtocolLog(log, CString::Formatted("Microsoft OAuth refresh failed: %s", error));
        AppendProtocolLog(log, "OAuth needs to be re-authorized for this account.");
    }
    return CString("");
}

bool ImapSelectFolder(CImapClient& imap, const CString& folder, CString& log)
{
    const CString wanted = folder.IsEmpty() ? CString("INBOX") : folder;
    if (imap.Select(wanted))
        return true;
    AppendKitError(log, CString::Formatted("Could not select IMAP folder %s", wanted), imap.LastError());
    return false;
}

bool ImapUidExists(CImapClient& imap, std::uint32_t uid, CString& log)
{
    std::vector<std::uint32_t> found;
    if (!imap.UidSearch("UID " + QByteArray::number(uid) + ':' + QByteArray::number(uid), found)) {
        AppendKitError(log, "IMAP UID existence search failed", imap.LastError());
        return false;
    }
    return std::find(found.begin(), found.end(), uid) != found.end();
}

std::uint32_t ParseImapUid(const CString& text)
{
    CString t = text;
    t.Trim();
    const int start = t.GetLength() > 0 && t[0] == '+' ? 1 : 0;
    int end = start;
    while (end < t.GetLength() && t[end] >= '0' && t[end] <= '9')
        ++end;
    std::uint32_t value = 0;
    if (end == start || !ParseUInt32(t.Mid(start, end - start).ToUtf8(), value))
        return 0;
    return value;
}

CString GetImapCapabilities(CImapClient& imap)
{
    if (!imap.Capability())
        return CString("");
    return CString::FromUtf8(imap.CapabilityText());
}

void RenewImapFolderCache(const ImapConnectionSettings& settings)
{
    std::lock_guard<std::mutex> lock(g_folderCacheMutex);
    g_folderCache[MakeImapSessionKey(settings).q()].expiryTick = GetProtocolTickCount() + kFolderCacheLifetimeMs;
}

void InvalidateImapFolderCache(const ImapConnectionSettings& settings)
{
    std::lock_guard<std::mutex> lock(g_folderCacheMutex);
    g_folderCache.erase(MakeImapSessionKey(settings).q());
}

void MergeImapFolder(std::vector<ImapMailFolder>& list, const ImapMailFolder& folder)
{
    CString name = folder.name;
    name.Trim();
    if (name.IsEmpty())
        return;
    for (ImapMailFolder& existing : list) {
        if (existing.name.CompareNoCase(name) != 0)
            continue;
        if (existing.separator.IsEmpty() && !folder.separator.IsEmpty())
            existing.separator = folder.separator;
        if (existing.specialUse.IsEmpty())
            existing.specialUse = folder.specialUse;
        existing.notSelectable = existing.notSelectable == 1 && folder.notSelectable == 1 ? 1 : 0;
        return;
    }
    ImapMailFolder added = folder;
    added.name = name;
    list.push_back(added);
}

bool ImapListFolders(const ImapConnectionSettings& settings, const CString& password, std::vector<ImapMailFolder>& out,
                     CString& log, const MailServices& services)
{
    out.clear();
    log.Empty();
    {
        std::lock_guard<std::mutex> lock(g_folderCacheMutex);
        const auto it = g_folderCache.find(MakeImapSessionKey(settings).q());
        if (it != g_folderCache.end() && it->second.expiryTick >= GetProtocolTickCount()
            && !it->second.folders.empty()) {
            out = it->second.folders;
            AppendProtocolLog(log, "IMAP folder list loaded from the account cache.");
            return true;
        }
    }
    CImapOperation operation(settings, log, services, CImapOperation::Connection::Own, "IMAP folder discovery");
    if (!operation.SignIn(password))
        return false;
    std::vector<ImapListEntry> entries;
    if (!operation.Imap().List("", "*", entries)) {
        AppendKitError(log, "IMAP folder list failed", operation.Imap().LastError());
        return false;
    }
    CollectFolders(entries, out);
    AppendProtocolLog(log, CString::Formatted("IMAP folder list returned %d folder(s).", static_cast<int>(out.size())));
    StoreFolderCache(settings, out);
    return true;
}

CString ResolveNewFolderName(const ImapConnectionSettings& settings, const CString& name,
                             const std::vector<ImapMailFolder>& folders)
{
    CString wanted = name;
    wanted.Trim();
    if (!IsTopLevelName(wanted))
        return wanted;
    CString separator;
    CString host = settings.host;
    bool underInbox = host.MakeLower().Find(kInboxNamespaceHostFragment) >= 0;
    for (const ImapMailFolder& folder : folders) {
        if (folder.name.CompareNoCase(wanted) == 0)
            return folder.name;
        if (folder.separator.IsEmpty())
            continue;
        if (folder.name.CompareNoCase("INBOX") == 0) {
            if (separator.IsEmpty())
                separator = folder.separator;
        } else if (folder.name.Left(5 + folder.separator.GetLength()).CompareNoCase("INBOX" + folder.separator) == 0) {
            if (separator.IsEmpty())
                separator = folder.separator;
            underInbox = true;
        }
    }
    if (underInbox)
        return "INBOX" + (separator.IsEmpty() ? CString(".") : separator) + wanted;
    return wanted;
}

namespace {

// Runs one folder command on a connection of its own under the operation
// lock; success drops the cached folder list.
bool RunFolderCommand(const ImapConnectionSettings& settings, const CString& password, const char* failureCaption,
                      CString& log, const MailServices& services, const std::function<bool(CImapClient&)>& command)
{
    CImapOperation operation(settings, log, services, CImapOperation::Connection::Own);
    if (!operation.SignIn(password))
        return false;
    if (!command(operation.Imap())) {
        AppendKitError(log, failureCaption, operation.Imap().LastError());
        return false;
    }
    operation.Logout();
    InvalidateImapFolderCache(settings);
    return true;
}

} // namespace

bool ImapCreateFolder(const ImapConnectionSettings& settings, const CString& password, const CString& folderName,
                      CString& log, const MailServices& services)
{
    return RunFolderCommand(settings, password, "IMAP create folder failed", log, services, [&](CImapClient& imap) {
        CString name = folderName;
        name.Trim();
        std::vector<ImapListEntry> entries;
        if (IsTopLevelName(name) && imap.List("", "*", entries)) {
            std::vector<ImapMailFolder> folders;
            CollectFolders(entries, folders);
            name = ResolveNewFolderName(settings, name, folders);
        }
        return imap.Create(name);
    });
}

bool ImapDeleteFolder(const ImapConnectionSettings& settings, const CString& password, const CString& folder,
                      CString& log, const MailServices& services)
{
    return RunFolderCommand(settings, password, "IMAP delete folder failed", log, services,
                            [&](CImapClient& imap) { return imap.Delete(folder); });
}

bool ImapRenameFolder(const ImapConnectionSettings& settings, const CString& password, const CString& oldName,
                      const CString& newName, CString& log, const MailServices& services)
{
    return RunFolderCommand(settings, password, "IMAP rename folder failed", log, services,
                            [&](CImapClient& imap) { return imap.Rename(oldName, newName); });
}

bool ImapFindOrCreateFolder(const ImapConnectionSettings& settings, const CString& password, const CString& folderName,
                            CString& serverFolderName, CString& error, const MailServices& services)
{
    serverFolderName.Empty();
    CString wanted = folderName;
    wanted.Trim();
    if (wanted.IsEmpty()) {
        error = "An IMAP folder name is required.";
        return false;
    }
    std::vector<ImapMailFolder> folders;
    if (!ImapListFolders(settings, password, folders, error, services))
        return false;
    const auto findSelectable = [&folders](const CString& name) -> const ImapMailFolder* {
        for (const ImapMailFolder& f : folders)
            if (!f.notSelectable && f.name.CompareNoCase(name) == 0)
                return &f;
        return nullptr;
    };
    if (const ImapMailFolder* hit = findSelectable(wanted)) {
        serverFolderName = hit->name;
        return true;
    }
    const CString resolved = ResolveNewFolderName(settings, wanted, folders);
    if (const ImapMailFolder* hit = findSelectable(resolved)) {
        serverFolderName = hit->name;
        return true;
    }
    error.Empty();
    if (!ImapCreateFolder(settings, password, resolved, error, services))
        return false;
    serverFolderName = resolved;
    return true;
}

int FindImapSpamFolder(const std::vector<ImapMailFolder>& folders)
{
    for (std::size_t i = 0; i < folders.size(); ++i)
        if (!folders[i].notSelectable && folders[i].specialUse.CompareNoCase("\\Junk") == 0)
            return static_cast<int>(i);
    for (std::size_t i = 0; i < folders.size(); ++i) {
        const ImapMailFolder& f = folders[i];
        if (f.notSelectable)
            continue;
        // Only the last segment counts: "Spam Reports" or "Junkyard" are not the spam folder.
        int cut = -1;
        if (!f.separator.IsEmpty())
            cut = static_cast<int>(f.name.q().lastIndexOf(f.separator.q()));
        else
            cut = std::max(f.name.ReverseFind('/'), f.name.ReverseFind('.'));
        const CString last = cut < 0 ? f.name : f.name.Mid(cut + std::max(1, f.separator.GetLength()));
        if (last.CompareNoCase("spam") == 0 || last.CompareNoCase("junk") == 0)
            return static_cast<int>(i);
    }
    return -1;
}

bool ImapFindOrCreateSpamFolder(const ImapConnectionSettings& settings, const CString& password,
                                CString& serverFolderName, CString& log, const MailServices& services)
{
    serverFolderName.Empty();
    std::vector<ImapMailFolder> folders;
    if (!ImapListFolders(settings, password, folders, log, services))
        return false;
    const int found = FindImapSpamFolder(folders);
    if (found >= 0) {
        serverFolderName = folders[static_cast<std::size_t>(found)].name;
        return true;
    }
    const CString resolved = ResolveNewFolderName(settings, "Spam", folders);
    log.Empty();
    if (!ImapCreateFolder(settings, password, resolved, log, services)) {
        serverFolderName.Empty();
        return false;
    }
    serverFolderName = resolved;
    return true;
}
