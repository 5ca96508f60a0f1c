#pragma once

#include "platform/CString.h"

#include <string_view>

// The repair of characters that went wrong on their way through mail:
// UTF-8 punctuation read in the Windows code page (sometimes twice), and
// U+FFFD replacement characters left by a decoder.
enum class MisdecodedTextKind {
    Body,       // decoded message bodies: all repairs, the long contraction list
    Header,     // sender, recipients and subject: no entity forms, no contractions
    CachedBody, // bodies stored in or loaded from the message cache: the short contraction list
};

CString RepairMisdecodedText(const CString& text, MisdecodedTextKind kind);

// Whether UTF-8 text holds anything the repair of a body acts on; text
// without any is left as it is by RepairMisdecodedText (Body and
// CachedBody).
bool Utf8BodyMayNeedRepair(std::string_view utf8);
