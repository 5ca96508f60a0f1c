#include "platform/imap/ImapClient.h"

#include "platform/AsciiDigits.h"
#include "platform/imap/ImapUtf7.h"

#include <algorithm>
#include <chrono>
#include <limits>

namespace {

int AtLeastFive(int seconds)
{
    return seconds < 5 ? 5 : seconds;
}

std::int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A UID set as ranges, for telling the UIDs a FETCH asked for from others;
// "*" stands for the largest UID.
using UidRanges = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

bool ParseUidRanges(const QByteArray& set, UidRanges& out)
{
    out.clear();
    const auto value = [](const QByteArray& text, std::uint32_t& v) {
        if (text == "*") {
            v = std::numeric_limits<std::uint32_t>::max();
            return true;
        }
        return ParseUInt32(text, v);
    };
    for (const QByteArray& item : set.split(',')) {
        const qsizetype colon = item.indexOf(':');
        std::uint32_t a = 0;
        std::uint32_t b = 0;
        if (!value(colon < 0 ? item : item.left(colon), a) || !value(colon < 0 ? item : item.mid(colon + 1), b))
            return false;
        out.emplace_back(std::min(a, b), std::max(a, b));
    }
    // Sorted and merged, so the one range that may hold a UID is found by
    // its start.
    std::sort(out.begin(), out.end());
    UidRanges merged;
    for (const auto& range : out) {
        if (!merged.empty() && range.first <= merged.back().second)
            merged.back().second = std::max(merged.back().second, range.second);
        else
            merged.push_back(range);
    }
    out.swap(merged);
    return !out.empty();
}

bool InUidRanges(const UidRanges& ranges, std::uint32_t uid)
{
    const auto after = std::upper_bound(ranges.begin(), ranges.end(), uid,
                                        [](std::uint32_t v, const auto& range) { return v < range.first; });
    return after != ranges.begin() && std::prev(after)->second >= uid;
}

// The UID a FETCH reply names in the lines read so far; false when none yet.
bool FindFetchUid(const QByteArray& lines, std::uint32_t& uid)
{
    const QByteArray upper = lines.toUpper();
    for (qsizetype at = upper.indexOf("UID "); at >= 0; at = upper.indexOf("UID ", at + 1)) {
        if (at > 0 && upper.at(at - 1) != '(' && upper.at(at - 1) != ' ')
            continue;
        qsizetype end = at + 4;
        while (end < upper.size() && upper.at(end) >= '0' && upper.at(end) <= '9')
            ++end;
        if (end > at + 4 && ParseUInt32(upper.mid(at + 4, end - at - 4), uid))
            return true;
    }
    return false;
}

QByteArray Shorten(const QByteArray& bytes)
{
    QByteArray text = bytes.left(300);
    text.replace("\r", "").replace("\n", " ");
    return text.trimmed();
}

bool IsAtomSafe(const QByteArray& value)
{
    if (value.isEmpty() || value.compare("NIL", Qt::CaseInsensitive) == 0)
        return false;
    for (const char c : value) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7F || c == '(' || c == ')' || c == '{' || c == '%' || c == '*' || c == '"' || c == '\\'
            || c == ']')
            return false;
    }
    return true;
}

} // namespace

bool ImapFetchedMessage::HasFlag(const char* flag) const
{
    return std::any_of(flags.begin(), flags.end(),
                       [flag](const QByteArray& f) { return f.compare(flag, Qt::CaseInsensitive) == 0; });
}

QByteArray FormatImapUidSet(std::vector<std::uint32_t> uids)
{
    std::sort(uids.begin(), uids.end());
    uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
    QByteArray out;
    for (std::size_t i = 0; i < uids.size();) {
        std::size_t j = i;
        while (j + 1 < uids.size() && uids[j + 1] == uids[j] + 1)
            ++j;
        if (!out.isEmpty())
            out += ',';
        out += QByteArray::number(uids[i]);
        if (j > i)
            out += ':' + QByteArray::number(uids[j]);
        i = j + 1;
    }
    return out;
}

