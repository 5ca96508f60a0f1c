#pragma once

#include "platform/CString.h"
#include "platform/DesktopServices.h"

#include <array>
#include <cstdint>

// The general settings of the program: mail checking, backups, the browser,
// the two Ollama connections, the mail list's looks and the six mail
// categories. Loaded once at start-up, read by every subsystem on the
// user-interface thread, saved at exit and when the user confirms a change.
// Colours are 0x00BBGGRR numbers.

int ClampMailCheckIntervalMinutes(int minutes); // 1..1440
int ClampMailServerTimeoutSeconds(int seconds); // 5..600
int ClampMailListTextPointSize(int points);     // 6..24
int ClampBackupIntervalHours(int hours);        // 1..720

constexpr int kMailCategoryCount = 6;

extern const wchar_t* const kDefaultOllamaUrl;       // "http://localhost:11434"
extern const wchar_t* const kDefaultRemoteOllamaUrl; // the hosted service's API base
extern const wchar_t* const kDefaultOllamaModel;     // "llama3.2:latest"

class CApplicationDefaults
{
public:
    CApplicationDefaults();

    // From the settings file and the settings database.
    void Load();
    // Writes every value. While safe start-up holds values off for this run,
    // their values from before the run are written instead, so the run's
    // overrides never reach the file.
    void Save() const;

    int GetMailCheckIntervalMs() const;
    int GetBackupIntervalMs() const;
    int GetMailListTextPointSize() const;
    void SetMailCheckIntervalMinutes(int minutes);
    void SetMailServerTimeoutSeconds(int seconds);
    void SetMailListTextPointSize(int points);

    bool IsOllamaEnabled() const;
    CString GetEffectiveOllamaBaseUrl() const;
    CString GetEffectiveOllamaModel() const;
    CString GetOllamaApiKey() const;
    CString GetOllamaProviderLabel() const;

    CString GetBrowserExecutable() const;

    CString GetCategoryName(int index) const;
    CString GetCategoryDomains(int index) const;
    std::uint32_t GetCategoryBackgroundColor(int index) const;
    std::uint32_t GetCategoryTextColor(int index) const;
    void SetCategoryName(int index, const CString& name);
    void SetCategoryDomains(int index, const CString& domains);
    void SetCategoryBackgroundColor(int index, std::uint32_t color);
    void SetCategoryTextColor(int index, std::uint32_t color);
    // The category whose domain list holds the sender's domain (or a parent
    // domain of it); -1 when none does.
    int FindCategoryForSender(const CString& sender) const;

    // Safe start-up: background mail checking, the backup scheduler and both
    // Ollama modes are off for this run only. EndSafeStartup puts the kept
    // values back (a change made to them during the run is dropped).
    void BeginSafeStartup();
    void EndSafeStartup();
    bool IsSafeStartupActive() const { return m_safeStartup.active; }

    int m_mailCheckIntervalMinutes = 10;
    int m_mailServerTimeoutSeconds = 30;
    bool m_backgroundMailCheckingEnabled = true;
    bool m_mailOfflineMode = false;
    bool m_backupSchedulerEnabled = true;
    int m_backupIntervalHours = 24;
    CString m_lastBackupPath;
    CString m_lastBackupTime;
    CString m_lastBackupStatus;
    int m_browserMode = 0; // 0 system default, 1 Edge, 2 Chrome, 3 Firefox, 4 custom path
    CString m_customBrowserPath;
    bool m_ollamaEnabled = true;
    CString m_ollamaUrl;
    CString m_ollamaModel;
    bool m_remoteOllamaEnabled = false;
    CString m_remoteOllamaUrl;
    CString m_remoteOllamaModel;
    std::uint32_t m_mailBodyBackgroundColor = 0xFFFFFF;
    std::uint32_t m_mailListBackgroundColor = 0xFFFFFF;
    std::uint32_t m_mailListTextColor = 0x202020;
    int m_mailListTextPointSize = 8;

    std::array<CString, kMailCategoryCount> m_categoryNames;
    std::array<CString, kMailCategoryCount> m_categoryDomains;
    std::array<std::uint32_t, kMailCategoryCount> m_categoryBackgroundColors{};
    std::array<std::uint32_t, kMailCategoryCount> m_categoryTextColors{};

private:
    struct SafeStartupRecord
    {
        bool active = false;
        bool backgroundMailCheckingEnabled = true;
        bool backupSchedulerEnabled = true;
        bool ollamaEnabled = true;
        bool remoteOllamaEnabled = false;
    };
    SafeStartupRecord m_safeStartup;
};

CString GetDefaultCategoryName(int index);

// The browser program for a browser mode (1 Edge, 2 Chrome, 3 Firefox); empty
// for any other mode.
CString GetBrowserExecutableForMode(int mode);
// The program's full path when it is on PATH, else the name itself.
CString LookupAppPathExecutable(const CString& exeName);

// Opens a link in the chosen browser, or through the desktop when none is
// chosen. Only web and mail links (http, https, mailto) are opened.
bool OpenUrlInBrowser(const CString& url, const CApplicationDefaults& defaults,
                      const DesktopServices& desktop = DefaultDesktopServices());

// The process's settings, owned for the whole run; user-interface thread only.
CApplicationDefaults& GetApplicationDefaults();
