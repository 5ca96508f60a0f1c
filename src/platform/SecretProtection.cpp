#include "platform/SecretProtection.h"

#include "platform/SettingsFile.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr unsigned char kFormatVersion = 0x01;
constexpr int kKeySize = 32;
constexpr int kNonceSize = 12;
constexpr int kTagSize = 16;
const char kAssociatedLabel[] = "TavmoraOrganizer stored secret";

struct CipherContextDeleter
{
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;

// Wipes key bytes when they go out of scope.
struct KeyBytes
{
    QByteArray bytes;
    ~KeyBytes()
    {
        if (!bytes.isEmpty())
            OPENSSL_cleanse(bytes.data(), static_cast<size_t>(bytes.size()));
    }
};

QByteArray AssociatedData()
{
    QByteArray aad(1, static_cast<char>(kFormatVersion));
    aad.append(kAssociatedLabel);
    return aad;
}

QString KeyFolder()
{
    return QFileInfo(GetSettingsFilePath()).absolutePath() + QStringLiteral("/keys");
}

enum class KeyRead { Ok, Missing, Damaged };

KeyRead ReadKeyFile(const QByteArray& path, QByteArray& key)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return errno == ENOENT ? KeyRead::Missing : KeyRead::Damaged;
    key.resize(kKeySize + 1);
    qsizetype done = 0;
    while (done < key.size()) {
        const ssize_t n = ::read(fd, key.data() + done, static_cast<size_t>(key.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    ::close(fd);
    if (done != kKeySize) {
        OPENSSL_cleanse(key.data(), static_cast<size_t>(key.size()));
        key.clear();
        return KeyRead::Damaged;
    }
    key.resize(kKeySize);
    return KeyRead::Ok;
}

bool EnsureKeyFolder(const QString& folder)
{
    if (!QDir().mkpath(folder))
        return false;
    const QByteArray name = QFile::encodeName(folder);
    struct stat info
    {
    };
    if (::lstat(name.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return false;
    return (info.st_mode & 0777) == 0700 || ::chmod(name.constData(), 0700) == 0;
}

// Writes a new key so that it appears whole or not at all: a private
// temporary file is filled and then linked to the key's name, which fails
// when another thread or process got there first; that key is then used.
bool CreateKeyFile(const QByteArray& path, QByteArray& key)
{
    key.resize(kKeySize);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), kKeySize) != 1)
        return false;
    QByteArray temp = path + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC); // mode 0600
    if (fd < 0)
        return false;
    qsizetype done = 0;
    while (done < key.size()) {
        const ssize_t n = ::write(fd, key.constData() + done, static_cast<size_t>(key.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    const bool written = done == key.size() && ::fsync(fd) == 0;
    ::close(fd);
    bool linked = false;
    bool lost = false;
    if (written) {
        linked = ::link(temp.constData(), path.constData()) == 0;
        lost = !linked && errno == EEXIST;
    }
    ::unlink(temp.constData());
    OPENSSL_cleanse(key.data(), static_cast<size_t>(key.size()));
    key.clear();
    if (!linked && !lost)
        return false;
    return ReadKeyFile(path, key) == KeyRead::Ok;
}

bool GetKey(bool create, QByteArray& key, CString& error)
{
    const QString folder = KeyFolder();
    const QByteArray path = QFile::encodeName(folder + QStringLiteral("/secret-protection.key"));
    switch (ReadKeyFile(path, key)) {
    case KeyRead::Ok:
        return true;
    case KeyRead::Damaged:
        error = CString::Formatted(L"The secret key file %s cannot be read or is damaged.",
                                   CString(QFile::decodeName(path)));
        return false;
    case KeyRead::Missing:
        break;
    }
    if (!create) {
        error = L"No secret key exists yet.";
        return false;
    }
    if (!EnsureKeyFolder(folder) || !CreateKeyFile(path, key)) {
        error = CString::Formatted(L"The secret key file %s could not be created.", CString(QFile::decodeName(path)));
        return false;
    }
    return true;
}

} // namespace

SecretKeyState CheckSecretKey()
{
    const QByteArray path = QFile::encodeName(GetSecretKeyFilePath().q());
    struct stat info
    {
    };
    if (::lstat(path.constData(), &info) != 0)
        return errno == ENOENT ? SecretKeyState::Missing : SecretKeyState::Unreadable;
    if (!S_ISREG(info.st_mode))
        return SecretKeyState::NotAFile;
    KeyBytes key;
    if (ReadKeyFile(path, key.bytes) == KeyRead::Ok)
        return SecretKeyState::Usable;
    return info.st_size != kKeySize ? SecretKeyState::WrongLength : SecretKeyState::Unreadable;
}

CString DescribeSecretKeyState(SecretKeyState state)
{
    switch (state) {
    case SecretKeyState::Usable:
        return CString(L"can be read");
    case SecretKeyState::Missing:
        return CString(L"is missing");
    case SecretKeyState::WrongLength:
        return CString(L"does not have the length of a key");
    case SecretKeyState::NotAFile:
        return CString(L"is not a file");
    case SecretKeyState::Unreadable:
        break;
    }
    return CString(L"cannot be read");
}

bool ReplaceSecretKey(CString& error)
{
    error.Empty();
    const QString path = GetSecretKeyFilePath().q();
    const QByteArray native = QFile::encodeName(path);
    struct stat info
    {
    };
    if (::lstat(native.constData(), &info) == 0) {
        const QString aside = path + QStringLiteral(".unusable-")
                              + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
        if (::rename(native.constData(), QFile::encodeName(aside).constData()) != 0) {
            error = CString::Formatted(L"The secret key file %s could not be moved aside.", CString(path));
            return false;
        }
    }
    KeyBytes key;
    return GetKey(true, key.bytes, error);
}

CString GetSecretKeyFilePath()
{
    return CString(KeyFolder() + QStringLiteral("/secret-protection.key"));
}

CString BytesToUpperHex(const QByteArray& bytes)
{
    return CString(QString::fromLatin1(bytes.toHex().toUpper()));
}

bool HexToBytes(const CString& hex, QByteArray& bytes)
{
    bytes.clear();
    const QString& text = hex.q();
    if (text.size() % 2 != 0)
        return false;
    bytes.reserve(text.size() / 2);
    for (qsizetype i = 0; i < text.size(); i += 2) {
        int value = 0;
        for (qsizetype j = i; j < i + 2; ++j) {
            const char16_t c = text[j].unicode();
            int digit;
            if (c >= u'0' && c <= u'9')
                digit = c - u'0';
            else if (c >= u'A' && c <= u'F')
                digit = c - u'A' + 10;
            else if (c >= u'a' && c <= u'f')
                digit = c - u'a' + 10;
            else {
                bytes.clear();
                return false;
            }
            value = value * 16 + digit;
        }
        bytes.append(static_cast<char>(value));
    }
    return true;
}

bool ProtectSecret(const CString& plain, CString& protectedHex, CString& error)
{
    protectedHex.Empty();
    if (plain.IsEmpty())
        return true;
    KeyBytes key;
    if (!GetKey(true, key.bytes, error))
        return false;

    KeyBytes text; // the plain text, wiped afterwards
    text.bytes = plain.ToUtf8();
    QByteArray sealed(1 + kNonceSize + text.bytes.size() + kTagSize, '\0');
    auto* out = reinterpret_cast<unsigned char*>(sealed.data());
    out[0] = kFormatVersion;
    unsigned char* nonce = out + 1;
    unsigned char* cipherText = nonce + kNonceSize;
    unsigned char* tag = cipherText + text.bytes.size();
    const QByteArray aad = AssociatedData();

    CipherContext ctx(EVP_CIPHER_CTX_new());
    int length = 0;
    int finalLength = 0;
    const bool ok =
        ctx && RAND_bytes(nonce, kNonceSize) == 1
        && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
        && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1
        && EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr,
                              reinterpret_cast<const unsigned char*>(key.bytes.constData()), nonce)
               == 1
        && EVP_EncryptUpdate(ctx.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(aad.constData()),
                             static_cast<int>(aad.size()))
               == 1
        && EVP_EncryptUpdate(ctx.get(), cipherText, &length,
                             reinterpret_cast<const unsigned char*>(text.bytes.constData()),
                             static_cast<int>(text.bytes.size()))
               == 1
        && EVP_EncryptFinal_ex(ctx.get(), cipherText + length, &finalLength) == 1
        && length + finalLength == text.bytes.size()
        && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, tag) == 1;
    if (!ok) {
        error = L"The secret could not be protected because encryption failed.";
        return false;
    }
    protectedHex = BytesToUpperHex(sealed);
    return true;
}

CString UnprotectSecret(const CString& protectedHex)
{
    if (protectedHex.IsEmpty())
        return CString(L"");
    QByteArray sealed;
    if (!HexToBytes(protectedHex, sealed) || sealed.size() < 1 + kNonceSize + kTagSize
        || static_cast<unsigned char>(sealed[0]) != kFormatVersion)
        return CString(L"");
    KeyBytes key;
    CString ignored;
    if (!GetKey(false, key.bytes, ignored))
        return CString(L"");

    const auto* in = reinterpret_cast<const unsigned char*>(sealed.constData());
    const unsigned char* nonce = in + 1;
    const unsigned char* cipherText = nonce + kNonceSize;
    const int cipherLength = static_cast<int>(sealed.size()) - 1 - kNonceSize - kTagSize;
    const unsigned char* tag = cipherText + cipherLength;
    const QByteArray aad = AssociatedData();

    KeyBytes text;
    text.bytes.resize(cipherLength + 16);
    auto* plain = reinterpret_cast<unsigned char*>(text.bytes.data());
    CipherContext ctx(EVP_CIPHER_CTX_new());
    int length = 0;
    int finalLength = 0;
    const bool ok =
        ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
        && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1
        && EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr,
                              reinterpret_cast<const unsigned char*>(key.bytes.constData()), nonce)
               == 1
        && EVP_DecryptUpdate(ctx.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(aad.constData()),
                             static_cast<int>(aad.size()))
               == 1
        && EVP_DecryptUpdate(ctx.get(), plain, &length, cipherText, cipherLength) == 1
        && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, const_cast<unsigned char*>(tag)) == 1
        && EVP_DecryptFinal_ex(ctx.get(), plain + length, &finalLength) == 1;
    if (!ok)
        return CString(L"");
    return CString::FromUtf8(text.bytes.constData(), length + finalLength);
}
