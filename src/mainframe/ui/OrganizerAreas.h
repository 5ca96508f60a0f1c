#pragma once

// What each area gives the shared parts of the program, which core takes
// through its registration lists without naming an area: the document's
// views, the Options sheet's pages, the start-up and shut-down steps and the
// context menus. The program's main registers them all before the
// application object starts; a test registers the part it needs.

// The page of the Options sheet that lists the mail accounts (the first of
// the areas' pages, after Main).
constexpr int kOptionsPageMailAccounts = 1;

// The document's view of each area that has one (Mail).
void RegisterAreaViews();
// The mail pages of the Options sheet: accounts, categories, spam senders.
void RegisterAreaOptionsPages();
// The address book's vCard on the command line; the IMAP sessions closed
// at the end.
void RegisterAreaLifecycles();
// The context menus of every window (RegisterMainContextMenus).
void RegisterAreaContextMenus();

// All of the above.
void RegisterOrganizerAreas();
