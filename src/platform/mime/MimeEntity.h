#pragma once

#include "platform/CString.h"

#include <QtCore/QByteArray>

#include <memory>
#include <vector>

// One MIME entity: its header fields and either a body, a list of parts
// (multipart) or an embedded message (message/rfc822). Parsing never fails:
// whatever does not follow the rules is kept as an opaque body.
class CMimeEntity
{
public:
    // Deeper multiparts and embedded messages stay opaque bodies, so hostile
    // nesting costs neither stack nor time.
    static constexpr int MaxNestingDepth = 32;

    struct HeaderField
    {
        QByteArray name;
        QByteArray value; // unfolded, trimmed, still encoded
    };

    CMimeEntity() = default;

    static std::unique_ptr<CMimeEntity> Parse(const QByteArray& bytes);

    // Header fields in their order; names compare without case.
    const std::vector<HeaderField>& Headers() const { return m_headers; }
    QByteArray RawHeader(const QByteArray& name) const;
    bool HasHeader(const QByteArray& name) const;
    CString Header(const QByteArray& name) const; // encoded words decoded

    // "type/subtype" in lower case; text/plain when missing, message/rfc822
    // for a part of a multipart/digest without its own type.
    QByteArray MediaType() const;
    CString ContentTypeParameter(const QByteArray& name) const;
    QByteArray Disposition() const; // "attachment", "inline" or empty, lower case
    CString DispositionParameter(const QByteArray& name) const;
    CString FileName() const;            // disposition's filename, else the type's name
    CString ContentId() const;           // without angle brackets
    QByteArray TransferEncoding() const; // lower case

    bool IsMultipart() const { return m_multipart; }
    // A multipart whose boundary never appears in its body: it has no
    // parts, and its body is read as plain text (MediaType says so).
    bool IsUnsplitMultipart() const { return m_unsplit; }
    // Somewhere in this entity multiparts or embedded messages were nested
    // deeper than MaxNestingDepth: what lies below stays unread.
    bool DepthLimitReached() const { return m_depthLimitReached; }
    const std::vector<std::unique_ptr<CMimeEntity>>& Parts() const { return m_parts; }
    const CMimeEntity* EmbeddedMessage() const { return m_embedded.get(); }

    // The body as it stands in the message (still transfer-encoded); a view
    // of the message's bytes, valid while the entity lives.
    QByteArrayView RawBody() const { return Body(); }
    // The body bytes after the transfer encoding (Base64, quoted-printable
    // or uuencode); ok false when nothing of a Base64 body decodes.
    QByteArray DecodedBody(bool* ok = nullptr) const;
    // A text body in its charset.
    CString DecodedText() const;

    // Building.
    void AddHeader(const QByteArray& name, const QByteArray& value);
    void SetHeader(const QByteArray& name, const QByteArray& value);
    void SetBody(const QByteArray& encodedBody);
    void PrependHeaders(const std::vector<HeaderField>& fields);
    // Makes the entity a multipart of the given subtype with a fresh boundary.
    void MakeMultipart(const QByteArray& subtype);
    CMimeEntity& AddPart(std::unique_ptr<CMimeEntity> part);
    QByteArray ToBytes() const;

private:
    // Parses length bytes of source from start; the entity keeps a share of
    // source and its body is a range of it.
    void ParseInto(const QByteArray& source, qsizetype start, qsizetype length, int depth, bool inDigest);
    void SplitParts(int depth);
    QByteArrayView Body() const;

    std::vector<HeaderField> m_headers;
    QByteArray m_source; // the bytes the entity was parsed from (shared by a whole message)
    qsizetype m_bodyStart = 0;
    qsizetype m_bodyLength = 0;
    bool m_multipart = false;
    bool m_unsplit = false;
    bool m_depthLimitReached = false;
    bool m_inDigest = false;
    QByteArray m_boundary;
    std::vector<std::unique_ptr<CMimeEntity>> m_parts;
    std::unique_ptr<CMimeEntity> m_embedded;
};

// Splits an entity at its first empty line, or before its first line that is
// neither a header field nor a continuation (that line starts the body).
// Without either the whole text is the header block and the body is empty;
// false then.
bool SplitMimeHeaderBlock(const QByteArray& entity, QByteArray& headerBlock, QByteArray& body);
// Unfolds a header block into fields (continuation lines joined by a blank).
std::vector<CMimeEntity::HeaderField> ParseMimeHeaderBlock(QByteArrayView headerBlock);
