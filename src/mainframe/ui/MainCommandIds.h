#pragma once

// Command, element and timer ids of the main window. The numbers are the
// program's own and stay fixed: profiles, key tips and other windows use them.

// Framework commands.
constexpr int ID_FILE_NEW = 57600;
constexpr int ID_FILE_OPEN = 57601;
constexpr int ID_FILE_CLOSE = 57602;
constexpr int ID_FILE_SAVE = 57603;
constexpr int ID_FILE_SAVE_AS = 57604;
constexpr int ID_FILE_PRINT = 57607;
constexpr int ID_FILE_PRINT_DIRECT = 57608;
constexpr int ID_FILE_PRINT_PREVIEW = 57609;
constexpr int ID_EDIT_COPY = 57634;
constexpr int ID_EDIT_CUT = 57635;
constexpr int ID_EDIT_PASTE = 57637;
constexpr int ID_EDIT_UNDO = 57643;
constexpr int ID_APP_ABOUT = 57664;
constexpr int ID_APP_EXIT = 57665;

// Application button and menu.
constexpr int ID_APP_MAIN_BUTTON = 32910;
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
constexpr int ID_APP_OPTIONS = 32967;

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

// Mail.
constexpr int ID_GRID_COLUMN_AUTO_RESIZE = 32875;
constexpr int ID_GRID_FIELD_CHOOSER = 32877;
constexpr int ID_GRID_GROUP_BOX = 32878;
constexpr int ID_MAIL_MARK_UNREAD = 32894;
constexpr int ID_MAIL_MOVE_TO_FOLDER = 32895;
constexpr int ID_MAIL_SEARCH = 32905;
constexpr int ID_MAIL_ADDRESS_BOOK = 32906;
constexpr int ID_MAIL_CHECK_NAMES = 32907;
constexpr int ID_MAIL_NEW = 32908;
constexpr int ID_MAIL_DELETE = 32909;
constexpr int ID_MAIL_SEND_RECEIVE = 33216;
constexpr int ID_MAIL_CLEAR_SEARCH = 33220;
constexpr int ID_MAIL_FILTER_NEW = 33223;
constexpr int ID_MAIL_FILTER_ALL = 33224;
constexpr int ID_MAIL_SUMMARIZE = 33225;
constexpr int ID_MAIL_FILTER_FLAGGED = 33232;
constexpr int ID_MAIL_FILTER_ATTACHMENTS = 33233;
constexpr int ID_MAIL_CREATE_RULE = 33234;
constexpr int ID_MAIL_APPLY_RULES = 33235;
constexpr int ID_MAIL_EDIT_RULES = 33236;
constexpr int ID_MAIL_STATUS = 33237;
constexpr int ID_SECURITY_QUARANTINE = 33248;
constexpr int ID_MAIL_IMAGE_CLEANUP = 33249;
constexpr int ID_MAIL_SIMULATE_RULES = 33254;
constexpr int ID_MAIL_CONVERSATIONS = 33259;
constexpr int ID_MAIL_UNDO_SEND = 33260;
constexpr int ID_MAIL_CREATE_TASK = 33261;
constexpr int ID_MAIL_CREATE_APPOINTMENT = 33262;
constexpr int ID_MAIL_SAVE_SEARCH = 33268;
constexpr int ID_MAIL_SAVED_SEARCHES = 33269;
constexpr int ID_MAIL_SAVED_DRAFTS = 33270;
constexpr int ID_MAIL_SCHEDULED_MESSAGES = 33271;
constexpr int ID_MAIL_OFFLINE_MODE = 33272;
constexpr int ID_MAIL_CLEANUP = 33273;
constexpr int ID_MAIL_EXPLAIN_SECURITY = 33274;

