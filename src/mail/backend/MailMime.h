#pragma once

// Mail in MIME form: decoding what arrives, repairing its text, building
// what leaves.
#include "mail/backend/MailMimeBuild.h"
#include "mail/backend/MailMimeDecode.h"
#include "mail/backend/MailMimeText.h"
