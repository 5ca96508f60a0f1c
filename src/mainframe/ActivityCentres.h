#pragma once

#include "mail/security/SecurityEngineLocations.h"
#include "platform/CString.h"

#include <cstddef>
#include <functional>
#include <vector>

// The texts of the System category's centres: the tail of the journal, the
// journal lines that matter to the user, the security engines' state, the
// supporting software and the database tools. Everything here reads and
// writes files only; the main window shows the texts.

constexpr std::size_t kActivityCenterLines = 250;
constexpr std::size_t kNotificationCenterLines = 200;

// Walks the file's lines from the last to the first, reading it backwards
// in blocks, so the newest lines of a journal of any size come at once. A
// line is passed without its line end (a CR before the LF is dropped too);
// the visitor returns false to stop. False when the file cannot be opened.
bool ForEachLineFromEnd(const CString& path, const std::function<bool(const CString& line)>& visit);

// The last lines of the file (at most maxLines), oldest first, each followed
// by CR LF; empty when the file cannot be read or holds nothing.
CString ReadLastLines(const CString& path, std::size_t maxLines);
// The last lines (at most maxLines) whose lower-cased form holds one of the
// notification words, joined as above.
CString ReadNotificationLines(const CString& path, std::size_t maxLines);

CString BuildActivityCenterText(const CString& journalPath);
CString BuildNotificationCenterText(const CString& journalPath);

// Starts the journal afresh (an emptied file that cannot be made is
// ignored) and writes the marker line.
void ClearCompletedActivity(const CString& journalPath);

// What the Security Dashboard shows.
struct SecurityDashboardState
{
    CString clamAvVersion;
    bool definitionsPresent = false;
    bool definitionsStale = true;
    double definitionAgeHours = 0.0;
    CString yaraVersion;
    bool spamAssassinAvailable = false;
    CString spamAssassinVersion;
    bool ollamaEnabled = false;
    CString ollamaProvider;
    CString ollamaModel;
};
// Asks the engines (each call may start an engine to read its version).
// User-interface thread only: it reads the application defaults.
SecurityDashboardState
ReadSecurityDashboardState(const SecurityEngineLocations& engines = DefaultSecurityEngineLocations());
CString FormatSecurityDashboard(const SecurityDashboardState& state);

// One row of the Supporting Software dialog.
struct SupportingSoftwareRow
{
    CString name;
    CString version;
    CString homeUrl;

    friend bool operator==(const SupportingSoftwareRow&, const SupportingSoftwareRow&) = default;
};
// The nine rows; the web view row reads the given web engine version. Home
// addresses come from the settings group "SupportingSoftware", with the
// components' public pages as defaults.
std::vector<SupportingSoftwareRow>
BuildSupportingSoftwareRows(const CString& webEngineVersion,
                            const SecurityEngineLocations& engines = DefaultSecurityEngineLocations());
// The product's support forum: the setting "Network/SupportForum", else
// the forum below the product site.
CString GetSupportForumUrl();
// The web (http or https) links the centres open; nothing else is opened.
bool IsWebLink(const CString& url);

// The database check or the repair-and-optimise run, recorded in the task
// log; the summary is the engines' own.
struct DatabaseToolOutcome
{
    bool allGood = false;
    CString summary;
};
DatabaseToolOutcome RunDatabaseTool(bool repair);
