#pragma once

#include "core/OllamaModelLists.h"
#include "platform/CString.h"
#include "platform/DesktopServices.h"
#include "platform/PostedMessage.h"
#include "platform/ui/PropertySheet.h"

#include <cstdint>
#include <optional>
#include <vector>

class CApplicationDefaults;
class CDlgBanner;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QSpinBox;
class QToolButton;

// The workspace values the Main page edits; the application object owns
// them and saves them at exit.
struct OptionsWorkspaceFlags
{
    int showFloaty = 1;
    int showToolTips = 1;
    int showToolTipDescription = 1;
    int showKeyTips = 1;
    int backgroundImage = 1;

    friend bool operator==(const OptionsWorkspaceFlags&, const OptionsWorkspaceFlags&) = default;
};

// The fifteen looks the page offers, by list index.
struct OptionsTheme
{
    const wchar_t* name;
    int lookCode;
};
const std::vector<OptionsTheme>& OptionsThemes();
// The list index of a look code; -1 for a look the list does not hold.
int ThemeIndexForLook(int lookCode);
// Background pictures exist only for the looks from index 8 on.
bool ThemeHasBackgroundImage(int themeIndex);

// Screen-tip style: 0 tips with descriptions, 1 tips without, 2 no tips.
int ScreenTipStyleFromFlags(int showToolTips, int showToolTipDescription);
void ScreenTipFlagsFromStyle(int style, int& showToolTips, int& showToolTipDescription);

// The "Last backup" line from the stored status, time and path.
CString FormatLastBackupText(const CString& status, const CString& time, const CString& path);
// The data folder's "backup" folder.
CString GetBackupFolderPath();

// Opens the folder on the desktop, creating it first; tells the user (a
// warning) when that fails. True when the folder was handed to the desktop.
bool OpenFolderCreatingIfMissing(QWidget* owner, const CString& folder,
                                 const DesktopServices& desktop = DefaultDesktopServices());

// What the page works on: the settings it edits, the workspace flags OK
// writes, and the desktop the Open buttons use.
struct OptionsPageServices
{
    CApplicationDefaults* defaults = nullptr;   // null: the process's settings
    OptionsWorkspaceFlags* workspace = nullptr; // must be set
    DesktopServices desktop;
    std::optional<int> currentLook; // unset: the application's current look
};

// The sheet's first page ("Main"): looks, screen tips, mail colours and
// timing, the browser for links, the two Ollama providers with their model
// lists and the local model download, and the data and backup folders. It
// holds its edits until the sheet is confirmed; Cancel discards them.
class COptionsPage : public CPropertyPage
{
    Q_OBJECT

public:
    explicit COptionsPage(const OptionsPageServices& services, QWidget* parent = nullptr);
    ~COptionsPage() override;

    // False (after telling the user why) while both Ollama providers are
    // ticked: the sheet then stays open with the page's edits.
    bool CanConfirm();
    void OnOK() override;

    void StartModelQueries(bool remote);
    void StartModelDownload(bool remote);
    void SelectModelInCombo(bool remote, const CString& name);
    void SetModelQueryState(bool remote, bool busy, const CString& status);
    void FillModelCombo(bool remote, const std::vector<OllamaModelInfo>& models);
    const OllamaModelQueryState& QueryState(bool remote) const { return remote ? m_remoteQuery : m_localQuery; }

    // Fills the data and backup group again.
    void FillDataAndBackupGroup();

    QScrollArea* ScrollArea() const { return m_scroll; }

protected:
    void customEvent(QEvent* event) override;

private:
    void BuildControls();
    void InitDialog();
    // true: controls -> variables; false: variables -> controls.
    void UpdateData(bool save);
    void UpdateDependentControls();
    void OnLocalAiClicked();
    void OnRemoteAiClicked();
    void OnMigrate();
    void OnModelsListed(const OllamaModelListResult& result);
    void OnPullProgress(const OllamaPullProgress& progress);
    void OnPullFinished(const OllamaPullResult& result);
    QComboBox* ModelCombo(bool remote) const;

    CApplicationDefaults& m_defaults;
    OptionsWorkspaceFlags& m_workspace;
    DesktopServices m_desktop;
    WindowHandle m_handle;

    CDlgBanner* m_banner = nullptr;
    QScrollArea* m_scroll = nullptr;
    QCheckBox* m_miniToolbarCheck = nullptr;
    QCheckBox* m_keyTipsCheck = nullptr;
    QComboBox* m_screenTipCombo = nullptr;
    QListWidget* m_themesList = nullptr;
    QComboBox* m_backgroundCombo = nullptr;
    QToolButton* m_bodyColorButton = nullptr;
    QToolButton* m_listColorButton = nullptr;
    QToolButton* m_listTextColorButton = nullptr;
    QSpinBox* m_textSizeEdit = nullptr;
    QSpinBox* m_intervalEdit = nullptr;
    QSpinBox* m_timeoutEdit = nullptr;
    QComboBox* m_browserCombo = nullptr;
    QLineEdit* m_browserPathEdit = nullptr;
    QCheckBox* m_remoteAiCheck = nullptr;
    QLineEdit* m_remoteUrlEdit = nullptr;
    QComboBox* m_remoteModelCombo = nullptr;
    QLabel* m_remoteStatus = nullptr;
    QCheckBox* m_localAiCheck = nullptr;
    QLineEdit* m_localUrlEdit = nullptr;
    QComboBox* m_localModelCombo = nullptr;
    QPushButton* m_downloadButton = nullptr;
    QProgressBar* m_progress = nullptr;
    QLabel* m_localStatus = nullptr;
    QLineEdit* m_databaseFolderEdit = nullptr;
    QLineEdit* m_backupFolderEdit = nullptr;
    QLineEdit* m_lastBackupEdit = nullptr;
    QLineEdit* m_storageStatusEdit = nullptr;
    QPushButton* m_migrateButton = nullptr;

    int m_themeIndex = -1;
    int m_screenTipStyle = 0;
    int m_miniToolbar = 1;
    int m_keyTips = 1;
    int m_backgroundImage = 0;
    int m_mailCheckInterval = 10;
    int m_serverTimeout = 30;
    int m_listTextSize = 8;
    int m_browserMode = 0;
    CString m_customBrowserPath;
    int m_localAiEnabled = 0;
    CString m_localUrl;
    CString m_localModel;
    int m_remoteAiEnabled = 0;
    CString m_remoteUrl;
    CString m_remoteModel;
    std::uint32_t m_bodyColor = 0;
    std::uint32_t m_listColor = 0;
    std::uint32_t m_listTextColor = 0;

    OllamaModelQueryState m_localQuery;
    OllamaModelQueryState m_remoteQuery;
};
