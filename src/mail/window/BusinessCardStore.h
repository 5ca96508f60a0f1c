#pragma once

#include "platform/CString.h"

#include <iosfwd>
#include <vector>

class CSqliteDatabase;

// The user's business cards: table email_business_cards of
// "settings.db.sqlite". Every call opens the file, works and closes it;
// failures give false and "SQLite error: ..." in error.
struct BusinessCard
{
    int id = 0; // 0 or less: not stored yet
    CString displayName;
    CString fullName;
    CString title;
    CString company;
    CString email;
    CString phone;
    CString website;
    CString address;
    CString html;
    bool isDefault = false;

    friend bool operator==(const BusinessCard&, const BusinessCard&) = default;
};

void PrintTo(const BusinessCard& card, std::ostream* os);

bool OpenBusinessCardStore(CSqliteDatabase& db, CString& error);

// The default card first, then by display name without regard to case.
bool LoadBusinessCards(std::vector<BusinessCard>& out, CString& error);

// Inserts (id 0 or less; the card gets its new id) or updates. A default
// card clears the flag of every other card in the same transaction, so a
// failed save leaves the previous default as it was.
bool SaveBusinessCard(BusinessCard& card, CString& error);

bool DeleteBusinessCard(int id, CString& error);
