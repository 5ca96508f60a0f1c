/*
 * Escapes text for requests and reads values out of JSON replies. A caller parses the reply once
 * with ParseJsonObjectText and then asks the field readers for members, descending through nested
 * objects and arrays. An absent or mistyped member yields a default instead of an error, so
 * lookups can be chained without checks in between. DecodeReplyExcerpt works on the raw bytes and
 * needs no valid JSON.
 */
#include "calendar/CalendarJson.h"

#include "platform/JsonEscape.h"
#include "platform/http/UrlEncoding.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonValue>

#include <cmath>
#include <limits>

CString UrlEncodeUtf8(const CString& text)
{
    return PercentEncodeUtf8(text);
}

CString JsonEscapeText(const CString& text)
{
    return CString::FromUtf8(EscapeJsonStringUtf8(text, JsonBackspaceFormFeed::ShortForms));
}

bool ParseJsonObjectText(const QByteArray& json, QJsonObject& object)
{
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    // The output is replaced in every case, so no members of an earlier reply survive. A valid
    // document whose top level is an array also counts as failure.
    object = document.isObject() ? document.object() : QJsonObject();
    return parseError.error == QJsonParseError::NoError && document.isObject();
}

CString ReadJsonTextField(const QJsonObject& object, const char* key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isString() ? CString(value.toString()) : CString(L"");
}

QJsonObject ReadJsonObjectField(const QJsonObject& object, const char* key)
{
    return object.value(QLatin1String(key)).toObject();
}

QJsonArray ReadJsonArrayField(const QJsonObject& object, const char* key)
{
    return object.value(QLatin1String(key)).toArray();
}

bool ReadJsonBoolField(const QJsonObject& object, const char* key, bool defaultValue)
{
    const QJsonValue value = object.value(QLatin1String(key));
    // Only a real JSON boolean counts; the text "true" or the number 1 gives the default.
    return value.isBool() ? value.toBool() : defaultValue;
}

int ReadJsonIntField(const QJsonObject& object, const char* key, int defaultValue)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isDouble()) {
        const double number = value.toDouble();
        // The range is tested before the cast, because converting a double that int cannot hold is
        // undefined in C++. 2.0 gives 2, while 2.5 and 3000000000 give the default.
        if (std::floor(number) != number || number < std::numeric_limits<int>::min()
            || number > std::numeric_limits<int>::max())
            return defaultValue;
        return static_cast<int>(number);
    }
    if (value.isString()) {
        bool ok = false;
        const int parsed = value.toString().trimmed().toInt(&ok);
        return ok ? parsed : defaultValue;
    }
    return defaultValue;
}

CString DecodeReplyExcerpt(const QByteArray& reply, int byteCount)
{
    QByteArray excerpt = reply.left(byteCount < 0 ? 0 : byteCount);
    if (excerpt.size() < reply.size()) {
        // Drop a multi-byte sequence the cut went through: walk back over
        // its continuation bytes to its lead byte and keep the lead only
        // when the sequence is complete.
        qsizetype lead = excerpt.size();
        int continuation = 0;
        // A UTF-8 sequence has at most three continuation bytes, so the walk back stops there. For
        // the euro sign, E2 82 AC, cut after two bytes, it passes 82 and finds the lead E2, which
        // announces three bytes; only two are present, so both are dropped.
        while (lead > 0 && (static_cast<unsigned char>(excerpt[lead - 1]) & 0xC0) == 0x80 && continuation < 3) {
            --lead;
            ++continuation;
        }
        if (lead > 0) {
            const auto first = static_cast<unsigned char>(excerpt[lead - 1]);
            const int length = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
            if (length > 1 && continuation + 1 < length)
                excerpt.truncate(lead - 1);
        }
    }
    CString text = CString::FromUtf8(excerpt);
    text.Trim();
    return text;
}
