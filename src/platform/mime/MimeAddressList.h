#pragma once

#include "platform/CString.h"

#include <vector>

// Splits a typed address list into its entries at ";" or "," the way RFC
// 5322 reads a list: separators inside a quoted display name ("Last, First"
// <a@b>), inside angle brackets or inside a comment do not split. Entries
// come back untrimmed and may be empty.
std::vector<CString> SplitMimeAddressEntries(const CString& text);
