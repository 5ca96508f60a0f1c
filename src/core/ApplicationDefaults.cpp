#include "core/ApplicationDefaults.h"

#include "core/ApplicationSettingsStore.h"
#include "core/OllamaApiKey.h"
#include "core/SettingsValues.h"
#include "platform/DesktopServices.h"
#include "platform/SettingsFile.h"

#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QUrl>

#include <algorithm>

const wchar_t* const kDefaultOllamaUrl = L"http://localhost:11434";
const wchar_t* const kDefaultRemoteOllamaUrl = L"https://ollama.com/api";
const wchar_t* const kDefaultOllamaModel = L"llama3.2:latest";

namespace {

const wchar_t* const kCategoryDefaultNames[kMailCategoryCount] = {
    L"Blue Category", L"Green Category", L"Orange Category", L"Purple Category", L"Red Category", L"Yellow Category"};
const std::uint32_t kCategoryDefaultBackgrounds[kMailCategoryCount] = {0xDA9E76, 0x7ED287, 0x5998F4,
                                                                       0xD27C96, 0x6F68E5, 0x5AF9FF};

QString Key(const char* name)
{
    return QStringLiteral("%1/ApplicationDefaults/%2").arg(QLatin1String(kWorkspaceBase), QLatin1String(name));
}

QString CategoryKey(const char* name, int index)
{
    return Key(name) + QString::number(index + 1);
}

bool IsCategoryIndex(int index)
{
    return index >= 0 && index < kMailCategoryCount;
}

// Trailing slashes and a final "/api" are removed, so the client can add its
// own "/api/..." paths.
CString NormalizeBaseUrl(const CString& url)
{
    CString result = Trimmed(url);
    result.TrimRight(L'/');
    if (result.GetLength() >= 4 && result.Right(4).CompareNoCase(CString(L"/api")) == 0)
        result = result.Left(result.GetLength() - 4);
    return result;
}

// The key may sit in the environment or in the user's or machine's
// environment files, as the language-model client looks for it.
CString FindApiKey()
{
    return Trimmed(FindOllamaApiKey());
}

// The model name: the database row wins; without one the file's value is
// taken and mirrored. A retired default becomes the current one.
CString LoadModelName(const QSettings& settings, const char* name)
{
    const CString key(name);
    CString model;
    if (!ReadApplicationSetting(key, model)) {
        model = ReadSettingsString(settings, Key(name), CString(kDefaultOllamaModel));
        if (!model.IsEmpty())
            WriteApplicationSetting(key, model);
    }
    model.Trim();
    if (model.IsEmpty() || model.CompareNoCase(CString(L"llama3.2:3b")) == 0) {
        model = CString(kDefaultOllamaModel);
        WriteApplicationSetting(key, model);
    }
    return model;
}

} // namespace

int ClampMailCheckIntervalMinutes(int minutes)
{
    return std::clamp(minutes, 1, 1440);
}
int ClampMailServerTimeoutSeconds(int seconds)
{
    return std::clamp(seconds, 5, 600);
}
int ClampMailListTextPointSize(int points)
{
    return std::clamp(points, 6, 24);
}
int ClampBackupIntervalHours(int hours)
{
    return std::clamp(hours, 1, 720);
}

CString GetDefaultCategoryName(int index)
{
    return IsCategoryIndex(index) ? CString(kCategoryDefaultNames[index]) : CString(L"");
}

CApplicationDefaults::CApplicationDefaults()
    : m_lastBackupPath(L""),
      m_lastBackupTime(L""),
      m_lastBackupStatus(L""),
      m_customBrowserPath(L""),
      m_ollamaUrl(kDefaultOllamaUrl),
      m_ollamaModel(kDefaultOllamaModel),
      m_remoteOllamaUrl(kDefaultRemoteOllamaUrl),
      m_remoteOllamaModel(kDefaultOllamaModel)
{
    for (int i = 0; i < kMailCategoryCount; ++i) {
        m_categoryNames[i] = CString(kCategoryDefaultNames[i]);
        m_categoryDomains[i] = CString(L"");
        m_categoryBackgroundColors[i] = kCategoryDefaultBackgrounds[i];
        m_categoryTextColors[i] = 0;
    }
}

