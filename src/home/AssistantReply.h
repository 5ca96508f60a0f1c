#pragma once

#include "platform/CString.h"

// Reading the language model's reply. This is a tolerant search in the text,
// not a JSON parser: the first occurrence of each key counts, "name" wins
// over "action", bare values and null are taken as written.

// A reply that begins with "{" (after blanks): its response text ("response",
// else "reply", else "answer") and its action string (the upper-case name
// from "name" or "action", then "|" and the argument from "argument",
// "query", "range" or "days" when there is one; empty for NONE). False,
// with nothing set, for any other reply.
bool ParseAssistantReplyJson(const CString& reply, CString& action, CString& response);

// The value of the first "key": a string with its escapes decoded (\uXXXX
// and surrogate pairs included; a broken escape stays as written), or a bare
// value up to the next comma, brace or line end ("null" gives the empty
// text). False, with value untouched, when the key is missing, has no value
// or holds an object or array.
bool ReadReplyField(const CString& text, const CString& key, CString& value);
