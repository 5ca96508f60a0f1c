#pragma once

#include "core/ui/CommandIds.h"

// Commands of the Mail ribbon category and the Mail view, the mail page of
// the navigation bar and its private message. The numbers are the program's
// own and stay fixed.

// Mail.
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
// Spam.
constexpr int ID_MAIL_MARK_SPAM = 33215;
constexpr int ID_MAIL_NOT_SPAM = 33231;
constexpr int ID_MAIL_WHITELIST_SENDER = 33277;
constexpr int ID_MAIL_ANALYZE_SPAM = 33230;
constexpr int ID_MAIL_EXPLAIN_SECURITY = 33274;

// The navigation bar's Mail page and the folder it reports chosen.
constexpr int IDC_MAIL_PAGE = 1134;
constexpr int UM_MAIL_FOLDER_SELECTED = 0x8065;