// Calendar.
constexpr int ID_CALENDAR_COMPRESS_WEEKEND = 32922;
constexpr int ID_CALENDAR_VIEW_DURATION = 32923;
constexpr int ID_CALENDAR_APPOINTMENT_GRADIENT = 32924;
constexpr int ID_CALENDAR_ROUNDED_CORNERS = 32925;
constexpr int ID_CALENDAR_DRAW_TIME_AS_ICONS = 32926;
constexpr int ID_CALENDAR_SHOW_END_TIME = 32927;
constexpr int ID_CALENDAR_GOTO_DATE = 32928;
constexpr int ID_CALENDAR_GOTO_THIS_DAY = 32929;
constexpr int ID_CALENDAR_GOTO_TODAY = 32930;
constexpr int ID_CALENDAR_VIEW_DAY = 32931;
constexpr int ID_CALENDAR_VIEW_MONTH = 32932;
constexpr int ID_CALENDAR_VIEW_WEEK = 32933;
constexpr int ID_CALENDAR_VIEW_WORK_WEEK = 32934;
constexpr int ID_CALENDAR_NEW_APPOINTMENT = 32935;
constexpr int ID_CALENDAR_NEW_APPOINTMENT_ITEM = 32936;
constexpr int ID_CALENDAR_NEW_EVENT = 32937;
constexpr int ID_CALENDAR_NEW_RECURRING_APPOINTMENT = 32938;
constexpr int ID_CALENDAR_NEW_RECURRING_EVENT = 32939;
constexpr int ID_CALENDAR_OPEN = 32940;
constexpr int ID_CALENDAR_DELETE = 32941;
constexpr int ID_CALENDAR_TIME_SCALE_5 = 32943;
constexpr int ID_CALENDAR_TIME_SCALE_6 = 32944;
constexpr int ID_CALENDAR_TIME_SCALE_10 = 32945;
constexpr int ID_CALENDAR_TIME_SCALE_15 = 32946;
constexpr int ID_CALENDAR_TIME_SCALE_20 = 32947;
constexpr int ID_CALENDAR_TIME_SCALE_30 = 32948;
constexpr int ID_CALENDAR_TIME_SCALE_60 = 32949;
constexpr int ID_CALENDAR_TIME_SCALE = 32950;
constexpr int ID_CALENDAR_COLOR = 32976;
constexpr int ID_CALENDAR_VIEW_SCHEDULE = 32998;
constexpr int ID_CALENDAR_SYNC_GOOGLE = 32999;
constexpr int ID_CALENDAR_SYNC_MICROSOFT = 33001;
constexpr int ID_CALENDAR_VIEW_LIST = 33227;

// Tasks and Password Keeper.
constexpr int ID_TASKS_PLACEHOLDER = 32800;
constexpr int ID_PASSWORD_ADD = 32802;
constexpr int ID_PASSWORD_EDIT = 32803;
constexpr int ID_PASSWORD_DELETE = 32804;
constexpr int ID_PASSWORD_GENERATE = 32805;
constexpr int ID_TASKS_MARK_COMPLETE = 32960;
constexpr int ID_TASKS_NEW = 32961;
constexpr int ID_TASKS_OPEN = 32962;
constexpr int ID_TASKS_DELETE = 32963;
constexpr int ID_PASSWORD_ADD_FOLDER = 33217;

// Address Book.
constexpr int ID_ADDRESSBOOK_NEW_CONTACT = 33276;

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

// Other windows' commands the main window knows.
constexpr int ID_FORMAT_FONT_DIALOG = 32855;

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
constexpr int ID_DESKTOP_ALERT_LINK = 101;

// Navigation bar pages.
constexpr int IDC_HOME_PAGE = 1136;
constexpr int IDC_MAIL_PAGE = 1134;
constexpr int IDC_CALENDAR_PAGE = 1135;
constexpr int IDC_TASKS_PAGE = 1137;
constexpr int IDC_PASSWORD_PAGE = 1162;

// Private messages of the main window and its navigation bar.
constexpr int UM_MAIL_FOLDER_SELECTED = 0x8065;
constexpr int UM_PASSWORD_FOLDER_SELECTED = 0x8066;
constexpr int UM_PASSWORD_FOLDERS_CHANGED = 0x8067;
constexpr int UM_CALENDAR_SOURCES_CHANGED = 0x80D2;
constexpr int UM_CALENDAR_COLORS_CHANGED = 0x80D3;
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
