#pragma once

#include "platform/CString.h"

// Mail templates: ".tvt" files of five length-prefixed strings (To, Cc, Bcc,
// Subject, the HTML body) and nothing else, so no attachment travels with
// a template.
struct MailTemplate
{
    CString to;
    CString cc;
    CString bcc;
    CString subject;
    CString body;

    friend bool operator==(const MailTemplate&, const MailTemplate&) = default;
};

// The data folder's "Mail Templates", created when missing; ends in "/".
CString GetMailTemplatesFolder();

// Writes the template in one step (a reader sees the old or the new file).
bool SaveMailTemplate(const CString& path, const MailTemplate& mailTemplate, CString& error);
// Reads the five strings in order; the fields read before an error stay.
bool LoadMailTemplate(const CString& path, MailTemplate& mailTemplate, CString& error);
