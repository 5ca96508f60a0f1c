#pragma once

#include "platform/CString.h"

#include <QtCore/QByteArray>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>

// Text routines shared by the calendar's web clients (Google Calendar and
// Microsoft Graph). Request bodies are written from fixed pieces with the
// values escaped here; replies are parsed as JSON documents and their members
// read by name, so a key is only ever found in the object it belongs to (a
// summary that mentions "location" never becomes the location).

// The UTF-8 bytes of a text percent-encoded for a URL path, query or form
// value: ASCII letters, digits and "-._~" stay, every other byte becomes
// "%" and two upper-case hexadecimal digits.
CString UrlEncodeUtf8(const CString& text);

// A text for use between the quotes of a JSON string: backspace, tab, line
// feed, form feed and carriage return by their short escapes, a backslash
// before double quotes and backslashes, "\u00xx" for every other control
// character; all other characters pass unchanged.
CString JsonEscapeText(const CString& text);

// The reply as a JSON object; false (and an empty object) when the text is
// not one.
bool ParseJsonObjectText(const QByteArray& json, QJsonObject& object);

// Members of an object, by name. Each gives its default when the member is
// missing or of another type.
// A string member; empty otherwise.
CString ReadJsonTextField(const QJsonObject& object, const char* key);
// An object member; an empty object otherwise.
QJsonObject ReadJsonObjectField(const QJsonObject& object, const char* key);
// An array member; an empty array otherwise.
QJsonArray ReadJsonArrayField(const QJsonObject& object, const char* key);
// A true or false member.
bool ReadJsonBoolField(const QJsonObject& object, const char* key, bool defaultValue);
// A whole number within the range of int, or a text that holds one.
int ReadJsonIntField(const QJsonObject& object, const char* key, int defaultValue);

// The first byteCount bytes of a reply as text, trimmed, for error messages.
// A UTF-8 sequence cut at the end is left out rather than shown as garbage.
CString DecodeReplyExcerpt(const QByteArray& reply, int byteCount);
