#pragma once

#include "platform/CString.h"

#include <QtCore/QByteArray>

// Writing the contents of JSON strings for requests built by hand.

// How backspace and form feed are written. JSON has a short escape for
// both; the program's clients differ in whether they use it, and either
// form is valid JSON.
enum class JsonBackspaceFormFeed {
    Unicode,    // "\u0008" and "\u000c"
    ShortForms, // "\b" and "\f"
};

// The text as UTF-8 for use between the quotes of a JSON string: tab, line
// feed, carriage return, double quote and backslash by their short escapes,
// backspace and form feed as asked, every other byte below 0x20 as "\u00xx"
// (lower-case digits); all other bytes, UTF-8 sequences included, as they
// are.
QByteArray EscapeJsonStringUtf8(const CString& text, JsonBackspaceFormFeed backspaceFormFeed);
