#pragma once

#include <QtCore/QByteArray>

#include <cstdint>
#include <functional>
#include <ostream>
#include <vector>

// One value of a server response: an atom (numbers, flags and section
// names such as BODY[HEADER] included), a string (quoted or literal, bytes
// as sent), NIL, or a parenthesised list.
struct ImapValue
{
    enum class Kind { Atom, String, Nil, List };
    Kind kind = Kind::Atom;
    QByteArray text;              // atom or string bytes
    std::vector<ImapValue> items; // list members

    bool IsAtom(const char* name) const; // case-insensitive
    // The value as text: atoms and strings as they are, NIL empty.
    QByteArray Text() const { return kind == Kind::Nil ? QByteArray() : text; }
    // Decimal value of an atom; false when it is not an unsigned 32-bit number.
    bool ToUInt32(std::uint32_t& out) const;

    friend bool operator==(const ImapValue&, const ImapValue&) = default;
};

// One whole server response, literals included.
struct ImapResponse
{
    enum class Kind { Untagged, Continuation, Tagged };
    Kind kind = Kind::Untagged;
    QByteArray tag;              // tagged responses only
    QByteArray status;           // OK, NO, BAD, BYE or PREAUTH for status responses; empty for data
    QByteArray code;             // the response code without its brackets, e.g. "COPYUID 38505 304 3956"
    QByteArray text;             // the human-readable text after the code (continuations: their text)
    std::vector<ImapValue> data; // data responses: the values after "*" ("5", "EXISTS"; "LIST", (...), ...)

    bool IsStatus() const { return !status.isEmpty(); }
    // First word of the response code, upper-cased ("COPYUID", "UIDVALIDITY").
    QByteArray CodeName() const;
    // The code's arguments after its name.
    QByteArray CodeArguments() const;

    friend bool operator==(const ImapResponse&, const ImapResponse&) = default;
};

// One whole response as it came off the wire, with its literals held apart:
// lines keeps every line with its CR LF, a literal announcement "{n}" ending
// the line that carries it, and literals holds each announced literal's bytes
// in order. A large message body is thus stored once, in its own buffer, as
// it arrives.
struct ImapResponseBytes
{
    QByteArray lines;
    std::vector<QByteArray> literals;
    // The reader's literal filter turned the response down: its literals
    // were skipped as they arrived and are empty here.
    bool discarded = false;
    qsizetype skipped = 0; // the bytes of those literals

    // The response as the server sent it, literals in their places.
    QByteArray WireForm() const;

    friend bool operator==(const ImapResponseBytes&, const ImapResponseBytes&) = default;
};

// Splits a byte stream into whole responses. A response ends at CR LF
// unless that line ended with a literal announcement "{n}", whose n bytes
// and the rest of the line belong to it.
// The largest literal accepted: no message this program stores is larger.
inline constexpr qsizetype kMaxImapLiteralBytes = qsizetype(256) << 20;
// The longest line accepted outside literals.
inline constexpr qsizetype kMaxImapLineBytes = qsizetype(1) << 20;
// The largest whole response (a FETCH may carry a header and a body).
inline constexpr qsizetype kMaxImapResponseBytes = kMaxImapLiteralBytes + 4 * kMaxImapLineBytes;

class CImapResponseReader
{
public:
    // Bytes after a failure are dropped.
    void Append(const QByteArray& bytes);
    // Takes one complete response off the buffer; false when more bytes are
    // needed or the stream was refused (Error() then says why). A literal's
    // bytes go straight into their own buffer as they arrive.
    bool Next(ImapResponseBytes& response);
    // The same response in the form the server sent it.
    bool Next(QByteArray& response);
    // Why the stream was refused (an overlong line or literal); empty while it is sound.
    const QByteArray& Error() const { return m_error; }

    // Asked when a literal is announced, with the response's lines so far:
    // false skips the bytes of that literal and of every later one of the
    // same response, which then comes out discarded. Without a filter every
    // literal is kept.
    using LiteralFilter = std::function<bool(const QByteArray& lines)>;
    void SetLiteralFilter(LiteralFilter filter) { m_literalFilter = std::move(filter); }
    // Bytes taken into kept literals since the reader was made.
    qsizetype LiteralBytesKept() const { return m_literalBytesKept; }
    // Bytes received and not yet taken into a response (nor skipped).
    qsizetype BufferedBytes() const { return m_buffer.size() - m_start; }

private:
    void Refuse(const QByteArray& sentence);

    QByteArray m_buffer;          // bytes received and not yet taken into a response
    qsizetype m_start = 0;        // where the unread bytes begin in m_buffer
    qsizetype m_searched = 0;     // where the search for the end of the current line resumes
    ImapResponseBytes m_pending;  // the response being read
    qsizetype m_pendingBytes = 0; // its size so far, literals included
    qsizetype m_literalLeft = 0;  // bytes still owed to the last literal of m_pending
    qsizetype m_literalBytesKept = 0;
    LiteralFilter m_literalFilter;
    QByteArray m_error;
};

// Parses one whole response (as CImapResponseReader cuts it). Malformed
// input gives false; the client then reports the line instead of guessing.
bool ParseImapResponse(const QByteArray& bytes, ImapResponse& out);
// The same for a response whose literals are held apart; their buffers move
// into the string values, so a message body is never copied.
bool ParseImapResponse(ImapResponseBytes&& bytes, ImapResponse& out);

void PrintTo(const ImapValue& value, std::ostream* os);
void PrintTo(const ImapResponse& response, std::ostream* os);