bool ParseImapUidSet(const QByteArray& text, std::vector<std::uint32_t>& out, std::size_t maxValues)
{
    out.clear();
    if (text.trimmed().isEmpty())
        return false;
    for (const QByteArray& rawItem : text.split(',')) {
        const QByteArray item = rawItem.trimmed();
        const qsizetype colon = item.indexOf(':');
        std::uint32_t a = 0;
        std::uint32_t b = 0;
        if (!ParseUInt32(colon < 0 ? item : item.left(colon), a) || a == 0)
            return false;
        if (colon < 0)
            b = a;
        else if (!ParseUInt32(item.mid(colon + 1), b))
            return false;
        if (a > b)
            return false;
        for (std::uint64_t v = a; v <= b; ++v) {
            if (out.size() >= maxValues)
                return true;
            out.push_back(static_cast<std::uint32_t>(v));
        }
    }
    return true;
}

bool ParseImapCopyUid(const QByteArray& codeArguments, ImapCopyUidReply& out)
{
    out = ImapCopyUidReply();
    const QList<QByteArray> parts = codeArguments.simplified().split(' ');
    if (parts.size() < 3)
        return false;
    std::uint32_t validity = 0;
    if (!ParseUInt32(parts[0], validity))
        return false;
    // The destination set has one UID per source UID, pair by pair: sets of
    // other sizes cannot be paired (reading one more shows a longer one).
    if (!ParseImapUidSet(parts[1], out.sourceUids, 1000000)
        || !ParseImapUidSet(parts[2], out.destinationUids, out.sourceUids.size() + 1)
        || out.destinationUids.size() != out.sourceUids.size()) {
        out = ImapCopyUidReply();
        return false;
    }
    out.uidValidity = validity;
    out.present = true;
    return true;
}

bool FormatImapQuoted(const QByteArray& value, QByteArray& out)
{
    out.clear();
    if (IsAtomSafe(value)) {
        out = value;
        return true;
    }
    for (const char c : value) {
        const auto u = static_cast<unsigned char>(c);
        if (u == '\r' || u == '\n' || u == 0 || u >= 0x80)
            return false;
    }
    out.reserve(value.size() + 2);
    out += '"';
    for (const char c : value) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    out += '"';
    return true;
}

CImapClient::CImapClient() : CImapClient(CreateImapSocketTransport()) {}

CImapClient::CImapClient(std::unique_ptr<IImapTransport> transport) : m_transport(std::move(transport)) {}

CImapClient::~CImapClient()
{
    Disconnect();
}

bool CImapClient::BeginCommand(const char* name)
{
    m_untagged.clear();
    m_lastReply = ImapStatusReply();
    m_lastError.Empty();
    StartBudget(name);
    if (IsConnected())
        return true;
    Fail("The connection to the IMAP server is closed.");
    return false;
}

void CImapClient::StartBudget(const char* name)
{
    m_budget = CommandBudget();
    m_budget.name = name;
    m_budget.literalMark = m_reader.LiteralBytesKept();
    Credit();
}

void CImapClient::Credit()
{
    const int seconds = std::clamp(m_options.commandTimeoutSeconds, 5, 600);
    m_budget.deadlineMs = NowMs() + seconds * std::int64_t(1000);
    m_budget.literalProgress = 0;
}

void CImapClient::Fail(const CString& sentence)
{
    m_lastError = sentence;
}

void CImapClient::FailAndDisconnect(const CString& sentence)
{
    Fail(sentence);
    Disconnect();
}

bool CImapClient::IsConnected() const
{
    return m_transport && m_transport->IsOpen();
}

bool CImapClient::HasCapability(const char* name) const
{
    return std::any_of(m_capabilities.begin(), m_capabilities.end(),
                       [name](const QByteArray& c) { return c.compare(name, Qt::CaseInsensitive) == 0; });
}

QByteArray CImapClient::CapabilityText() const
{
    return m_capabilities.join(' ');
}

void CImapClient::Disconnect()
{
    if (m_transport)
        m_transport->Close();
    m_reader = CImapResponseReader();
    m_authenticated = false;
}

