#pragma once

#include "records/AddressBookStore.h"

#include <QtCore/QByteArray>

#include <vector>

// vCard 3.0 exchange of contacts. Files are written as UTF-8 with CR LF line
// ends and read as UTF-8 when they are valid UTF-8, else as Latin-1.

// The vCard text of one contact ("BEGIN:VCARD" .. "END:VCARD", each line
// ending with CR LF).
CString FormatVCard(const ContactRecord& contact);

// Value escaping and its exact inverse: "\" "," ";" and line ends.
CString EscapeVCardValue(const CString& value);
CString UnescapeVCardValue(const CString& value);

// The text of a vCard file's bytes.
CString DecodeVCardBytes(const QByteArray& bytes);

// One contact per card of the text (BEGIN:VCARD .. END:VCARD), folded lines
// joined. Text without any BEGIN line is read as one card.
std::vector<ContactRecord> ParseVCardText(const CString& text);

// Writes FormatVCard's text to the file, replacing it.
bool ExportVCardFile(const ContactRecord& contact, const CString& path, CString& error);

// Reads every card of the file and stores each as a new contact, all or
// none. contacts receives what was stored, with the new ids.
bool ImportVCardFileContacts(const CString& path, std::vector<ContactRecord>& contacts, CString& error);

// The same, for callers that name one contact: contact receives the first
// card stored.
bool ImportVCardFile(const CString& path, ContactRecord& contact, CString& error);