void CApplicationDefaults::Load()
{
    const std::unique_ptr<QSettings> settings = OpenSettings();
    const QSettings& s = *settings;

    m_mailCheckIntervalMinutes = ClampMailCheckIntervalMinutes(ReadSettingsInt(s, Key("MailCheckIntervalMinutes"), 10));
    m_mailServerTimeoutSeconds = ClampMailServerTimeoutSeconds(ReadSettingsInt(s, Key("MailServerTimeoutSeconds"), 30));
    m_backgroundMailCheckingEnabled = ReadSettingsInt(s, Key("BackgroundMailCheckingEnabled"), 1) != 0;
    m_mailOfflineMode = ReadSettingsInt(s, Key("MailOfflineMode"), 0) != 0;
    m_backupSchedulerEnabled = ReadSettingsInt(s, Key("BackupSchedulerEnabled"), 1) != 0;
    m_backupIntervalHours = ClampBackupIntervalHours(ReadSettingsInt(s, Key("BackupIntervalHours"), 24));
    m_lastBackupPath = ReadSettingsString(s, Key("LastBackupPath"), CString(L""));
    m_lastBackupTime = ReadSettingsString(s, Key("LastBackupTime"), CString(L""));
    m_lastBackupStatus = ReadSettingsString(s, Key("LastBackupStatus"), CString(L"Never run"));
    m_browserMode = ReadSettingsInt(s, Key("BrowserMode"), 0);
    if (m_browserMode < 0 || m_browserMode > 4)
        m_browserMode = 0;
    m_customBrowserPath = Trimmed(ReadSettingsString(s, Key("CustomBrowserPath"), CString(L"")));
    m_ollamaEnabled = ReadSettingsInt(s, Key("OllamaEnabled"), -1) != 0;
    m_ollamaUrl = Trimmed(ReadSettingsString(s, Key("OllamaUrl"), CString(kDefaultOllamaUrl)));
    if (m_ollamaUrl.IsEmpty())
        m_ollamaUrl = CString(kDefaultOllamaUrl);

    m_ollamaModel = LoadModelName(s, "OllamaModel");

    m_remoteOllamaEnabled = ReadSettingsInt(s, Key("RemoteOllamaEnabled"), -1) > 0;
    m_remoteOllamaUrl = Trimmed(ReadSettingsString(s, Key("RemoteOllamaUrl"), CString(kDefaultRemoteOllamaUrl)));
    if (m_remoteOllamaUrl.IsEmpty())
        m_remoteOllamaUrl = CString(kDefaultRemoteOllamaUrl);
    m_remoteOllamaModel = LoadModelName(s, "RemoteOllamaModel");

    // One server at a time; the local one wins.
    if (m_ollamaEnabled && m_remoteOllamaEnabled)
        m_remoteOllamaEnabled = false;

    m_mailBodyBackgroundColor = ReadSettingsColor(s, Key("MailBodyBackgroundColor"), 0xFFFFFF);
    m_mailListBackgroundColor = ReadSettingsColor(s, Key("MailListBackgroundColor"), 0xFFFFFF);
    m_mailListTextColor = ReadSettingsColor(s, Key("MailListTextColor"), 0x202020);
    m_mailListTextPointSize = ClampMailListTextPointSize(ReadSettingsInt(s, Key("MailListTextPointSize"), 8));

    for (int i = 0; i < kMailCategoryCount; ++i) {
        m_categoryNames[i] =
            Trimmed(ReadSettingsString(s, CategoryKey("MailCategoryName", i), GetDefaultCategoryName(i)));
        if (m_categoryNames[i].IsEmpty())
            m_categoryNames[i] = GetDefaultCategoryName(i);
        m_categoryDomains[i] = Trimmed(ReadSettingsString(s, CategoryKey("MailCategoryDomain", i), CString(L"")));
        m_categoryBackgroundColors[i] =
            ReadSettingsColor(s, CategoryKey("MailCategoryBackgroundColor", i), kCategoryDefaultBackgrounds[i]);
        m_categoryTextColors[i] = ReadSettingsColor(s, CategoryKey("MailCategoryTextColor", i), 0);
    }
}

