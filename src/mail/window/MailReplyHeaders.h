#pragma once

#include "mail/backend/MailConnection.h"
#include "mail/backend/MailServices.h"
#include "mail/window/MailReply.h"
#include "platform/CString.h"

#include <QtCore/QByteArray>

// The Cc and Reply-To of a received message, which a reply needs and the
// header list of a folder does not carry. They are read from the server's
// header the first time the message is answered and kept beside its cached
// row, so the next reply, online or not, finds them there.

struct MailReplyHeaders
{
    CString cc;      // decoded, as the header lists them
    CString replyTo; // empty when the message names none

    friend bool operator==(const MailReplyHeaders&, const MailReplyHeaders&) = default;
};

// The two fields of a raw header block (or a whole message), decoded.
MailReplyHeaders ParseReplyHeaders(const QByteArray& rawHeader);

// The stored fields; found is 0 when the message's row has none yet (it was
// never answered) or there is no such row.
bool LoadCachedReplyHeaders(int accountId, const CString& folderPath, const CString& uid, MailReplyHeaders& out,
                            int* found, CString& error);
// Stores them on the message's row (an empty field is stored as known and
// empty); false when the row is missing.
bool StoreCachedReplyHeaders(int accountId, const CString& folderPath, const CString& uid,
                             const MailReplyHeaders& headers, CString& error);

// The thread headers of a cached message (Message-ID, In-Reply-To,
// References, as the cache keeps them); empty when the row has none.
struct MailThreadIds
{
    CString messageId;
    CString inReplyTo;
    CString references;
};
bool LoadCachedThreadIds(int accountId, const CString& folderPath, const CString& uid, MailThreadIds& out,
                         CString& error);
// Gives a reply or forward the thread of the message it is made from (a
// quick read of the cache); the source is left as it is when the row names
// no Message-ID.
void LoadReplySourceThread(MailReplySource& source, int accountId, const CString& folderPath, const CString& uid);

// Reads the message's header from the server; false with the log filled.
bool ImapFetchReplyHeaders(const ImapConnectionSettings& settings, const CString& password, const CString& folder,
                           const CString& uid, MailReplyHeaders& out, CString& log,
                           const MailServices& services = DefaultMailServices());

// The cached fields, else (online, for an IMAP account) the server's, which
// are then stored. False when neither could be had: the reply then goes to
// the sender and the To of the list row. Blocks on the network: call it on a
// worker.
bool ResolveReplyHeaders(int accountId, const CString& folderPath, const CString& uid, MailReplyHeaders& out,
                         const MailServices& services = DefaultMailServices());
