#pragma once

#include "platform/CString.h"

struct ImapMailFolder;

// What kind of folder a server folder is, decided in one place for the mail
// view, the folder pane, the spam commands and the mail routing. Only the
// server's special-use flag or the folder's own name counts, never a part of
// a longer name: "Projects/Binaries" is no Trash, "Junkers" no spam folder.

// The last segment of a folder path: the text after the last separator. With
// an unknown separator both "/" and "." end a segment.
CString LastFolderSegment(const CString& folderPath, const CString& separator = {});

// Trash: a last segment equal to "trash", "bin", "deleted items" or
// "deleted messages" (any case, blanks around it ignored).
bool IsTrashFolderName(const CString& folderPath, const CString& separator = {});
// The folder the server flags \Trash, or a folder whose name says Trash.
bool IsTrashFolder(const ImapMailFolder& folder);

// Spam: a last segment holding the word "spam" or "junk" (any case), as in
// "Junk", "Junk E-mail" or "INBOX.Spam".
bool IsSpamFolderName(const CString& folderPath, const CString& separator = {});
// The folder the server flags \Junk, or a folder whose name says spam.
bool IsSpamFolder(const ImapMailFolder& folder);
// The wider rule for what only reads spam folders (the sender-domain
// analysis, unread counts, address suggestions): the path holds "spam" or
// "junk" anywhere, as in "Spamverdacht", "Junkmail" or "INBOX/Spam/2024".
// Whatever may empty or fill a folder keeps to IsSpamFolderName.
bool PathMentionsSpam(const CString& folderPath);
