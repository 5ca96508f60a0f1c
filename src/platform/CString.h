#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QHashFunctions> // qHash(QString) must be seen before the qHash(CString) below calls it
#include <QtCore/QString>

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

// The program's one string type: UTF-16 in memory, a thin value class over
// QString with the familiar CString members, and a type-safe printf-style
// Format that takes the program's message texts as they are written.
//
// A default-constructed CString is null (IsNull), which callers use to say
// "no value given"; CString(L"") is empty but not null.
class CString
{
public:
    CString() = default;
    CString(std::nullptr_t) {}
    CString(const QString& s) : m_s(s) {}
    CString(QString&& s) : m_s(std::move(s)) {}
    CString(const wchar_t* s);
    CString(const char16_t* s);
    // Narrow text is UTF-8.
    CString(const char* s);
    CString(const std::string& s);
    CString(std::string_view s);
    CString(const std::wstring& s);
    CString(const QByteArray& utf8) = delete; // say FromUtf8 explicitly
    CString(QChar c, int count = 1) : m_s(count, c) {}
    CString(wchar_t c, int count = 1) : m_s(count, QChar(static_cast<char16_t>(c))) {}

    operator const QString&() const { return m_s; }
    const QString& q() const { return m_s; }
    QString& q() { return m_s; }

    static CString FromUtf8(const QByteArray& bytes) { return CString(QString::fromUtf8(bytes)); }
    static CString FromUtf8(const char* bytes, qsizetype length) { return CString(QString::fromUtf8(bytes, length)); }
    QByteArray ToUtf8() const { return m_s.toUtf8(); }
    std::string ToStdString() const { return m_s.toStdString(); }
    std::wstring ToStdWString() const { return m_s.toStdWString(); }

    // Size and emptiness
    int GetLength() const { return static_cast<int>(m_s.size()); }
    bool IsEmpty() const { return m_s.isEmpty(); }
    bool IsNull() const { return m_s.isNull(); }
    void Empty() { m_s = QString(QLatin1String("")); }

    // Characters
    QChar GetAt(int i) const { return m_s.at(i); }
    QChar operator[](int i) const { return m_s.at(i); }
    void SetAt(int i, QChar c) { m_s[i] = c; }

    // Pieces
    CString Left(int count) const { return CString(m_s.left(count < 0 ? 0 : count)); }
    CString Right(int count) const { return CString(m_s.right(count < 0 ? 0 : count)); }
    CString Mid(int first) const;
    CString Mid(int first, int count) const;
    CString SpanIncluding(const CString& chars) const;
    CString SpanExcluding(const CString& chars) const;
    CString Tokenize(const CString& delimiters, int& start) const;

    // Search: -1 when not found
    int Find(QChar c, int start = 0) const;
    int Find(const CString& sub, int start = 0) const;
    int ReverseFind(QChar c) const { return static_cast<int>(m_s.lastIndexOf(c)); }
    int FindOneOf(const CString& chars) const;
    int Find(wchar_t c, int start = 0) const { return Find(Q(c), start); }
    int ReverseFind(wchar_t c) const { return ReverseFind(Q(c)); }

    // Comparison
    int Compare(const CString& other) const { return m_s.compare(other.m_s, Qt::CaseSensitive); }
    int CompareNoCase(const CString& other) const { return m_s.compare(other.m_s, Qt::CaseInsensitive); }

    // Changes (return *this as CString& where the classic members do)
    CString& MakeLower()
    {
        m_s = m_s.toLower();
        return *this;
    }
    CString& MakeUpper()
    {
        m_s = m_s.toUpper();
        return *this;
    }
    CString& MakeReverse();
    CString& Trim();
    CString& TrimLeft();
    CString& TrimRight();
    CString& Trim(const CString& chars);
    CString& TrimLeft(const CString& chars);
    CString& TrimRight(const CString& chars);
    CString& Trim(QChar c) { return Trim(CString(c)); }
    CString& TrimLeft(QChar c) { return TrimLeft(CString(c)); }
    CString& TrimRight(QChar c) { return TrimRight(CString(c)); }
    int Replace(const CString& from, const CString& to);
    int Replace(QChar from, QChar to);
    int Remove(QChar c);
    int Remove(wchar_t c) { return Remove(Q(c)); }
    int Replace(wchar_t from, wchar_t to) { return Replace(Q(from), Q(to)); }
    CString& Trim(wchar_t c) { return Trim(CString(Q(c))); }
    // Whether the text is the wide text s (as CString(s) would hold it).
    bool EqualsWide(const wchar_t* s) const;
    CString& TrimLeft(wchar_t c) { return TrimLeft(CString(Q(c))); }
    CString& TrimRight(wchar_t c) { return TrimRight(CString(Q(c))); }
    int Insert(int index, const CString& text);
    int Delete(int index, int count = 1);
    void Truncate(int length) { m_s.truncate(length); }

    CString& operator+=(const CString& other)
    {
        m_s += other.m_s;
        return *this;
    }
    CString& operator+=(const QString& other)
    {
        m_s += other;
        return *this;
    }
    CString& operator+=(const wchar_t* other) { return *this += CString(other); }
    CString& operator+=(const char* other) { return *this += CString(other); }
    CString& operator+=(QChar c)
    {
        m_s += c;
        return *this;
    }
    CString& operator+=(wchar_t c)
    {
        m_s += QChar(static_cast<char16_t>(c));
        return *this;
    }

