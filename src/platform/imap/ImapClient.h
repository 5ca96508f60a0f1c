#pragma once

#include "platform/CString.h"
#include "platform/imap/ImapResponse.h"
#include "platform/imap/ImapTransport.h"

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <vector>

// A blocking IMAP4rev1 client for worker threads: one function per command,
// one record per kind of reply. Folder names are Unicode in the interface
// and modified UTF-7 on the wire. Commands fail with a sentence in
// LastError(); the client never logs or keeps a password or token.

struct ImapClientOptions
{
    CString host;
    std::uint16_t port = 143;
    bool implicitTls = false;
    bool startTls = false;
    int connectTimeoutSeconds = 45; // raised to 5 when lower
    int readTimeoutSeconds = 45;    // raised to 5 when lower
    // Each command ends with an error when this long passes without the
    // server sending anything the command asked for (5..600).
    int commandTimeoutSeconds = 30;
};

// What one command may gather from the server before it ends with an error
// and the connection is closed. Replies the command keeps (folders, search
// results, fetched messages, status replies) count by number and bytes;
// messages handed on as they arrive count by number; data the command did
// not ask for (other UIDs, other tags, unsolicited updates) is dropped at
// once and only its bytes are counted.
inline constexpr qsizetype kMaxImapKeptReplies = 100000;
inline constexpr qsizetype kMaxImapKeptBytes = kMaxImapLiteralBytes + (qsizetype(64) << 20);
inline constexpr qsizetype kMaxImapStreamedReplies = 1000000;
inline constexpr qsizetype kMaxImapUnaskedBytes = kMaxImapLiteralBytes;
// A message still arriving counts as progress while at least this much of
// it comes within each command time-out.
inline constexpr qsizetype kImapMinProgressBytes = qsizetype(64) << 10;

// The tagged completion of a command.
struct ImapStatusReply
{
    QByteArray status; // OK, NO or BAD; empty when no answer came
    QByteArray code;   // response code without brackets
    QByteArray text;

    bool Ok() const { return status == "OK"; }
    QByteArray CodeName() const { return AsResponse().CodeName(); }
    QByteArray CodeArguments() const { return AsResponse().CodeArguments(); }
    ImapResponse AsResponse() const
    {
        ImapResponse r;
        r.kind = ImapResponse::Kind::Tagged;
        r.status = status;
        r.code = code;
        r.text = text;
        return r;
    }
    friend bool operator==(const ImapStatusReply&, const ImapStatusReply&) = default;
};

struct ImapSelectReply
{
    std::uint32_t uidValidity = 0;
    std::uint32_t uidNext = 0;
    std::uint32_t exists = 0;
    bool readOnly = false;

    friend bool operator==(const ImapSelectReply&, const ImapSelectReply&) = default;
};

struct ImapListEntry
{
    QString name;            // decoded from modified UTF-7
    QString separator;       // one character, empty when the server says NIL
    QList<QByteArray> flags; // as sent: \Noselect, \HasChildren, \Junk ...
    bool noSelect = false;   // \Noselect or \NonExistent
    QByteArray specialUse;   // \All \Archive \Drafts \Flagged \Junk \Sent \Trash, empty when none

    friend bool operator==(const ImapListEntry&, const ImapListEntry&) = default;
};

struct ImapFetchedMessage
{
    std::uint32_t sequence = 0;
    std::uint32_t uid = 0;
    QList<QByteArray> flags;
    bool hasSize = false;
    std::uint32_t size = 0; // RFC822.SIZE
    QByteArray header;      // BODY[HEADER] when asked for
    QByteArray content;     // BODY[] when asked for

    bool HasFlag(const char* flag) const;
    friend bool operator==(const ImapFetchedMessage&, const ImapFetchedMessage&) = default;
};

// The COPYUID response code of COPY and MOVE (RFC 4315).
struct ImapCopyUidReply
{
    bool present = false;
    std::uint32_t uidValidity = 0;
    std::vector<std::uint32_t> sourceUids;
    std::vector<std::uint32_t> destinationUids;

