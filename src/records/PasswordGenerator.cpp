/*
 * Builds a password in two passes: it fills each position from one pool of the chosen sets, then
 * overwrites randomly picked non-digit positions until the minimum number of digits is met. Both
 * passes draw through one CUniformChoices object, which turns bytes from the random source into
 * evenly spread numbers. The password is handed over as the last step, so a source that fails
 * part-way leaves it empty. Out-of-range settings are limited here, while
 * CheckPasswordGeneratorSettings refuses them with a message.
 */
#include "records/PasswordGenerator.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <vector>

namespace {

const QString kUpperSet = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ");
const QString kLowerSet = QStringLiteral("abcdefghijklmnopqrstuvwxyz");
const QString kDigitSet = QStringLiteral("0123456789");
const QString kSpecialSet = QStringLiteral("!@#$%^&*()-_=+");
// Taken out of the letter and digit sets on request; kSpecialSet holds none of these characters
// and is used unfiltered.
const QString kSimilar = QStringLiteral("01IOlo");

QString WithoutSimilar(const QString& set, bool exclude)
{
    if (!exclude)
        return set;
    QString kept;
    for (const QChar c : set) {
        if (!kSimilar.contains(c))
            kept.append(c);
    }
    return kept;
}

// Unbiased choices from a random byte stream: a byte is used only below the
// largest multiple of the range under 256, so no value comes up more often
// than another.
class CUniformChoices
{
public:
    // Keeps a reference to the source, not a copy, so the source must outlive this object.
    explicit CUniformChoices(const RandomBytesSource& random) : m_random(random) {}
    // The buffer held the bytes that decided the password, so it is wiped; OPENSSL_cleanse is used
    // because a plain memset just before destruction may be optimized away.
    ~CUniformChoices() { OPENSSL_cleanse(m_bytes.data(), m_bytes.size()); }
    CUniformChoices(const CUniformChoices&) = delete;
    CUniformChoices& operator=(const CUniformChoices&) = delete;

    // A number from 0 to range - 1 (range 1..256); false when the source failed.
    bool Next(int range, int& value)
    {
        // With range 10, 256 % 10 is 6 and the limit is 250: bytes 250 to 255 are drawn again, and
        // 137 gives 7. Without the limit, 0 to 5 would come up slightly more often. A range of 0
        // would divide by zero.
        const int limit = 256 - 256 % range;
        for (;;) {
            if (m_used == m_bytes.size()) {
                if (!m_random || !m_random(m_bytes.data(), m_bytes.size()))
                    return false;
                m_used = 0;
            }
            const int byte = m_bytes[m_used++];
            if (byte < limit) {
                value = byte % range;
                return true;
            }
        }
    }

private:
    const RandomBytesSource& m_random;
    std::array<unsigned char, 64> m_bytes{};
    // Starts at the buffer size, so the first Next fills the buffer before reading it; the two
    // sizes must change together.
    std::size_t m_used = 64;
};

bool IsDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

} // namespace

const RandomBytesSource& SystemRandomBytes()
{
    // Lives until the program ends, so the returned reference can be kept. RAND_bytes reports
    // success as 1 and failure as 0 or -1, hence the exact comparison.
    static const RandomBytesSource source = [](unsigned char* buffer, std::size_t size) {
        return RAND_bytes(buffer, static_cast<int>(size)) == 1;
    };
    return source;
}

bool GenerateRandomPassword(const PasswordGeneratorSettings& settings, CString& password, CString& error,
                            const RandomBytesSource& random)
{
    password = CString(L"");
    // Kept apart from the pool because the second pass draws from digits alone; with similar
    // characters excluded it is "23456789".
    const QString digitSet = settings.digits ? WithoutSimilar(kDigitSet, settings.excludeSimilar) : QString();
    QString pool;
    if (settings.upper)
        pool += WithoutSimilar(kUpperSet, settings.excludeSimilar);
    if (settings.lower)
        pool += WithoutSimilar(kLowerSet, settings.excludeSimilar);
    pool += digitSet;
    if (settings.special)
        pool += kSpecialSet;
    if (pool.isEmpty())
        return true;

    const int length = std::clamp(settings.length, 4, 128);
    // Limiting this to the length guarantees that there are enough non-digit positions for the
    // second pass.
    const int minimumDigits =
        digitSet.isEmpty() || settings.minimumDigits < 0 ? 0 : std::min(settings.minimumDigits, length);
    CUniformChoices choices(random);
    QString text(length, QChar(u' '));
    std::vector<int> otherPositions;
    int value = 0;
    for (int i = 0; i < length; ++i) {
        if (!choices.Next(static_cast<int>(pool.size()), value)) {
            error = L"The password could not be generated.";
            return false;
        }
        text[i] = pool[value];
        if (!IsDigit(text[i]))
            otherPositions.push_back(i);
    }
    // Missing digits go to distinct positions that do not hold one yet, each
    // picked at random from those left.
    const int missing = minimumDigits - (length - static_cast<int>(otherPositions.size()));
    // With length 18, a minimum of 4 and 2 digits already drawn, 16 positions remain and 2 digits
    // are missing. When enough digits came up by chance, the count is zero or negative and the
    // loop does not run.
    for (int j = 0; j < missing; ++j) {
        int pick = 0;
        int digit = 0;
        if (!choices.Next(static_cast<int>(otherPositions.size()) - j, pick)
            || !choices.Next(static_cast<int>(digitSet.size()), digit)) {
            error = L"The password could not be generated.";
            return false;
        }
        // Moves the picked position into the used front part of the list; later picks start behind
        // it, so no position is chosen twice.
        std::swap(otherPositions[j], otherPositions[j + pick]);
        text[otherPositions[j]] = digitSet[digit];
    }
    password = CString(std::move(text));
    return true;
}

CString GenerateRandomPassword(int length, bool upper, bool lower, bool digits, bool special, int minimumDigits,
                               bool excludeSimilar)
{
    PasswordGeneratorSettings settings;
    settings.length = length;
    settings.upper = upper;
    settings.lower = lower;
    settings.digits = digits;
    settings.special = special;
    settings.minimumDigits = minimumDigits;
    settings.excludeSimilar = excludeSimilar;
    CString password;
    CString error;
    // The result can be dropped because a failure leaves the password empty.
    GenerateRandomPassword(settings, password, error);
    return password;
}

PasswordSettingsProblem CheckPasswordGeneratorSettings(const PasswordGeneratorSettings& settings, CString& message)
{
    if (settings.length < 4 || settings.length > 128) {
        message = L"Enter a password length from 4 to 128 characters.";
        return PasswordSettingsProblem::Length;
    }
    // Relies on the length having passed the check above, since it is the upper bound here; it
    // applies even when digits are switched off.
    if (settings.minimumDigits < 0 || settings.minimumDigits > settings.length) {
        message = L"Minimum number of digits must be between 0 and the password length.";
        return PasswordSettingsProblem::MinimumDigits;
    }
    if (!settings.upper && !settings.lower && !settings.digits && !settings.special) {
        message = L"Select at least one character set.";
        return PasswordSettingsProblem::CharacterSets;
    }
    message.Empty();
    return PasswordSettingsProblem::None;
}
