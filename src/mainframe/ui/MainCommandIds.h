#pragma once

#include "calendar/ui/CalendarCommandIds.h"
#include "core/ui/CommandIds.h"
#include "mail/view/ui/MailCommandIds.h"
#include "records/ui/RecordsCommandIds.h"

// Command, element and timer ids of the main window, beside the shared ones
// and the areas' own it includes above. The numbers are the program's own and
// stay fixed: profiles, key tips and other windows use them.

// Application menu.
constexpr int ID_FILE_PREPARE = 32829;
constexpr int ID_PREPARE_ADD_SIGNATURE = 32830;
constexpr int ID_PREPARE_ENCRYPT = 32831;
constexpr int ID_PREPARE_INSPECT = 32832;
constexpr int ID_PREPARE_MARK_FINAL = 32833;
constexpr int ID_PREPARE_PROPERTIES = 32834;
constexpr int ID_PREPARE_COMPATIBILITY = 32835;
constexpr int ID_FILE_PUBLISH = 32836;
constexpr int ID_PUBLISH_BLOG = 32837;
constexpr int ID_PUBLISH_WORKSPACE = 32838;
constexpr int ID_PUBLISH_DOCUMENT_SERVER = 32839;
constexpr int ID_FILE_SEND = 32845;
constexpr int ID_APP_SEND_EMAIL = 32846;

// View shortcuts of the application menu (ViewMode = id - ID_VIEW_HOME).
constexpr int ID_VIEW_HOME = 33100;
constexpr int ID_VIEW_MAIL = 33101;
constexpr int ID_VIEW_CALENDAR = 33102;
constexpr int ID_VIEW_TASKS = 33103;
constexpr int ID_VIEW_PASSWORD_KEEPER = 33104;
constexpr int ID_VIEW_ADDRESS_BOOK = 33105;

// Looks (chosen through the Style menu and the Home page's links).
constexpr int ID_VIEW_APPLOOK_FIRST = 33200;
constexpr int ID_VIEW_APPLOOK_OFFICE_2007_BLUE = 33200;
constexpr int ID_VIEW_APPLOOK_OFFICE_2007_BLACK = 33201;
constexpr int ID_VIEW_APPLOOK_OFFICE_2007_SILVER = 33202;
constexpr int ID_VIEW_APPLOOK_OFFICE_2007_AQUA = 33203;
constexpr int ID_VIEW_APPLOOK_WINDOWS_SCENIC = 33204;
constexpr int ID_VIEW_APPLOOK_OFFICE_2010_BLUE = 33205;
constexpr int ID_VIEW_APPLOOK_OFFICE_2010_SILVER = 33206;
constexpr int ID_VIEW_APPLOOK_OFFICE_2010_BLACK = 33207;
constexpr int ID_VIEW_APPLOOK_OFFICE_2013_WHITE = 33208;
constexpr int ID_VIEW_APPLOOK_OFFICE_2013_LIGHT_GRAY = 33209;
constexpr int ID_VIEW_APPLOOK_OFFICE_2013_DARK_GRAY = 33210;
constexpr int ID_VIEW_APPLOOK_OFFICE_2016_COLORFUL = 33211;
constexpr int ID_VIEW_APPLOOK_OFFICE_2016_DARK_GRAY = 33212;
constexpr int ID_VIEW_APPLOOK_OFFICE_2016_WHITE = 33213;
constexpr int ID_VIEW_APPLOOK_OFFICE_2016_BLACK = 33214;
constexpr int ID_VIEW_APPLOOK_LAST = 33214;
constexpr int ID_VIEW_STYLE = 32997;

// Home.
constexpr int ID_HOME_EMAIL = 32954;
constexpr int ID_HELP_CHECK_VERSION = 33238;
constexpr int ID_HELP_FORUM = 33240;
constexpr int ID_HELP_ABOUT = 32951;
constexpr int ID_ASSISTANT_ASK_OLLAMA = 33226;

// System.
constexpr int ID_DATABASE_BACKUP = 33228;
constexpr int ID_DATABASE_RESTORE = 33239;
constexpr int ID_SECURITY_UPDATE_CLAMAV = 33245;
constexpr int ID_HELP_SUPPORTING_SOFTWARE = 33246;
constexpr int ID_SECURITY_CHECK_YARA = 33247;
constexpr int ID_DATABASE_CHECK = 33250;
constexpr int ID_DATABASE_REPAIR = 33251;
constexpr int ID_SYSTEM_ACTIVITY_CENTER = 33252;
constexpr int ID_SYSTEM_SECURITY_DASHBOARD = 33253;
constexpr int ID_SYSTEM_CLEAR_COMPLETED = 33256;
constexpr int ID_SYSTEM_NOTIFICATION_CENTER = 33257;
constexpr int ID_MAIL_ACCOUNT_HEALTH = 33258;
constexpr int ID_SYSTEM_TASK_MANAGER = 33275;

// Bars, panes and status bar elements.
constexpr int ID_STATUS_MESSAGE_PANE = 32955;
constexpr int ID_STATUS_PROGRESS = 32956;
constexpr int ID_STATUS_REFRESH = 32957;
constexpr int ID_STATUS_ZOOM = 32958;
constexpr int ID_STATUS_ZOOM_SLIDER = 32959;
constexpr int ID_VIEW_CAPTION_BAR = 32973;
constexpr int ID_VIEW_OUTPUT = 32974;
constexpr int ID_VIEW_NAVIGATION = 32975;
constexpr int ID_RIBBON_BAR = 59398;
constexpr int ID_STATUS_BAR = 59393;

// Navigation bar pages.
constexpr int IDC_HOME_PAGE = 1136;

// Private messages of the main window and its navigation bar.
constexpr int UM_SEND_RECEIVE_FINISHED = 0x80D4;
constexpr int UM_SEND_RECEIVE_PROGRESS = 0x80D5;
constexpr int UM_SEND_RECEIVE_CANCEL = 0x80D6;
constexpr int UM_CLAMAV_CHECK_RESULT = 0x80D7;
constexpr int UM_YARA_UPDATE_RESULT = 0x80D8;
constexpr int UM_VERSION_CHECK_RESULT = 0x80D9;
// Results of the window's own short jobs.
constexpr int UM_YARA_ACTIVATION_RESULT = 0x80E0;
constexpr int UM_CLAMAV_STATUS_RESULT = 0x80E1;
constexpr int UM_YARA_VERSION_RESULT = 0x80E2;

// Timers of the main window.
constexpr int TIMER_STATUS_PROGRESS_START = 1;
constexpr int TIMER_STATUS_PROGRESS_STEP = 2;
constexpr int TIMER_RESTORE_VIEW_MODE = 3;
constexpr int TIMER_AUTO_MAIL_CHECK = 4;
constexpr int TIMER_MAIL_PANE_REFRESH = 5;
constexpr int TIMER_BACKUP_CHECK = 6;
constexpr int TIMER_STARTUP_VERSION_CHECK = 7;
