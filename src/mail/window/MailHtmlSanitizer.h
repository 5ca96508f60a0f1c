#pragma once

#include "platform/CString.h"

// Everything that turns outside HTML into a document our web views may show,
// and the strings that pass between the program and the page's script.
//
// Mail HTML is parsed as a browser would (libgumbo) and written out again
// from an allow-list of elements and attributes: no script, no event
// attributes, no forms, frames, plug-ins, base, link or meta elements, and
// no URL that is not a web, mail or command link (pictures may also be
// data:image). The result is a complete document whose head starts with the
// content security policy, so even a fault in the list above loads nothing.

// The policy every shown document carries as the first element of its head.
extern const wchar_t* const kMailContentSecurityPolicy;

// The complete, re-serialised document.
CString SanitizeMailHtml(const CString& html);

// A document that has passed SanitizeMailHtml, so that a web view may show
// it as it is: a large one is cleaned on a worker thread, away from the
// window. Only SanitizeMailDocument makes one with content.
class CSanitizedMailDocument
{
public:
    CSanitizedMailDocument(); // the empty document
    const CString& Html() const { return m_html; }

private:
    friend CSanitizedMailDocument SanitizeMailDocument(const CString& html);
    CString m_html;
};
CSanitizedMailDocument SanitizeMailDocument(const CString& html);
// The same cleaning for a piece that is inserted into a document that is
// already shown (a paste): the body's content only, without head or styles.
CString SanitizeMailHtmlFragment(const CString& html);

// A URL as the sanitiser leaves it in an attribute: the text itself when it
// may stay, empty when it must go. Pictures ("src") may also be data:image.
CString FilterMailUrl(const CString& url, bool isPictureSource);

// A string literal for a script: the text in double quotes with control
// characters, quotes and backslashes escaped.
CString JsonEscapeForScript(const CString& text);
// The text of a JSON string literal a script returned; anything that is not
// one comes back unchanged.
CString DecodeScriptResultString(const CString& json);
// "&", "<", ">" escaped and line ends turned into <br>.
CString PlainTextToHtml(CString text);