bool CImapClient::Connect(const ImapClientOptions& options)
{
    Disconnect();
    m_options = options;
    m_options.connectTimeoutSeconds = AtLeastFive(options.connectTimeoutSeconds);
    m_options.readTimeoutSeconds = AtLeastFive(options.readTimeoutSeconds);
    m_capabilities.clear();
    m_lastReply = ImapStatusReply();
    CString error;
    if (!m_transport->Open(m_options.host, m_options.port, m_options.implicitTls, m_options.connectTimeoutSeconds,
                           error)) {
        Fail(error);
        return false;
    }
    StartBudget(nullptr);
    ImapResponse greeting;
    if (!ReadResponse(greeting))
        return false;
    if (greeting.kind != ImapResponse::Kind::Untagged || (greeting.status != "OK" && greeting.status != "PREAUTH")) {
        Fail(CString::Formatted("The IMAP server refused the connection: %s",
                                CString::FromUtf8(Shorten(greeting.text))));
        Disconnect();
        return false;
    }
    m_authenticated = greeting.status == "PREAUTH";
    NoteUntagged(greeting);
    if (m_options.startTls && !m_options.implicitTls) {
        if (m_capabilities.isEmpty() && !Capability())
            return false;
        if (!HasCapability("STARTTLS")) {
            Fail(CString::Formatted("The IMAP server %s does not offer STARTTLS.", m_options.host));
            Disconnect();
            return false;
        }
        if (!RunSimple("STARTTLS", "STARTTLS")) {
            Disconnect();
            return false;
        }
        // Nothing may follow the server's agreement in plain text: whatever
        // came with it was written by someone on the way, to be read later
        // as if it had come through TLS.
        if (m_reader.BufferedBytes() > 0) {
            FailAndDisconnect("The IMAP server sent more data in plain text after agreeing to STARTTLS; the "
                              "connection was closed because someone may be tampering with it.");
            return false;
        }
        m_reader = CImapResponseReader();
        if (!m_transport->StartTls(error)) {
            Fail(error);
            Disconnect();
            return false;
        }
        // Anything learnt before the handshake may have been forged.
        m_capabilities.clear();
    }
    if (m_capabilities.isEmpty())
        return Capability();
    return true;
}

bool CImapClient::Capability()
{
    return RunSimple("CAPABILITY", "CAPABILITY");
}

void CImapClient::NoteUntagged(const ImapResponse& response)
{
    if (response.IsStatus() && response.CodeName() == "CAPABILITY") {
        m_capabilities = response.CodeArguments().simplified().split(' ');
        return;
    }
    if (!response.data.empty() && response.data[0].IsAtom("CAPABILITY")) {
        m_capabilities.clear();
        for (std::size_t i = 1; i < response.data.size(); ++i)
            m_capabilities.append(response.data[i].text);
    }
}

bool CImapClient::ReadResponse(ImapResponse& out, bool* discarded, qsizetype* bytes)
{
    const auto overdue = [this]() {
        const int seconds = std::clamp(m_options.commandTimeoutSeconds, 5, 600);
        if (m_budget.name)
            FailAndDisconnect(CString::Formatted("%S failed: the IMAP server sent nothing the command asked for "
                                                 "within %d seconds; the connection was closed.",
                                                 m_budget.name, seconds));
        else
            FailAndDisconnect(CString::Formatted(
                "The IMAP server sent no greeting within %d seconds; the connection was closed.", seconds));
        return false;
    };
    ImapResponseBytes taken;
    for (;;) {
        // Looked at before every response, so a server that floods the
        // connection with replies nobody asked for is cut off in time too.
        if (NowMs() >= m_budget.deadlineMs)
            return overdue();
        if (m_reader.Next(taken))
            break;
        if (!m_reader.Error().isEmpty()) {
            FailAndDisconnect(CString::FromUtf8(m_reader.Error()));
            return false;
        }
        // A message still arriving moves the deadline while enough of it comes.
        const qsizetype kept = m_reader.LiteralBytesKept();
        m_budget.literalProgress += kept - m_budget.literalMark;
        m_budget.literalMark = kept;
        if (m_budget.literalProgress >= kImapMinProgressBytes)
            Credit();
        const std::int64_t leftMs = m_budget.deadlineMs - NowMs();
        const int waitSeconds =
            static_cast<int>(std::min<std::int64_t>(m_options.readTimeoutSeconds, (leftMs + 999) / 1000));
        QByteArray chunk;
        CString error;
        if (!m_transport->IsOpen() || !m_transport->Read(chunk, std::max(waitSeconds, 1), error)) {
            if (m_transport->IsOpen() && NowMs() >= m_budget.deadlineMs)
                return overdue();
            FailAndDisconnect(error.IsEmpty() ? CString("The connection to the IMAP server is closed.") : error);
            return false;
        }
        m_reader.Append(chunk);
    }
    qsizetype size = taken.lines.size() + taken.skipped;
    for (const QByteArray& literal : taken.literals)
        size += literal.size();
    if (bytes)
        *bytes = size;
    if (discarded)
        *discarded = taken.discarded;
    if (taken.discarded) {
        // Its literals were skipped: only the caller's count of it matters.
        out = ImapResponse();
        if (!discarded) {
            FailAndDisconnect("The IMAP server sent a response that could not be read.");
            return false;
        }
        return true;
    }
    const QByteArray lines = taken.lines;
    if (!ParseImapResponse(std::move(taken), out)) {
        FailAndDisconnect(CString::Formatted("The IMAP server sent a response that could not be read: %s",
                                             CString::FromUtf8(Shorten(lines))));
        return false;
    }
    return true;
}