    friend bool operator==(const CString& a, const CString& b) { return a.m_s == b.m_s; }
    friend bool operator!=(const CString& a, const CString& b) { return a.m_s != b.m_s; }
    friend bool operator<(const CString& a, const CString& b) { return a.m_s < b.m_s; }
    // Compared in place: no copy of the wide text is made.
    friend bool operator==(const CString& a, const wchar_t* b) { return a.EqualsWide(b); }
    friend bool operator==(const CString& a, const char* b) { return a == CString(b); }
    friend bool operator!=(const CString& a, const wchar_t* b) { return !a.EqualsWide(b); }
    friend bool operator!=(const CString& a, const char* b) { return !(a == CString(b)); }

    friend CString operator+(const CString& a, const CString& b) { return CString(a.m_s + b.m_s); }
    friend CString operator+(const CString& a, const wchar_t* b) { return a + CString(b); }
    friend CString operator+(const wchar_t* a, const CString& b) { return CString(a) + b; }
    friend CString operator+(const CString& a, const char* b) { return a + CString(b); }
    friend CString operator+(const char* a, const CString& b) { return CString(a) + b; }
    friend CString operator+(const CString& a, QChar b) { return CString(a.m_s + b); }

    // One argument of Format. Strings of every kind, characters, integers
    // of every width, floating point and pointers are accepted; the
    // conversion in the format text decides how a value is written.
    struct FormatArg
    {
        enum class Kind { String, Signed, Unsigned, Double, Char, Pointer };
        Kind kind = Kind::Signed;
        QString text;
        std::int64_t i = 0;
        std::uint64_t u = 0;
        double d = 0.0;
        const void* p = nullptr;

        FormatArg(const CString& s) : kind(Kind::String), text(s.m_s) {}
        FormatArg(const QString& s) : kind(Kind::String), text(s) {}
        FormatArg(const wchar_t* s) : kind(Kind::String), text(s ? QString::fromWCharArray(s) : QString()) {}
        FormatArg(const char16_t* s) : kind(Kind::String), text(s ? QString::fromUtf16(s) : QString()) {}
        FormatArg(const char* s) : kind(Kind::String), text(s ? QString::fromUtf8(s) : QString()) {}
        FormatArg(const std::string& s) : kind(Kind::String), text(QString::fromStdString(s)) {}
        FormatArg(const std::wstring& s) : kind(Kind::String), text(QString::fromStdWString(s)) {}
        FormatArg(const QByteArray& utf8) : kind(Kind::String), text(QString::fromUtf8(utf8)) {}
        FormatArg(QChar c) : kind(Kind::Char), text(c) {}
        FormatArg(wchar_t c) : kind(Kind::Char), text(QChar(static_cast<char16_t>(c))) {}
        FormatArg(char c) : kind(Kind::Char), text(QChar(static_cast<uchar>(c))) {}
        FormatArg(bool b) : kind(Kind::Signed), i(b ? 1 : 0) {}
        FormatArg(double v) : kind(Kind::Double), d(v) {}
        FormatArg(float v) : kind(Kind::Double), d(v) {}
        FormatArg(const void* v) : kind(Kind::Pointer), p(v) {}
        template <
            typename T,
            std::enable_if_t<
                std::is_integral_v<
                    T> && std::is_signed_v<T> && !std::is_same_v<T, char> && !std::is_same_v<T, wchar_t> && !std::is_same_v<T, bool>,
                int> = 0>
        FormatArg(T v) : kind(Kind::Signed), i(v)
        {}
        template <typename T,
                  std::enable_if_t<std::is_integral_v<T> && std::is_unsigned_v<T> && !std::is_same_v<T, bool>, int> = 0>
        FormatArg(T v) : kind(Kind::Unsigned), u(v)
        {}
        template <typename T, std::enable_if_t<std::is_enum_v<T>, int> = 0>
        FormatArg(T v) : kind(Kind::Signed), i(static_cast<std::int64_t>(v))
        {}
    };

    template <typename... Args> void Format(const CString& format, const Args&... args)
    {
        const FormatArg list[] = {FormatArg(args)..., FormatArg(0)};
        m_s = FormatList(format, list, sizeof...(Args));
    }
    template <typename... Args> void AppendFormat(const CString& format, const Args&... args)
    {
        const FormatArg list[] = {FormatArg(args)..., FormatArg(0)};
        m_s += FormatList(format, list, sizeof...(Args));
    }
    template <typename... Args> static CString Formatted(const CString& format, const Args&... args)
    {
        CString s;
        s.Format(format, args...);
        return s;
    }

    static QString FormatList(const CString& format, const FormatArg* args, std::size_t count);

private:
    static QChar Q(wchar_t c) { return QChar(static_cast<char16_t>(c)); }
    QString m_s;
};

// A copy without the white space at either end.
inline CString Trimmed(CString text)
{
    text.Trim();
    return text;
}

inline size_t qHash(const CString& s, size_t seed = 0) noexcept
{
    return qHash(s.q(), seed);
}

namespace std {
template <> struct hash<CString>
{
    size_t operator()(const CString& s) const noexcept { return qHash(s.q()); }
};
} // namespace std

// GoogleTest prints CString values as their UTF-8 text.
void PrintTo(const CString& s, std::ostream* os);
