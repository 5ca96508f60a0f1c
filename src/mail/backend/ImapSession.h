#pragma once

#include "mail/backend/MailConnection.h"
#include "mail/backend/MailServices.h"
#include "platform/CString.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <vector>

class CImapClient;

// One entry of a folder list.
struct ImapMailFolder
{
    CString name;          // the server's folder name (decoded from modified UTF-7)
    CString separator;     // one character, empty when unknown
    int notSelectable = 0; // 1 when the server flags the folder \Noselect
    CString specialUse;    // "\Junk", "\Sent"... when the server says so, else empty

    friend bool operator==(const ImapMailFolder&, const ImapMailFolder&) = default;
};
void PrintTo(const ImapMailFolder& folder, std::ostream* os);

// A long-lived signed-in connection, one per pool key.
struct PooledImapSession
{
    std::mutex mutex;                  // serialises every use of the session (taken after the operation lock)
    std::unique_ptr<CImapClient> imap; // absent when no connection is held
    CString selectedFolder;            // empty when none is known
    std::uint32_t selectedUidValidity = 0;
    std::uint64_t lastUseTick = 0; // 0 when never used

    ~PooledImapSession();
};

// A client of the program's services (DefaultMailServices).
std::unique_ptr<CImapClient> CreateImapClient();

// Every operation below that reaches a server or a provider takes the
// services it uses as its last argument; the program's are the default.

std::shared_ptr<PooledImapSession> GetPooledImapSession(const ImapConnectionSettings& settings);
CString MakeImapSessionKey(const ImapConnectionSettings& settings);
// Called with the session's mutex held: a signed-in connection afterwards.
bool EnsureImapSession(PooledImapSession& session, const ImapConnectionSettings& settings, const CString& password,
                       CString& log, const MailServices& services = DefaultMailServices());
// Says LOGOUT and drops the connection (the session's mutex held).
void ClosePooledImapSession(PooledImapSession& session);
// Logs out every pooled session not in use; the program calls it when it
// shuts down.
void CloseAllImapSessions();
// Selects the folder unless the session has it selected already.
bool SelectPooledImapFolder(PooledImapSession& session, const CString& folder, CString& log);

// Whether a connection may go on to log in; it may wait. False: it says
// LOGOUT without having tried the password.
using ImapMayLogIn = std::function<bool()>;

// With mayLogIn given, the connection and TLS handshake are done before it is
// asked, the login only after it said yes.
bool ImapConnectAndLogin(CImapClient& imap, const ImapConnectionSettings& settings, const CString& password,
                         CString& log, const MailServices& services = DefaultMailServices(),
                         const ImapMayLogIn& mayLogIn = {});
CString GetMailAccessToken(bool useOAuth, const CString& clientId, const CString& clientSecret,
                           const CString& storedSecret, CString& log,
                           const MailServices& services = DefaultMailServices());
bool ImapSelectFolder(CImapClient& imap, const CString& folder, CString& log);
bool ImapUidExists(CImapClient& imap, std::uint32_t uid, CString& log);
// The leading decimal digits of the trimmed text; 0 when it does not start
// with a number or does not fit an IMAP UID (unsigned 32-bit).
std::uint32_t ParseImapUid(const CString& text);
CString GetImapCapabilities(CImapClient& imap);
void RenewImapFolderCache(const ImapConnectionSettings& settings);
void InvalidateImapFolderCache(const ImapConnectionSettings& settings);

bool ImapListFolders(const ImapConnectionSettings& settings, const CString& password, std::vector<ImapMailFolder>& out,
                     CString& log, const MailServices& services = DefaultMailServices());
bool ImapCreateFolder(const ImapConnectionSettings& settings, const CString& password, const CString& folderName,
                      CString& log, const MailServices& services = DefaultMailServices());
bool ImapDeleteFolder(const ImapConnectionSettings& settings, const CString& password, const CString& folder,
                      CString& log, const MailServices& services = DefaultMailServices());
bool ImapRenameFolder(const ImapConnectionSettings& settings, const CString& password, const CString& oldName,
                      const CString& newName, CString& log, const MailServices& services = DefaultMailServices());
bool ImapFindOrCreateFolder(const ImapConnectionSettings& settings, const CString& password, const CString& folderName,
                            CString& serverFolderName, CString& error,
                            const MailServices& services = DefaultMailServices());
bool ImapFindOrCreateSpamFolder(const ImapConnectionSettings& settings, const CString& password,
                                CString& serverFolderName, CString& log,
                                const MailServices& services = DefaultMailServices());
CString ResolveNewFolderName(const ImapConnectionSettings& settings, const CString& name,
                             const std::vector<ImapMailFolder>& folders);

// Merges one folder into a list (same name ignoring case: one entry).
void MergeImapFolder(std::vector<ImapMailFolder>& list, const ImapMailFolder& folder);
// The spam folder of a list: the \Junk folder, else the first selectable
// folder whose last name segment is "Spam" or "Junk"; -1 when none.
int FindImapSpamFolder(const std::vector<ImapMailFolder>& folders);