bool CImapClient::Send(const QByteArray& bytes)
{
    CString error;
    if (!m_transport->IsOpen()) {
        Fail("The connection to the IMAP server is closed.");
        return false;
    }
    if (!m_transport->Write(bytes, error)) {
        Fail(error);
        Disconnect();
        return false;
    }
    return true;
}

QByteArray CImapClient::NewTag()
{
    return "A" + QByteArray::number(m_nextTag++).rightJustified(4, '0');
}

bool CImapClient::TakeUntagged(ImapResponse&& response, qsizetype bytes, bool discarded,
                               const UntaggedHandler& onUntagged)
{
    const char* name = m_budget.name ? m_budget.name : "The command";
    Take take = Take::Unasked;
    bool keepStatus = false;
    if (!discarded) {
        NoteUntagged(response);
        if (response.status == "BYE")
            m_authenticated = false;
        take = onUntagged ? onUntagged(response) : Take::Other;
        // Status replies are kept (COPYUID comes as one), but a server
        // that only talks does not move the deadline with them.
        keepStatus = take == Take::Other && response.IsStatus();
    }
    if (keepStatus) {
        ++m_budget.keptReplies;
        m_budget.keptBytes += bytes;
    }
    switch (take) {
    case Take::Kept:
        ++m_budget.keptReplies;
        m_budget.keptBytes += bytes;
        Credit();
        break;
    case Take::Streamed:
        ++m_budget.streamedReplies;
        Credit();
        break;
    case Take::Unasked:
        m_budget.unaskedBytes += bytes;
        break;
    case Take::Other:
        break;
    }
    if (m_budget.keptReplies > kMaxImapKeptReplies || m_budget.streamedReplies > kMaxImapStreamedReplies) {
        FailAndDisconnect(
            CString::Formatted("%S failed: the IMAP server sent more than %d replies for one command; "
                               "the connection was closed.",
                               name,
                               static_cast<int>(m_budget.keptReplies > kMaxImapKeptReplies ? kMaxImapKeptReplies
                                                                                           : kMaxImapStreamedReplies)));
        return false;
    }
    if (m_budget.keptBytes > kMaxImapKeptBytes) {
        FailAndDisconnect(CString::Formatted("%S failed: the IMAP server sent more than %d MB of replies for one "
                                             "command; the connection was closed.",
                                             name, static_cast<int>(kMaxImapKeptBytes >> 20)));
        return false;
    }
    if (m_budget.unaskedBytes > kMaxImapUnaskedBytes) {
        FailAndDisconnect(CString::Formatted("%S failed: the IMAP server sent more than %d MB the command did not "
                                             "ask for; the connection was closed.",
                                             name, static_cast<int>(kMaxImapUnaskedBytes >> 20)));
        return false;
    }
    // The handler has taken what is the caller's; the rest is dropped.
    if (keepStatus)
        m_untagged.push_back(std::move(response));
    return true;
}

bool CImapClient::SkipOtherTag(qsizetype bytes)
{
    // An answer to a command given up on, or a forgery: nothing this
    // command waits for, so it does not move the deadline.
    m_budget.unaskedBytes += bytes;
    if (m_budget.unaskedBytes <= kMaxImapUnaskedBytes)
        return true;
    FailAndDisconnect(CString::Formatted("%S failed: the IMAP server sent more than %d MB the command did not ask "
                                         "for; the connection was closed.",
                                         m_budget.name ? m_budget.name : "The command",
                                         static_cast<int>(kMaxImapUnaskedBytes >> 20)));
    return false;
}

