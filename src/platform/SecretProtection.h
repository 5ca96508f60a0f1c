#pragma once

#include "platform/CString.h"

// Protection of stored secrets (passwords, refresh tokens, client secrets)
// for the current user.
//
// A secret's UTF-8 text is sealed with AES-256-GCM under a random 32-byte key
// of this user. The key lives in its own file (mode 0600) in a folder of mode
// 0700 below the configuration folder, never beside the databases, so a
// backup of the databases never carries it. The sealed form is
//   version byte 0x01 | 12-byte nonce | cipher text | 16-byte tag
// written as upper-case hexadecimal, two digits per byte, no separators.
// The version byte and a fixed label are authenticated with the data, so any
// change to the stored text makes it unreadable.

// Seals a secret; an empty secret gives an empty text. False with one
// sentence when the key cannot be read or made or sealing fails; the
// output is then empty. The sentence never contains the secret.
bool ProtectSecret(const CString& plain, CString& protectedHex, CString& error);

// The plain text of a sealed secret. Empty for an empty text, damaged
// hexadecimal, a value sealed under another key (another user or machine),
// or a missing key; never an error.
CString UnprotectSecret(const CString& protectedHex);

// The key file of the current user ($XDG_CONFIG_HOME/Tavmora/Organizer/keys/...).
CString GetSecretKeyFilePath();

// Hexadecimal helpers of the stored form. HexToBytes accepts upper- and
// lower-case digits and fails on an odd length or any other character.
CString BytesToUpperHex(const QByteArray& bytes);
bool HexToBytes(const CString& hex, QByteArray& bytes);

// Whether the key file can seal and open secrets, looked at without making
// one: a missing key is made by the next ProtectSecret.
enum class SecretKeyState { Usable, Missing, WrongLength, NotAFile, Unreadable };
SecretKeyState CheckSecretKey();
// Why a key in that state opens no stored secret, as the end of a sentence
// that begins with "the secret key file <path>" ("is missing", ...).
CString DescribeSecretKeyState(SecretKeyState state);
// Moves an unusable key out of the way (kept beside it with the ending
// ".unusable-<time>") and makes a new one. Secrets sealed with the old key
// stay unreadable. False with one sentence when no new key could be made.
bool ReplaceSecretKey(CString& error);
