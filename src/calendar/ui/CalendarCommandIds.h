#pragma once

#include "core/ui/CommandIds.h"

// Commands of the Calendar ribbon category and the calendar views, the
// calendar page of the navigation bar and its private messages. The numbers
// are the program's own and stay fixed.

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
constexpr int ID_CALENDAR_TOGGLE_TOOLTIPS = 32942;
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
// Opens the Google Calendar settings dialog; always enabled.
constexpr int ID_CALENDAR_GOOGLE_SETTINGS = 33000;
constexpr int ID_CALENDAR_SYNC_MICROSOFT = 33001;
constexpr int ID_CALENDAR_VIEW_LIST = 33227;

// The navigation bar's Calendar page and what it reports.
constexpr int IDC_CALENDAR_PAGE = 1135;
constexpr int UM_CALENDAR_SOURCES_CHANGED = 0x80D2;
constexpr int UM_CALENDAR_COLORS_CHANGED = 0x80D3;

// Posted to the calendar view by every change to store (one save runs for
// any number of requests made before it).
constexpr int UM_CALENDAR_SAVE = 0x8065;
// The control id of the calendar view's results list.
constexpr int IDC_CALENDAR_RESULTS_LIST = 7410;
