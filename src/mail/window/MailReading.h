#pragma once

#include "mail/backend/ImapMailRecords.h"
#include "platform/CString.h"

#include <QtGui/QColor>

#include <cstdint>

// How a message window turns a body into the document its HTML view shows,
// and the small text helpers around it. No window is needed for any of it.
// The text helpers it shares with the preview pane (LooksLikeHtml,
// EscapeHtmlText, LinkifyText) live with the preview document.

// "\n" to "<br>", "\r" dropped, the markup characters escaped.
CString HtmlEscapeWithBreaks(const CString& text);
// The HTML document with the reading style (margins, font, the e-mail
// background colour) and a charset declaration when it has none.
CString StyleReadHtml(CString html);
// The read document of a body: styled HTML, or plain text escaped, linked and
// preformatted.
CString BuildReadHtml(const CString& text, bool isHtml);
// The editor document of a plain-text compose body.
CString BuildPlainComposeHtml(const CString& text);
// The compose editor in the program's look: a marked style that paints the
// page and the typing area in the given colours, while a quoted message keeps
// the mail colours it is read in. RemoveEditorLookStyle takes the style out
// again, so the message that is saved or sent never carries it.
CString AddEditorLookStyle(const CString& html, const QColor& background, const QColor& text);
CString RemoveEditorLookStyle(const CString& html);

// The left-trimmed, lower-cased value begins "http://" or "https://".
bool IsHttpUrl(CString value);
// Finds the value of the attribute in one tag ("<img ...>"); start and end
// bound the value inside the tag.
bool FindAttributeValue(const CString& tag, const wchar_t* name, int& start, int& end);
// Replaces remote picture sources by "about:blank" with an alt text;
// blocked says whether any was (the window then shows its pictures bar).
CString BlockRemotePictures(CString html, bool& blocked);

// "%.1f MB", "%I64u bytes" or "%.1f KB".
CString FormatAttachmentSize(std::uint64_t bytes);
// The content type of a file to attach, by its extension.
CString GetAttachmentContentType(CString fileName);

// Why an attachment the security scan blocked may not be written: its
// findings, else a general sentence.
CString BlockedAttachmentText(const ImapMailAttachment& attachment);

// Writes a received attachment to a new file and passes it through the
// attachment policy; false with a sentence when it is blocked, cannot be
// written or the policy refuses it (the file is then deleted).
bool WriteAttachmentFile(const ImapMailAttachment& attachment, const CString& path, CString& error);

// The texts the window shows in place of a body.
extern const wchar_t* const kDownloadingBodyText;
extern const wchar_t* const kBodyNotDownloadedText;
