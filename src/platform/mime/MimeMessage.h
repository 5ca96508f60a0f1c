#pragma once

#include "platform/CString.h"
#include "platform/mime/MimeEntity.h"

#include <QtCore/QByteArray>
#include <QtCore/QList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

struct MimeMailbox
{
    CString name;
    CString address;

    friend bool operator==(const MimeMailbox&, const MimeMailbox&) = default;
};

// One part the message carries besides its text bodies.
struct MimeMessagePart
{
    CString fileName;
    CString contentType;
    CString contentId;
    CString disposition; // "attachment" or "inline"
    QByteArray data;
};

// The text a mail program shows for a message: its HTML body and its plain
// text body, each found or not.
struct MimeBodyText
{
    CString html;
    bool htmlFound = false;
    CString plain;
    bool plainFound = false;
};

enum class MimeTextKind { None, Plain, Html };
// Reads one leaf entity as body text: its kind (None when it is no body
// text, such as an attachment) and its text.
using MimeTextPartReader = std::function<MimeTextKind(const CMimeEntity&, CString&)>;

// Chooses the body text of a message tree. Inside a multipart/alternative
// (and a multipart/related) the first plain text and the last HTML win; the
// parts of any other multipart (mixed, signed, …) are all shown in order,
// joined with a separator line; a plain part among HTML ones is shown as
// preformatted HTML.
// With HtmlElsePlain the plain form of a content that has an HTML one is
// not read (nor returned): for a caller that shows the HTML whenever there
// is one.
enum class MimeBodyForms { Both, HtmlElsePlain };
MimeBodyText ChooseMimeBodyText(const CMimeEntity& entity, const MimeTextPartReader& read,
                                MimeBodyForms forms = MimeBodyForms::Both);

// An e-mail message: either loaded from its bytes and read through the
// lists a mail program shows (text bodies, attachments, attached messages,
// related items), or built from fields and rendered as MIME for sending.
class CMimeMessage
{
public:
    CMimeMessage();
    ~CMimeMessage();
    CMimeMessage(const CMimeMessage&) = delete;
    CMimeMessage& operator=(const CMimeMessage&) = delete;

    // Loading. Never fails for non-empty bytes: whatever cannot be read as
    // MIME stays an opaque body.
    bool LoadFromBytes(const QByteArray& bytes);
    // A loaded message renders as the bytes it was loaded from; a built one
    // as fresh MIME with a Date and a Message-ID, and never a Bcc field.
    QByteArray ToBytes() const;
    const CMimeEntity* Root() const { return m_root.get(); }

    // Reading a loaded message.
    CString Subject() const;
    // The body text as ChooseMimeBodyText finds it among the text parts
    // outside attachments.
    CString HtmlBody() const;
    CString PlainTextBody() const;
    int NumAttachments() const { return static_cast<int>(m_attachments.size()); }
    const CMimeEntity& Attachment(int index) const { return *m_attachments.at(index); }
    int NumAttachedMessages() const { return static_cast<int>(m_attachedMessages.size()); }
    const CMimeEntity& AttachedMessage(int index) const { return *m_attachedMessages.at(index); }
    int NumRelatedItems() const { return static_cast<int>(m_related.size()); }
    const CMimeEntity& RelatedItem(int index) const { return *m_related.at(index); }

    // Building.
    void SetFrom(const CString& from) { m_from = from; }
    void SetSubject(const CString& subject) { m_subject = subject; }
    // The thread of a reply: message ids ("<id@host>") as written into
    // In-Reply-To and References; anything else in the texts is dropped.
    void SetThreadHeaders(const CString& inReplyTo, const CString& references);
    void AddTo(const CString& name, const CString& address) { m_to.push_back({name, address}); }
    void AddCc(const CString& name, const CString& address) { m_cc.push_back({name, address}); }
    void AddBcc(const CString& name, const CString& address) { m_bcc.push_back({name, address}); }
    const std::vector<MimeMailbox>& To() const { return m_to; }
    const std::vector<MimeMailbox>& Cc() const { return m_cc; }
    const std::vector<MimeMailbox>& Bcc() const { return m_bcc; }
    const CString& From() const { return m_from; }
    void SetPlainTextBody(const CString& text) { m_plainOut = text; }
    void SetHtmlBody(const CString& html) { m_htmlOut = html; }
    // Adds a part of the multipart/related body; returns its Content-ID.
    CString AddRelatedData(const CString& fileName, const QByteArray& bytes, const CString& contentType);
    // Reads a file into a new attachment (its type detected from the name and
    // content when none is given). False with a sentence when it cannot.
    bool AddFileAttachment(const CString& path, const CString& contentType, CString& error);
    int NumBuiltAttachments() const { return static_cast<int>(m_filesOut.size()); }
    void SetAttachmentFilename(int index, const CString& name);
    void SetAttachmentDisposition(int index, const CString& disposition);
    const std::vector<MimeMessagePart>& BuiltAttachments() const { return m_filesOut; }
    const std::vector<MimeMessagePart>& BuiltRelatedItems() const { return m_relatedOut; }

private:
    void Classify(const CMimeEntity& entity);
    QByteArray Build() const;
    // The body text, read from the parts the first time it is asked for.
    const MimeBodyText& Body() const;

    // loaded
    QByteArray m_bytes;
    std::unique_ptr<CMimeEntity> m_root;
    mutable std::optional<MimeBodyText> m_body;
    std::vector<const CMimeEntity*> m_attachments;
    std::vector<const CMimeEntity*> m_attachedMessages;
    std::vector<const CMimeEntity*> m_related;
    bool m_loaded = false;

    // built
    CString m_from;
    CString m_subject;
    QList<QByteArray> m_inReplyTo;
    QList<QByteArray> m_references;
    std::vector<MimeMailbox> m_to;
    std::vector<MimeMailbox> m_cc;
    std::vector<MimeMailbox> m_bcc;
    CString m_plainOut;
    CString m_htmlOut;
    std::vector<MimeMessagePart> m_relatedOut;
    std::vector<MimeMessagePart> m_filesOut;
};

// Parses a mailbox text (display name and address in angle brackets, or a
// bare address) into its two pieces.
MimeMailbox ParseMimeMailbox(const CString& text);