    friend bool operator==(const ImapCopyUidReply&, const ImapCopyUidReply&) = default;
};

// The APPENDUID response code of APPEND (RFC 4315).
struct ImapAppendUidReply
{
    bool present = false;
    std::uint32_t uidValidity = 0;
    std::uint32_t uid = 0;

    friend bool operator==(const ImapAppendUidReply&, const ImapAppendUidReply&) = default;
};

// "1:3,7" from a list of UIDs (sorted, runs joined).
QByteArray FormatImapUidSet(std::vector<std::uint32_t> uids);
// Expands a UID set; a range adds at most maxValues values in all, and
// false means the text was not a set (0, reversed or "*" ranges are refused).
bool ParseImapUidSet(const QByteArray& text, std::vector<std::uint32_t>& out, std::size_t maxValues);
// COPYUID <validity> <source set> <destination set>
bool ParseImapCopyUid(const QByteArray& codeArguments, ImapCopyUidReply& out);
// A string argument: an atom when safe, else quoted, else a literal is needed (false).
bool FormatImapQuoted(const QByteArray& value, QByteArray& out);

class CImapClient
{
public:
    CImapClient();
    explicit CImapClient(std::unique_ptr<IImapTransport> transport);
    ~CImapClient();
    CImapClient(const CImapClient&) = delete;
    CImapClient& operator=(const CImapClient&) = delete;

    // Connects, reads the greeting, upgrades with STARTTLS when asked and
    // learns the capabilities.
    bool Connect(const ImapClientOptions& options);
    bool Capability();
    bool Login(const CString& userName, const CString& password);
    bool AuthenticateXoauth2(const CString& userName, const CString& accessToken);
    bool Select(const QString& folder, ImapSelectReply* reply = nullptr);
    bool Examine(const QString& folder, ImapSelectReply* reply = nullptr);
    bool List(const QString& reference, const QString& pattern, std::vector<ImapListEntry>& out);
    bool Create(const QString& folder);
    bool Delete(const QString& folder);
    bool Rename(const QString& from, const QString& to);
    // criteria is sent as written ("ALL", "UID 5:*").
    bool UidSearch(const QByteArray& criteria, std::vector<std::uint32_t>& out);
    // items is sent as written ("(UID FLAGS RFC822.SIZE BODY.PEEK[HEADER])"). The
    // handler, when given, receives each message as it arrives instead of out.
    bool UidFetch(const QByteArray& uidSet, const QByteArray& items, std::vector<ImapFetchedMessage>* out,
                  const std::function<void(ImapFetchedMessage&&)>& handler = {});
    // operation: "+FLAGS.SILENT", "-FLAGS.SILENT", "FLAGS"; flags: "(\\Deleted)".
    bool UidStore(const QByteArray& uidSet, const QByteArray& operation, const QByteArray& flags);
    bool UidCopy(const QByteArray& uidSet, const QString& target, ImapCopyUidReply* reply = nullptr);
    bool UidMove(const QByteArray& uidSet, const QString& target, ImapCopyUidReply* reply = nullptr);
    bool UidExpunge(const QByteArray& uidSet);
    bool Expunge();
    bool Append(const QString& folder, const QByteArray& flags, const QByteArray& message,
                ImapAppendUidReply* reply = nullptr);
    bool Noop();
    // Says goodbye and closes the connection (also when the server does not answer).
    bool Logout();
    void Disconnect();
    // From another thread: the command or sign-in under way fails at once,
    // and so does every later one (the connection is given up).
    void Abandon() { m_transport->Abandon(); }

