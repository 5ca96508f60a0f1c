#include "records/PasswordGenerator.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <random>

namespace {

// A reproducible byte stream, so the statistics below give the same answer
// on every run.
RandomBytesSource SeededGeneratorBytes(std::mt19937& engine)
{
    return [&engine](unsigned char* buffer, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i)
            buffer[i] = static_cast<unsigned char>(engine() & 0xFF);
        return true;
    };
}

PasswordGeneratorSettings GeneratorSettings(int length, bool upper, bool lower, bool digits, bool special,
                                            int minimumDigits, bool excludeSimilar)
{
    PasswordGeneratorSettings s;
    s.length = length;
    s.upper = upper;
    s.lower = lower;
    s.digits = digits;
    s.special = special;
    s.minimumDigits = minimumDigits;
    s.excludeSimilar = excludeSimilar;
    return s;
}

CString GenerateOrFail(const PasswordGeneratorSettings& settings, const RandomBytesSource& random = SystemRandomBytes())
{
    CString password;
    CString error;
    EXPECT_TRUE(GenerateRandomPassword(settings, password, error, random)) << error.ToStdString();
    return password;
}

int CountDigits(const CString& text)
{
    int digits = 0;
    for (const QChar c : text.q())
        digits += c.isDigit() ? 1 : 0;
    return digits;
}

// Pearson's statistic of character counts against equal likelihood.
double ChiSquare(const std::map<QChar, long>& counts, int categories, long total)
{
    const double expected = static_cast<double>(total) / categories;
    double sum = 0;
    for (const auto& [character, count] : counts)
        sum += (count - expected) * (count - expected) / expected;
    // Characters that never came up count too.
    sum += (categories - static_cast<int>(counts.size())) * expected;
    return sum;
}

// The 0.1 % point of the chi-square distribution with 75 degrees of freedom
// (76 characters).
constexpr double kChiSquare75At0001 = 118.6;

TEST(PasswordGenerator, LengthIsHeldToFourThrough128)
{
    const struct
    {
        int asked;
        int made;
    } rows[] = {{3, 4}, {-1, 4}, {4, 4}, {18, 18}, {128, 128}, {500, 128}};
    for (const auto& row : rows) {
        EXPECT_EQ(GenerateRandomPassword(row.asked, true, true, true, true, 1, true).GetLength(), row.made)
            << row.asked;
    }
    EXPECT_EQ(GenerateRandomPassword(18, false, false, false, false, 1, true), CString(L""));
}

TEST(PasswordGenerator, DrawsOnlyFromTheChosenSets)
{
    const struct
    {
        const char* name;
        PasswordGeneratorSettings settings;
        QString allowed;
    } rows[] = {
        {"similar excluded from letters and digits, not from the special set",
         GeneratorSettings(128, true, true, true, true, 0, true),
         QStringLiteral("ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnpqrstuvwxyz23456789!@#$%^&*()-_=+")},
        {"upper case only without similar", GeneratorSettings(128, true, false, false, false, 3, true),
         QStringLiteral("ABCDEFGHJKLMNPQRSTUVWXYZ")},
        {"digits only", GeneratorSettings(40, false, false, true, false, 0, false), QStringLiteral("0123456789")},
        {"digits only without similar", GeneratorSettings(40, false, false, true, false, 2, true),
         QStringLiteral("23456789")},
    };
    for (const auto& row : rows) {
        QString seen;
        for (int i = 0; i < 200; ++i) {
            const CString password = GenerateOrFail(row.settings);
            for (const QChar c : password.q()) {
                ASSERT_TRUE(row.allowed.contains(c)) << row.name << ": " << QString(c).toStdString();
                if (!seen.contains(c))
                    seen.append(c);
            }
        }
        EXPECT_EQ(seen.size(), row.allowed.size()) << row.name << ": every allowed character comes up";
    }
}