bool CImapClient::WaitForTagged(const char* name, const QByteArray& tag, const UntaggedHandler& onUntagged,
                                const ContinuationHandler& onContinuation)
{
    for (;;) {
        ImapResponse response;
        bool discarded = false;
        qsizetype bytes = 0;
        if (!ReadResponse(response, &discarded, &bytes))
            return false;
        if (discarded || response.kind == ImapResponse::Kind::Untagged) {
            if (!TakeUntagged(std::move(response), bytes, discarded, onUntagged))
                return false;
            continue;
        }
        if (response.kind == ImapResponse::Kind::Continuation) {
            if (!onContinuation) {
                FailAndDisconnect(
                    CString::Formatted("%S failed: the IMAP server asked for more data unexpectedly.", name));
                return false;
            }
            if (!Send(onContinuation(response)))
                return false;
            Credit();
            continue;
        }
        if (response.tag != tag) {
            if (!SkipOtherTag(bytes))
                return false;
            continue;
        }
        m_lastReply.status = response.status;
        m_lastReply.code = response.code;
        m_lastReply.text = response.text;
        if (response.CodeName() == "CAPABILITY")
            NoteUntagged(response);
        if (response.status == "OK")
            return true;
        QByteArray said = response.status;
        if (!response.code.isEmpty())
            said += " [" + response.code + "]";
        if (!response.text.isEmpty())
            said += " " + response.text;
        Fail(CString::Formatted("%S failed, server replied: %s", name, CString::FromUtf8(Shorten(said))));
        return false;
    }
}

bool CImapClient::Run(const char* name, const std::vector<Segment>& segments, const UntaggedHandler& onUntagged)
{
    if (!BeginCommand(name))
        return false;
    const QByteArray tag = NewTag();
    const bool nonSyncLiterals = HasCapability("LITERAL+");
    QByteArray pending = tag + ' ';
    for (const Segment& segment : segments) {
        if (!segment.literal) {
            pending += segment.text;
            continue;
        }
        const QByteArray size = QByteArray::number(segment.text.size());
        if (nonSyncLiterals) {
            pending += '{' + size + "+}\r\n";
            pending += segment.text;
            continue;
        }
        pending += '{' + size + "}\r\n";
        if (!Send(pending))
            return false;
        pending.clear();
        Credit();
        // The server must agree before the literal's bytes follow.
        for (;;) {
            ImapResponse response;
            bool discarded = false;
            qsizetype bytes = 0;
            if (!ReadResponse(response, &discarded, &bytes))
                return false;
            if (!discarded && response.kind == ImapResponse::Kind::Continuation)
                break;
            if (!discarded && response.kind == ImapResponse::Kind::Tagged && response.tag == tag) {
                m_lastReply = ImapStatusReply{response.status, response.code, response.text};
                Fail(CString::Formatted("%S failed, server replied: %s %s", name, CString::FromUtf8(response.status),
                                        CString::FromUtf8(Shorten(response.text))));
                return false;
            }
            const bool taken = !discarded && response.kind != ImapResponse::Kind::Untagged
                                   ? SkipOtherTag(bytes)
                                   : TakeUntagged(std::move(response), bytes, discarded, onUntagged);
            if (!taken)
                return false;
        }
        pending = segment.text;
    }
    pending += "\r\n";
    if (!Send(pending))
        return false;
    // The clock starts once everything is sent: a large upload is no wait
    // for the server.
    Credit();
    return WaitForTagged(name, tag, onUntagged, {});
}

CImapClient::Segment CImapClient::Mailbox(const QString& folder) const
{
    // Modified UTF-7 is printable ASCII, so a quoted string always carries it.
    const QByteArray encoded = EncodeImapUtf7(folder);
    QByteArray quoted = "\"";
    for (const char c : encoded) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return Segment{quoted + '"'};
}