void CApplicationDefaults::Save() const
{
    const std::unique_ptr<QSettings> settings = OpenSettings();
    QSettings& s = *settings;
    const SafeStartupRecord& safe = m_safeStartup;

    s.setValue(Key("MailCheckIntervalMinutes"), ClampMailCheckIntervalMinutes(m_mailCheckIntervalMinutes));
    s.setValue(Key("MailServerTimeoutSeconds"), ClampMailServerTimeoutSeconds(m_mailServerTimeoutSeconds));
    s.setValue(Key("BackgroundMailCheckingEnabled"),
               int(safe.active ? safe.backgroundMailCheckingEnabled : m_backgroundMailCheckingEnabled));
    s.setValue(Key("MailOfflineMode"), int(m_mailOfflineMode));
    s.setValue(Key("BackupSchedulerEnabled"),
               int(safe.active ? safe.backupSchedulerEnabled : m_backupSchedulerEnabled));
    s.setValue(Key("BackupIntervalHours"), ClampBackupIntervalHours(m_backupIntervalHours));
    s.setValue(Key("LastBackupPath"), m_lastBackupPath.q());
    s.setValue(Key("LastBackupTime"), m_lastBackupTime.q());
    s.setValue(Key("LastBackupStatus"), m_lastBackupStatus.q());
    s.setValue(Key("BrowserMode"), m_browserMode);
    s.setValue(Key("CustomBrowserPath"), m_customBrowserPath.q());
    s.setValue(Key("OllamaEnabled"), int(safe.active ? safe.ollamaEnabled : m_ollamaEnabled));
    s.setValue(Key("OllamaUrl"), m_ollamaUrl.q());
    s.setValue(Key("OllamaModel"), m_ollamaModel.q());
    WriteApplicationSetting(CString(L"OllamaModel"), m_ollamaModel);
    s.setValue(Key("RemoteOllamaEnabled"), int(safe.active ? safe.remoteOllamaEnabled : m_remoteOllamaEnabled));
    s.setValue(Key("RemoteOllamaUrl"), m_remoteOllamaUrl.q());
    s.setValue(Key("RemoteOllamaModel"), m_remoteOllamaModel.q());
    WriteApplicationSetting(CString(L"RemoteOllamaModel"), m_remoteOllamaModel);
    s.setValue(Key("MailBodyBackgroundColor"), m_mailBodyBackgroundColor);
    s.setValue(Key("MailListBackgroundColor"), m_mailListBackgroundColor);
    s.setValue(Key("MailListTextColor"), m_mailListTextColor);
    s.setValue(Key("MailListTextPointSize"), ClampMailListTextPointSize(m_mailListTextPointSize));

    for (int i = 0; i < kMailCategoryCount; ++i) {
        s.setValue(CategoryKey("MailCategoryName", i), GetCategoryName(i).q());
        s.setValue(CategoryKey("MailCategoryDomain", i), GetCategoryDomains(i).q());
        s.setValue(CategoryKey("MailCategoryBackgroundColor", i), m_categoryBackgroundColors[i]);
        s.setValue(CategoryKey("MailCategoryTextColor", i), m_categoryTextColors[i]);
    }
    s.sync();
}

int CApplicationDefaults::GetMailCheckIntervalMs() const
{
    return ClampMailCheckIntervalMinutes(m_mailCheckIntervalMinutes) * 60000;
}

int CApplicationDefaults::GetBackupIntervalMs() const
{
    return ClampBackupIntervalHours(m_backupIntervalHours) * 3600000;
}

int CApplicationDefaults::GetMailListTextPointSize() const
{
    return ClampMailListTextPointSize(m_mailListTextPointSize);
}

void CApplicationDefaults::SetMailCheckIntervalMinutes(int minutes)
{
    m_mailCheckIntervalMinutes = ClampMailCheckIntervalMinutes(minutes);
}

void CApplicationDefaults::SetMailServerTimeoutSeconds(int seconds)
{
    m_mailServerTimeoutSeconds = ClampMailServerTimeoutSeconds(seconds);
}

void CApplicationDefaults::SetMailListTextPointSize(int points)
{
    m_mailListTextPointSize = ClampMailListTextPointSize(points);
}

bool CApplicationDefaults::IsOllamaEnabled() const
{
    return m_ollamaEnabled || m_remoteOllamaEnabled;
}

CString CApplicationDefaults::GetEffectiveOllamaBaseUrl() const
{
    return NormalizeBaseUrl(m_remoteOllamaEnabled ? m_remoteOllamaUrl : m_ollamaUrl);
}

CString CApplicationDefaults::GetEffectiveOllamaModel() const
{
    return Trimmed(m_remoteOllamaEnabled ? m_remoteOllamaModel : m_ollamaModel);
}

CString CApplicationDefaults::GetOllamaApiKey() const
{
    // The local server never gets a configured key.
    return m_remoteOllamaEnabled ? FindApiKey() : CString(L"");
}

CString CApplicationDefaults::GetOllamaProviderLabel() const
{
    return CString(m_remoteOllamaEnabled ? L"Remote AI (Ollama)" : L"Local AI (Ollama)");
}

CString CApplicationDefaults::GetBrowserExecutable() const
{
    if (m_browserMode == 4)
        return Trimmed(m_customBrowserPath);
    if (m_browserMode >= 1 && m_browserMode <= 3)
        return GetBrowserExecutableForMode(m_browserMode);
    return CString(L"");
}

CString CApplicationDefaults::GetCategoryName(int index) const
{
    if (!IsCategoryIndex(index))
        return CString(L"");
    const CString name = Trimmed(m_categoryNames[index]);
    return name.IsEmpty() ? GetDefaultCategoryName(index) : name;
}

CString CApplicationDefaults::GetCategoryDomains(int index) const
{
    return IsCategoryIndex(index) ? Trimmed(m_categoryDomains[index]) : CString(L"");
}

std::uint32_t CApplicationDefaults::GetCategoryBackgroundColor(int index) const
{
    return IsCategoryIndex(index) ? m_categoryBackgroundColors[index] : 0xFFFFFF;
}

