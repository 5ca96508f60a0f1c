#pragma once

#include "platform/CString.h"

#include <cstddef>
#include <functional>

// Random passwords from chosen character sets.

struct PasswordGeneratorSettings
{
    int length = 18; // 4..128
    bool upper = true;
    bool lower = true;
    bool digits = true;
    bool special = true;        // "!@#$%^&*()-_=+"
    int minimumDigits = 1;      // 0..length
    bool excludeSimilar = true; // no 0, 1, I, O, l, o

    friend bool operator==(const PasswordGeneratorSettings&, const PasswordGeneratorSettings&) = default;
};

// Fills the buffer with random bytes fit for secrets; false when the source
// failed (then nothing it wrote is used).
using RandomBytesSource = std::function<bool(unsigned char* buffer, std::size_t size)>;
// OpenSSL's RAND_bytes.
const RandomBytesSource& SystemRandomBytes();

// A password of the settings' length (limited to 4..128) from the chosen
// sets, every character equally likely, with at least the minimum number of
// digits (limited to the length; none when digits are off), each at its
// own position. No set chosen gives an empty password. When the random
// source fails there is no password: false with "The password could not be
// generated.".
bool GenerateRandomPassword(const PasswordGeneratorSettings& settings, CString& password, CString& error,
                            const RandomBytesSource& random = SystemRandomBytes());
// The same with the system's random source; empty when it failed.
CString GenerateRandomPassword(int length, bool upper, bool lower, bool digits, bool special, int minimumDigits,
                               bool excludeSimilar);

// Which setting is wrong, checked in this order, with the sentence that says so.
enum class PasswordSettingsProblem { None, Length, MinimumDigits, CharacterSets };
PasswordSettingsProblem CheckPasswordGeneratorSettings(const PasswordGeneratorSettings& settings, CString& message);