bool CImapClient::Login(const CString& userName, const CString& password)
{
    if (HasCapability("LOGINDISABLED")) {
        Fail("The IMAP server does not accept a password on this connection; use SSL or STARTTLS.");
        return false;
    }
    // Texts that cannot be quoted (8-bit, line breaks) go as literals.
    const auto argument = [](const CString& value) {
        QByteArray text;
        return FormatImapQuoted(value.ToUtf8(), text) ? Segment{text} : Segment{value.ToUtf8(), true};
    };
    if (!Run("LOGIN", {Segment{"LOGIN "}, argument(userName), Segment{" "}, argument(password)}))
        return false;
    m_authenticated = true;
    if (m_lastReply.code.isEmpty() || !m_lastReply.code.toUpper().startsWith("CAPABILITY"))
        Capability();
    return true;
}

bool CImapClient::AuthenticateXoauth2(const CString& userName, const CString& accessToken)
{
    if (!BeginCommand("AUTHENTICATE XOAUTH2"))
        return false;
    const QByteArray initial = ("user=" + userName.ToUtf8()
                                + "\x01"
                                  "auth=Bearer "
                                + accessToken.ToUtf8() + "\x01\x01")
                                   .toBase64();
    const QByteArray tag = NewTag();
    const bool saslIr = HasCapability("SASL-IR");
    if (!Send(tag + " AUTHENTICATE XOAUTH2" + (saslIr ? " " + initial : QByteArray()) + "\r\n"))
        return false;
    bool sentInitial = saslIr;
    const bool ok = WaitForTagged("AUTHENTICATE XOAUTH2", tag, {}, [&](const ImapResponse&) -> QByteArray {
        if (!sentInitial) {
            sentInitial = true;
            return initial + "\r\n";
        }
        // A second challenge carries the server's error details; an empty
        // answer lets it finish with its tagged NO.
        return "\r\n";
    });
    if (!ok)
        return false;
    m_authenticated = true;
    if (m_lastReply.code.isEmpty() || !m_lastReply.code.toUpper().startsWith("CAPABILITY"))
        Capability();
    return true;
}

bool CImapClient::SelectOrExamine(const char* command, const QString& folder, ImapSelectReply* reply)
{
    ImapSelectReply result;
    const bool ok = Run(command, {Segment{QByteArray(command) + ' '}, Mailbox(folder)}, [&](ImapResponse& r) {
        std::uint32_t n = 0;
        if (r.IsStatus()) {
            const QByteArray name = r.CodeName();
            std::uint32_t value = 0;
            if (ParseUInt32(r.CodeArguments(), value)) {
                if (name == "UIDVALIDITY")
                    result.uidValidity = value;
                else if (name == "UIDNEXT")
                    result.uidNext = value;
            }
        } else if (r.data.size() >= 2 && r.data[1].IsAtom("EXISTS") && r.data[0].ToUInt32(n)) {
            result.exists = n;
        }
        return Take::Other;
    });
    if (!ok)
        return false;
    result.readOnly = m_lastReply.CodeName() == "READ-ONLY";
    if (reply)
        *reply = result;
    return true;
}

bool CImapClient::Select(const QString& folder, ImapSelectReply* reply)
{
    return SelectOrExamine("SELECT", folder, reply);
}

bool CImapClient::Examine(const QString& folder, ImapSelectReply* reply)
{
    return SelectOrExamine("EXAMINE", folder, reply);
}

bool CImapClient::List(const QString& reference, const QString& pattern, std::vector<ImapListEntry>& out)
{
    out.clear();
    const QByteArray encodedPattern = EncodeImapUtf7(pattern);
    QByteArray patternText = '"' + encodedPattern + '"';
    if (encodedPattern.contains('"') || encodedPattern.contains('\\'))
        FormatImapQuoted(encodedPattern, patternText);
    return Run("LIST", {Segment{"LIST "}, Mailbox(reference), Segment{" " + patternText}}, [&](ImapResponse& r) {
        if (r.data.size() < 4 || !r.data[0].IsAtom("LIST") || r.data[1].kind != ImapValue::Kind::List)
            return Take::Other;
        ImapListEntry entry;
        for (const ImapValue& flag : r.data[1].items) {
            entry.flags.append(flag.text);
            const QByteArray lower = flag.text.toLower();
            if (lower == "\\noselect" || lower == "\\nonexistent")
                entry.noSelect = true;
            else if (lower == "\\all" || lower == "\\archive" || lower == "\\drafts" || lower == "\\flagged"
                     || lower == "\\junk" || lower == "\\sent" || lower == "\\trash")
                entry.specialUse = flag.text;
        }
        entry.separator = QString::fromUtf8(r.data[2].Text());
        entry.name = DecodeImapUtf7(r.data[3].Text());
        if (entry.name.isNull())
            return Take::Other; // a name no folder can have
        out.push_back(std::move(entry));
        return Take::Kept;
    });
}