TEST(PasswordGenerator, MinimumDigitsAreAlwaysMet)
{
    for (const int length : {4, 18}) {
        for (int minimum = 1; minimum <= length; ++minimum) {
            for (int i = 0; i < 50; ++i) {
                const CString password =
                    GenerateOrFail(GeneratorSettings(length, true, true, true, true, minimum, true));
                ASSERT_EQ(password.GetLength(), length);
                ASSERT_GE(CountDigits(password), minimum) << password.ToStdString();
            }
        }
    }
    // A minimum beyond the length means every character; without digits it means nothing.
    EXPECT_EQ(CountDigits(GenerateOrFail(GeneratorSettings(6, true, true, true, false, 40, false))), 6);
    EXPECT_EQ(CountDigits(GenerateOrFail(GeneratorSettings(18, true, true, false, true, 5, false))), 0);
}

TEST(PasswordGenerator, EveryCharacterIsEquallyLikelyUnlikeTheModuloMapping)
{
    const QString pool = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789!@#$%^&*()-_=+");
    ASSERT_EQ(pool.size(), 76);
    constexpr long kCharacters = 1000000;

    std::mt19937 engine(20240501);
    const RandomBytesSource seeded = SeededGeneratorBytes(engine);
    std::map<QChar, long> counts;
    long total = 0;
    while (total < kCharacters) {
        const CString password = GenerateOrFail(GeneratorSettings(128, true, true, true, true, 0, false), seeded);
        for (const QChar c : password.q())
            ++counts[c];
        total += password.GetLength();
    }
    EXPECT_LT(ChiSquare(counts, 76, total), kChiSquare75At0001);

    // The same bytes taken modulo the pool's size favour its first 28
    // characters (256 = 3 x 76 + 28), which the statistic shows at once.
    std::mt19937 sameEngine(20240501);
    std::map<QChar, long> moduloCounts;
    for (long i = 0; i < kCharacters; ++i)
        ++moduloCounts[pool[static_cast<int>((sameEngine() & 0xFF) % 76)]];
    EXPECT_GT(ChiSquare(moduloCounts, 76, kCharacters), 100 * kChiSquare75At0001);
}

TEST(PasswordGenerator, FailingRandomSourceGivesNoPassword)
{
    int calls = 0;
    const RandomBytesSource failsAtOnce = [&calls](unsigned char*, std::size_t) {
        ++calls;
        return false;
    };
    const RandomBytesSource failsLater = [&calls](unsigned char* buffer, std::size_t size) {
        std::fill(buffer, buffer + size, static_cast<unsigned char>(7));
        return ++calls < 2;
    };
    for (const RandomBytesSource* source : {&failsAtOnce, &failsLater}) {
        calls = 0;
        CString password(L"left over");
        CString error;
        EXPECT_FALSE(
            GenerateRandomPassword(GeneratorSettings(128, true, true, true, true, 4, false), password, error, *source));
        EXPECT_GT(calls, 0);
        EXPECT_EQ(password, CString(L""));
        EXPECT_EQ(error, CString(L"The password could not be generated."));
    }
}

TEST(PasswordGenerator, SettingsAreCheckedInOrderWithTheirSentences)
{
    const struct
    {
        PasswordGeneratorSettings settings;
        PasswordSettingsProblem problem;
        const wchar_t* message;
    } rows[] = {
        {GeneratorSettings(3, true, true, true, true, 1, true), PasswordSettingsProblem::Length,
         L"Enter a password length from 4 to 128 characters."},
        {GeneratorSettings(129, false, false, false, false, 200, true), PasswordSettingsProblem::Length,
         L"Enter a password length from 4 to 128 characters."},
        {GeneratorSettings(18, true, true, true, true, 20, true), PasswordSettingsProblem::MinimumDigits,
         L"Minimum number of digits must be between 0 and the password length."},
        {GeneratorSettings(18, false, false, false, false, 1, true), PasswordSettingsProblem::CharacterSets,
         L"Select at least one character set."},
        {GeneratorSettings(18, false, false, false, true, 0, false), PasswordSettingsProblem::None, L""},
    };
    for (const auto& row : rows) {
        CString message;
        EXPECT_EQ(CheckPasswordGeneratorSettings(row.settings, message), row.problem);
        EXPECT_EQ(message, CString(row.message));
    }
}

} // namespace
