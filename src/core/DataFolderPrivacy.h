#pragma once

// The data folder holds mail, addresses, account logins and passwords: no
// other local user may read any of it.

// Every file and folder this process makes from now on is owner-only.
void UsePrivateFileCreationMask();
// Makes the data folder and everything below it owner-only (folders 0700,
// files 0600), for what an earlier run or another program made with wider
// modes; the settings file too. Links are left as they are, never followed.
void MakeDataFolderPrivate();