bool CImapClient::Create(const QString& folder)
{
    return Run("CREATE", {Segment{"CREATE "}, Mailbox(folder)});
}

bool CImapClient::Delete(const QString& folder)
{
    return Run("DELETE", {Segment{"DELETE "}, Mailbox(folder)});
}

bool CImapClient::Rename(const QString& from, const QString& to)
{
    return Run("RENAME", {Segment{"RENAME "}, Mailbox(from), Segment{" "}, Mailbox(to)});
}

bool CImapClient::UidSearch(const QByteArray& criteria, std::vector<std::uint32_t>& out)
{
    out.clear();
    return Run("UID SEARCH", {Segment{"UID SEARCH " + criteria}}, [&](ImapResponse& r) {
        if (r.data.empty() || !r.data[0].IsAtom("SEARCH"))
            return Take::Other;
        for (std::size_t i = 1; i < r.data.size(); ++i) {
            std::uint32_t uid = 0;
            if (r.data[i].ToUInt32(uid) && uid > 0)
                out.push_back(uid);
        }
        return Take::Kept;
    });
}

bool CImapClient::UidFetch(const QByteArray& uidSet, const QByteArray& items, std::vector<ImapFetchedMessage>* out,
                           const std::function<void(ImapFetchedMessage&&)>& handler)
{
    if (out)
        out->clear();
    // Messages the command did not ask for are dropped, their bodies
    // skipped as they arrive when the reply names its UID before them.
    UidRanges asked;
    const bool knownSet = ParseUidRanges(uidSet, asked);
    if (knownSet) {
        m_reader.SetLiteralFilter([&asked](const QByteArray& lines) {
            std::uint32_t uid = 0;
            return !FindFetchUid(lines, uid) || InUidRanges(asked, uid);
        });
    }
    struct ClearFilter
    {
        CImapResponseReader& reader;
        ~ClearFilter() { reader.SetLiteralFilter({}); }
    } clearFilter{m_reader};
    return Run("UID FETCH", {Segment{"UID FETCH " + uidSet + ' ' + items}}, [&](ImapResponse& r) {
        ImapFetchedMessage message;
        if (r.data.size() < 3 || !r.data[1].IsAtom("FETCH") || !r.data[0].ToUInt32(message.sequence)
            || r.data[2].kind != ImapValue::Kind::List)
            return Take::Other;
        const std::vector<ImapValue>& values = r.data[2].items;
        for (std::size_t i = 0; i + 1 < values.size(); i += 2) {
            const QByteArray key = values[i].text.toUpper();
            const ImapValue& value = values[i + 1];
            if (key == "UID") {
                value.ToUInt32(message.uid);
            } else if (key == "FLAGS") {
                for (const ImapValue& flag : value.items)
                    message.flags.append(flag.text);
            } else if (key == "RFC822.SIZE") {
                message.hasSize = value.ToUInt32(message.size);
            } else if (key == "BODY[HEADER]" || key == "RFC822.HEADER") {
                message.header = value.Text();
            } else if (key == "BODY[]" || key == "RFC822") {
                message.content = value.Text();
            }
        }
        // Flag changes other sessions made arrive without a UID: not ours to report.
        if (message.uid == 0)
            return Take::Other;
        if (knownSet && !InUidRanges(asked, message.uid))
            return Take::Unasked;
        if (handler) {
            handler(std::move(message));
            return Take::Streamed;
        }
        if (out)
            out->push_back(std::move(message));
        return Take::Kept;
    });
}

bool CImapClient::UidStore(const QByteArray& uidSet, const QByteArray& operation, const QByteArray& flags)
{
    return Run("UID STORE", {Segment{"UID STORE " + uidSet + ' ' + operation + ' ' + flags}});
}