std::uint32_t CApplicationDefaults::GetCategoryTextColor(int index) const
{
    return IsCategoryIndex(index) ? m_categoryTextColors[index] : 0;
}

void CApplicationDefaults::SetCategoryName(int index, const CString& name)
{
    if (!IsCategoryIndex(index))
        return;
    m_categoryNames[index] = Trimmed(name);
    if (m_categoryNames[index].IsEmpty())
        m_categoryNames[index] = GetDefaultCategoryName(index);
}

void CApplicationDefaults::SetCategoryDomains(int index, const CString& domains)
{
    if (IsCategoryIndex(index))
        m_categoryDomains[index] = Trimmed(domains);
}

void CApplicationDefaults::SetCategoryBackgroundColor(int index, std::uint32_t color)
{
    if (IsCategoryIndex(index))
        m_categoryBackgroundColors[index] = color;
}

void CApplicationDefaults::SetCategoryTextColor(int index, std::uint32_t color)
{
    if (IsCategoryIndex(index))
        m_categoryTextColors[index] = color;
}

int CApplicationDefaults::FindCategoryForSender(const CString& sender) const
{
    CString address = sender;
    const int open = address.Find(L'<');
    if (open >= 0) {
        const int close = address.Find(L'>', open + 1);
        if (close > open)
            address = address.Mid(open + 1, close - open - 1);
    }
    address.Trim(CString(L"\"' \t\r\n"));
    address.MakeLower();
    const int at = address.ReverseFind(L'@');
    if (at < 0 || at + 1 >= address.GetLength())
        return -1;
    const QString domain = address.Mid(at + 1).q();

    for (int i = 0; i < kMailCategoryCount; ++i) {
        CString list = GetCategoryDomains(i);
        list.Replace(L',', L';');
        const QStringList entries = list.q().split(QLatin1Char(';'));
        for (const QString& raw : entries) {
            CString entry(raw);
            entry.Trim(CString(L"\"' \t\r\n@"));
            entry.MakeLower();
            if (entry.IsEmpty())
                continue;
            if (domain == entry.q())
                return i;
            if (entry.GetLength() < domain.size() && domain.endsWith(QLatin1Char('.') + entry.q()))
                return i;
        }
    }
    return -1;
}

void CApplicationDefaults::BeginSafeStartup()
{
    if (!m_safeStartup.active) {
        m_safeStartup.active = true;
        m_safeStartup.backgroundMailCheckingEnabled = m_backgroundMailCheckingEnabled;
        m_safeStartup.backupSchedulerEnabled = m_backupSchedulerEnabled;
        m_safeStartup.ollamaEnabled = m_ollamaEnabled;
        m_safeStartup.remoteOllamaEnabled = m_remoteOllamaEnabled;
    }
    m_backgroundMailCheckingEnabled = false;
    m_backupSchedulerEnabled = false;
    m_ollamaEnabled = false;
    m_remoteOllamaEnabled = false;
}

void CApplicationDefaults::EndSafeStartup()
{
    if (!m_safeStartup.active)
        return;
    m_backgroundMailCheckingEnabled = m_safeStartup.backgroundMailCheckingEnabled;
    m_backupSchedulerEnabled = m_safeStartup.backupSchedulerEnabled;
    m_ollamaEnabled = m_safeStartup.ollamaEnabled;
    m_remoteOllamaEnabled = m_safeStartup.remoteOllamaEnabled;
    m_safeStartup.active = false;
}

CString LookupAppPathExecutable(const CString& exeName)
{
    const QString found = QStandardPaths::findExecutable(exeName.q());
    return found.isEmpty() ? exeName : CString(found);
}

CString GetBrowserExecutableForMode(int mode)
{
    switch (mode) {
    case 1:
        return LookupAppPathExecutable(CString(L"microsoft-edge"));
    case 2:
        return LookupAppPathExecutable(CString(L"google-chrome"));
    case 3:
        return LookupAppPathExecutable(CString(L"firefox"));
    default:
        return CString(L"");
    }
}

bool OpenUrlInBrowser(const CString& url, const CApplicationDefaults& defaults, const DesktopServices& desktop)
{
    const CString text = Trimmed(url);
    if (text.IsEmpty())
        return false;
    // A link in a message must never start a program or open a local file.
    const QUrl target(text.q(), QUrl::StrictMode);
    if (!IsOpenableExternalUrl(target))
        return false;
    const CString browser = Trimmed(defaults.GetBrowserExecutable());
    if (browser.IsEmpty())
        return OpenExternalUrl(target, desktop);
    return QProcess::startDetached(browser.q(), {target.toString(QUrl::FullyEncoded)});
}

CApplicationDefaults& GetApplicationDefaults()
{
    static CApplicationDefaults defaults;
    return defaults;
}
