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

// Ampersand, less-than, greater-than and double quote as entities, CR
// dropped, LF as "<br>".
CString EscapeSignatureHtml(const CString& text);

// The HTML that goes into mail for what the editor holds: its formatting and
// every picture (as data: URLs) inside <div class="tavmora-signature">.
CString BuildSignatureHtml(const QTextDocument& document);
