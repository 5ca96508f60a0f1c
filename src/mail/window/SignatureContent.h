#pragma once

#include "platform/CString.h"
#include "platform/RtfCodec.h"

#include <QtCore/QByteArray>

class QTextDocument;

// What a signature is made of besides its store row: the RTF of a plain
// text, pictures read from files, and the HTML that goes into mail.

// The largest picture file a signature takes (10 MiB).
constexpr qint64 kMaxSignaturePictureBytes = 10485760;

// The message shown when a chosen file cannot become a picture.
extern const wchar_t* const kUnableToInsertImageText; // "Unable to insert this image."

// The text as RTF: "\", "{" and "}" escaped, CR dropped, LF a paragraph end,
// characters beyond ASCII as \uN, all inside "{\rtf1\ansi\deff0{...}}".
CString PlainTextToRtf(CString text);

// A picture file as a signature keeps it.
struct SignaturePicture
{
    QByteArray bytes; // PNG or JPEG
    RtfPictureType type = RtfPictureType::None;
    CString fileName; // the name without its folder
};

// Reads a picture file: refused when it cannot be opened, is empty, is larger
// than kMaxSignaturePictureBytes, reads short, or holds no picture Qt can
// read. The type follows the content: PNG and JPEG bytes are kept as they
// are, any other readable picture (a GIF) becomes PNG.
bool LoadSignaturePicture(const CString& path, SignaturePicture& picture);

// The picture as an RTF document of one \pict group (hexadecimal, 32 bytes a
// line); empty when LoadSignaturePicture refuses the file.
CString ImageFileToRtfPicture(CString path);
// The picture as an img element with a data: URL; empty when refused.
CString ImageFileToHtmlImage(CString path);

// The HTML that goes into mail for what the editor holds: its formatting and
// every picture (as data: URLs) inside <div class="tavmora-signature">.
CString BuildSignatureHtml(const QTextDocument& document);

// The HTML body of a message written in the plain-text editor: the text
// escaped with its line breaks; when a signature was inserted (its text and
// HTML both set), every place its text stands gets its HTML instead, or,
// when the text is nowhere, "<br>" and the HTML follow the body.
CString PlainBodyHtmlWithSignature(const CString& text, const CString& signatureText, const CString& signatureHtml);

// True when a compose document holds more than the signature last inserted
// (none when both signature texts are empty): text besides the signature's
// text, compared without white space (the editor lays lines out anew), or a
// picture that is not the signature's. A signature block the user wrote
// into counts with what it holds.
bool HasContentBesidesSignature(const CString& documentHtml, const CString& signatureText,
                                const CString& signatureHtml);
