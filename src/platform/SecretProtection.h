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
