#pragma once

#include "platform/CString.h"

#include <QtCore/QByteArray>

class QTextCursor;
class QTextDocument;

// Rich text in and out of a QTextDocument as RTF, for the stores that keep
// rich text as RTF. The writer produces plain ASCII:
// paragraphs with their alignment and bullets, bold, italic, underline, the
// font and colour of each run from font and colour tables, sizes in half
// points, PNG and JPEG pictures as \pngblip / \jpegblip, and every character
// beyond ASCII as \uN (with "?" for readers without Unicode support).
// The reader understands that subset back, plus \'hh bytes in the code page
// of \ansicpg (or of the run's font charset), \uN with its fallback, the
// usual special characters, pictures inside \shppict, and skips every
// destination it does not know. Paragraph ends (\par) separate blocks, so
// text ending in \par reads back with an empty last block.

// The whole document as RTF.
CString DocumentToRtf(const QTextDocument& document);

// Replaces the document's content by the RTF. A text that is not RTF (no
// "{\rtf" at its start) is taken as plain text. False (and an empty
// document) only for an empty input.
bool RtfToDocument(const CString& rtf, QTextDocument& document);

// Inserts the RTF at the cursor, replacing its selection, as pasting would:
// the first paragraph of the RTF continues the cursor's block. Pictures are
// added to the cursor's document as resources.
void InsertRtf(QTextCursor& cursor, const CString& rtf);

// The picture types the writer keeps as they are; anything else is
// re-encoded as PNG.
enum class RtfPictureType { None, Png, Jpeg };
RtfPictureType DetectRtfPictureType(const QByteArray& bytes);

// The bytes of a picture the document shows under this image name: PNG and
// JPEG as they are stored, anything else (a GIF, a pasted image) re-encoded
// as PNG. False when the document has no readable picture of that name.
bool DocumentPictureBytes(const QTextDocument& document, const CString& name, QByteArray& bytes, RtfPictureType& type);

// The resource name under which InsertRtf stores a picture's bytes: unique
// within the process, "tavmora-picture:" + a number + ".png" or ".jpg".
CString MakeRtfPictureResourceName(RtfPictureType type);
