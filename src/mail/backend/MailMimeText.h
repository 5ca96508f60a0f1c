#pragma once

#include "platform/CString.h"

// Text repairs and conversions shared by received and outgoing mail.
CString RepairMojibakeText(const CString& text);
CString RepairMojibakeHeader(const CString& text);
CString CleanInvisibleCharacters(const CString& text);

// The forms of the text HtmlToText takes from an HTML document.
enum class HtmlTextForm {
    // The plain-text part of outgoing mail and the emptiness test of a
    // draft: LF for every block tag, invisible characters removed, "&#39;"
    // and "&apos;" decoded too, trimmed.
    Mail,
    // Text put on the clipboard: CR LF between blocks (one however many
    // block tags meet, none before the first text), only the five usual
    // entities decoded, nothing trimmed.
    Clipboard,
};
// The text a reader sees: tags dropped (head, title, style and script with
// what they hold), a line break at each line break, paragraph, block, list
// item and table row tag, entities decoded with "&amp;" last, so "&amp;lt;"
// stays "&lt;".
CString HtmlToText(const CString& html, HtmlTextForm form);
// HtmlToText in the mail form.
CString HtmlToPlainText(const CString& html);
CString HtmlEscapeText(const CString& text);