    bool IsConnected() const;
    bool IsAuthenticated() const { return m_authenticated && IsConnected(); }
    bool HasCapability(const char* name) const;
    const QList<QByteArray>& Capabilities() const { return m_capabilities; }
    QByteArray CapabilityText() const;
    const CString& LastError() const { return m_lastError; }
    const ImapStatusReply& LastReply() const { return m_lastReply; }
    // The untagged status replies of the last command (COPYUID arrives
    // untagged after MOVE); data replies no handler took are not kept.
    const std::vector<ImapResponse>& LastUntagged() const { return m_untagged; }

private:
    struct Segment
    {
        QByteArray text;
        bool literal = false;
    };
    // What a command's handler made of an untagged reply.
    enum class Take {
        Kept,     // held for the caller (a folder, a search result, a message)
        Streamed, // handed on as it arrived
        Unasked,  // data for something the command did not ask for: dropped
        Other,    // not the command's data: status replies are kept, the rest dropped
    };
    using UntaggedHandler = std::function<Take(ImapResponse&)>;
    using ContinuationHandler = std::function<QByteArray(const ImapResponse&)>;
    // The running command: its name for the error sentences, its deadline
    // and what it has gathered so far.
    struct CommandBudget
    {
        const char* name = nullptr; // null while the greeting is awaited
        std::int64_t deadlineMs = 0;
        qsizetype keptReplies = 0;
        qsizetype keptBytes = 0;
        qsizetype streamedReplies = 0;
        qsizetype unaskedBytes = 0;
        qsizetype literalMark = 0;     // the reader's kept literal bytes when last looked at
        qsizetype literalProgress = 0; // literal bytes since the deadline last moved
    };
    bool Run(const char* name, const std::vector<Segment>& segments, const UntaggedHandler& onUntagged = {});
    bool RunSimple(const char* name, const QByteArray& command) { return Run(name, {Segment{command}}); }
    bool Send(const QByteArray& bytes);
    // Reads until the tagged answer of tag; continuations go to the handler.
    bool WaitForTagged(const char* name, const QByteArray& tag, const UntaggedHandler& onUntagged,
                       const ContinuationHandler& onContinuation);
    QByteArray NewTag();
    // Forgets the last command's replies and starts its budget; false when
    // there is no connection.
    bool BeginCommand(const char* name);
    void StartBudget(const char* name);
    // The deadline moves on: the server sent something the command asked for.
    void Credit();
    // One whole response; discarded, when given, says the reader skipped
    // its literals (it is then not parsed), bytes its size on the wire.
    bool ReadResponse(ImapResponse& out, bool* discarded = nullptr, qsizetype* bytes = nullptr);
    // Counts an untagged reply against the budget and keeps it when it is
    // the caller's or a status reply; false (connection closed) past a limit.
    bool TakeUntagged(ImapResponse&& response, qsizetype bytes, bool discarded, const UntaggedHandler& onUntagged);
    // A tagged reply that is not the command's: counted, then dropped.
    bool SkipOtherTag(qsizetype bytes);
    void FailAndDisconnect(const CString& sentence);
    void NoteUntagged(const ImapResponse& response);
    bool SelectOrExamine(const char* command, const QString& folder, ImapSelectReply* reply);
    bool CopyOrMove(const char* command, const QByteArray& uidSet, const QString& target, ImapCopyUidReply* reply);
    Segment Mailbox(const QString& folder) const;
    void Fail(const CString& sentence);

    std::unique_ptr<IImapTransport> m_transport;
    CImapResponseReader m_reader;
    ImapClientOptions m_options;
    QList<QByteArray> m_capabilities;
    bool m_authenticated = false;
    unsigned m_nextTag = 1;
    CString m_lastError;
    ImapStatusReply m_lastReply;
    std::vector<ImapResponse> m_untagged;
    CommandBudget m_budget;
};

void PrintTo(const ImapStatusReply& reply, std::ostream* os);
void PrintTo(const ImapSelectReply& reply, std::ostream* os);
void PrintTo(const ImapListEntry& entry, std::ostream* os);
void PrintTo(const ImapFetchedMessage& message, std::ostream* os);
void PrintTo(const ImapCopyUidReply& reply, std::ostream* os);
