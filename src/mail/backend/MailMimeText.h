#pragma once

#include "platform/CString.h"

// Text repairs and conversions shared by received and outgoing mail.
CString RepairMojibakeText(const CString& text);
CString RepairMojibakeHeader(const CString& text);
CString CleanInvisibleCharacters(const CString& text);
CString HtmlToPlainText(const CString& html);
CString HtmlEscapeText(const CString& text);
