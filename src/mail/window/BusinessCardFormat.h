#pragma once

#include "platform/CString.h"

struct BusinessCard;

// The forms a business card takes in mail: an HTML block, plain text and a
// vCard 3.0 file in the databases folder's business_cards folder.

CString BuildBusinessCardHtml(const BusinessCard& card);
// The trimmed, non-empty values of display name, title, company, e-mail,
// phone, website and address, one a line (CR LF).
CString BuildBusinessCardText(const BusinessCard& card);
// "BEGIN:VCARD" .. "END:VCARD" with CR LF line ends; values escaped as the
// address book escapes them.
CString BuildBusinessCardVCard(const BusinessCard& card);
// The display name as a file name: "business-card" when empty, characters
// that file names cannot hold replaced by "_", ".vcf" appended.
CString MakeBusinessCardFileName(const CString& displayName);

extern const wchar_t* const kBusinessCardFolderErrorText; // "Unable to create the business card attachment folder."
extern const wchar_t* const kBusinessCardFileErrorText;   // "Unable to create the vCard attachment."

// Writes the vCard text as UTF-8 into business_cards/fileName of the
// databases folder (the folder made when missing, the file replaced
// whole); path receives the file's full path. The file name passes through
// the safe attachment name first, so it never leaves that folder.
bool WriteBusinessCardAttachment(const CString& vcard, const CString& fileName, CString& path, CString& error);