bool CImapClient::CopyOrMove(const char* command, const QByteArray& uidSet, const QString& target,
                             ImapCopyUidReply* reply)
{
    if (reply)
        *reply = ImapCopyUidReply();
    if (!Run(command, {Segment{QByteArray(command) + ' ' + uidSet + ' '}, Mailbox(target)}))
        return false;
    if (!reply)
        return true;
    // COPY answers COPYUID in its tagged reply; MOVE in an untagged OK first.
    if (m_lastReply.code.toUpper().startsWith("COPYUID "))
        ParseImapCopyUid(m_lastReply.code.mid(8), *reply);
    for (const ImapResponse& r : m_untagged)
        if (!reply->present && r.status == "OK" && r.CodeName() == "COPYUID")
            ParseImapCopyUid(r.CodeArguments(), *reply);
    return true;
}

bool CImapClient::UidCopy(const QByteArray& uidSet, const QString& target, ImapCopyUidReply* reply)
{
    return CopyOrMove("UID COPY", uidSet, target, reply);
}

bool CImapClient::UidMove(const QByteArray& uidSet, const QString& target, ImapCopyUidReply* reply)
{
    return CopyOrMove("UID MOVE", uidSet, target, reply);
}

bool CImapClient::UidExpunge(const QByteArray& uidSet)
{
    return RunSimple("UID EXPUNGE", "UID EXPUNGE " + uidSet);
}

bool CImapClient::Expunge()
{
    return RunSimple("EXPUNGE", "EXPUNGE");
}

bool CImapClient::Append(const QString& folder, const QByteArray& flags, const QByteArray& message,
                         ImapAppendUidReply* reply)
{
    if (reply)
        *reply = ImapAppendUidReply();
    QByteArray head = " ";
    if (!flags.isEmpty())
        head = " " + flags + " ";
    if (!Run("APPEND", {Segment{"APPEND "}, Mailbox(folder), Segment{head}, Segment{message, true}}))
        return false;
    if (reply && m_lastReply.CodeName() == "APPENDUID") {
        const QList<QByteArray> parts = m_lastReply.CodeArguments().simplified().split(' ');
        std::uint32_t validity = 0;
        std::uint32_t uid = 0;
        if (parts.size() >= 2 && ParseUInt32(parts[0], validity) && ParseUInt32(parts[1], uid) && uid > 0)
            *reply = ImapAppendUidReply{true, validity, uid};
    }
    return true;
}

bool CImapClient::Noop()
{
    return RunSimple("NOOP", "NOOP");
}

bool CImapClient::Logout()
{
    if (!IsConnected())
        return false;
    const bool ok = RunSimple("LOGOUT", "LOGOUT");
    Disconnect();
    return ok;
}

void PrintTo(const ImapStatusReply& reply, std::ostream* os)
{
    *os << "{" << reply.status.constData() << " [" << reply.code.constData() << "] " << reply.text.constData() << "}";
}

void PrintTo(const ImapSelectReply& reply, std::ostream* os)
{
    *os << "{uidvalidity " << reply.uidValidity << ", uidnext " << reply.uidNext << ", exists " << reply.exists
        << (reply.readOnly ? ", read-only}" : "}");
}

void PrintTo(const ImapListEntry& entry, std::ostream* os)
{
    *os << "{name \"" << entry.name.toStdString() << "\", separator \"" << entry.separator.toStdString()
        << "\", flags (" << entry.flags.join(' ').constData() << ")" << (entry.noSelect ? ", noselect" : "")
        << (entry.specialUse.isEmpty() ? "" : ", special-use ") << entry.specialUse.constData() << "}";
}

void PrintTo(const ImapFetchedMessage& message, std::ostream* os)
{
    *os << "{seq " << message.sequence << ", uid " << message.uid << ", flags (" << message.flags.join(' ').constData()
        << "), size " << message.size << ", header " << message.header.size() << " bytes, content "
        << message.content.size() << " bytes}";
}

void PrintTo(const ImapCopyUidReply& reply, std::ostream* os)
{
    *os << "{copyuid " << (reply.present ? "present" : "absent") << ", validity " << reply.uidValidity << ", source";
    for (auto uid : reply.sourceUids)
        *os << ' ' << uid;
    *os << ", destination";
    for (auto uid : reply.destinationUids)
        *os << ' ' << uid;
    *os << "}";
}
