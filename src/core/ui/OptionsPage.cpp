/*
 * Shows the program's options, lets the user edit them and stores them on OK. The constructor
 * copies the settings into members, BuildControls makes the widgets and InitDialog fills them;
 * after that UpdateData moves values between members and widgets, and OnOK writes the members back
 * and saves. Model lists and downloads are started as separate operations that answer with
 * messages posted to customEvent. m_localQuery and m_remoteQuery hold a busy flag and a request
 * number for their side, which keep operations from overlapping and let late answers be told from
 * current ones.
 */
#include "core/ui/OptionsPage.h"

#include "core/AppFolders.h"
#include "core/ApplicationDefaults.h"
#include "core/Diagnostics.h"
#include "core/OllamaApiKey.h"
#include "core/ui/DlgBanner.h"
#include "platform/Prompter.h"
#include "platform/ui/ApplicationLooks.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtGui/QPainter>
#include <QtGui/QWheelEvent>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QColorDialog>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QMenu>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <system_error>

namespace {

const wchar_t* const kQueryingRemote = L"Querying available models...";
const wchar_t* const kQueryingLocal = L"Querying installed models...";

// Red sits in the lowest byte: 0xFF8040 gives red 0x40, green 0x80 and blue 0xFF. QRgb has the
// opposite order, so the two kinds of number must not be mixed.
QColor FromColorRef(std::uint32_t c)
{
    return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF), static_cast<int>((c >> 16) & 0xFF));
}

// The inverse of FromColorRef: red 64, green 128 and blue 255 give 0x40 + 0x8000 + 0xFF0000 =
// 0xFF8040. Alpha is dropped.
std::uint32_t ToColorRef(const QColor& color)
{
    const QColor rgb = color.toRgb();
    return static_cast<std::uint32_t>(rgb.red()) | (static_cast<std::uint32_t>(rgb.green()) << 8)
           | (static_cast<std::uint32_t>(rgb.blue()) << 16);
}

// A colour button: shows its colour; its menu offers a few common colours
// and "More Colors...", which opens the colour dialog.
class CColorPickButton final : public QToolButton
{
public:
    // The page is not told when the colour changes; UpdateData(true) fetches it through Color().
    // The menu is a child of the button and is deleted with it.
    explicit CColorPickButton(QWidget* parent) : QToolButton(parent)
    {
        setPopupMode(QToolButton::InstantPopup);
        setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        auto* menu = new QMenu(this);
        // These are QRgb values, not the byte order FromColorRef takes: 0xFFFBEA is red 255, green
        // 251, blue 234.
        const std::pair<const char*, unsigned> colors[] = {
            {"White", 0xFFFFFF},     {"Light Gray", 0xF3F3F3}, {"Cream", 0xFFFBEA}, {"Light Blue", 0xEAF2FB},
            {"Dark Gray", 0x2B2B2B}, {"Black", 0x000000},      {"Navy", 0x1F3864},  {"Charcoal", 0x202020},
        };
        for (const auto& [name, rgb] : colors) {
            const QColor color{QRgb(rgb)};
            menu->addAction(Swatch(color), QString::fromLatin1(name), this, [this, color]() { SetColor(color); });
        }
        menu->addSeparator();
        menu->addAction(QStringLiteral("More Colors..."), this, [this]() {
            const QColor chosen = QColorDialog::getColor(m_color, this, QStringLiteral("Colors"));
            // A cancelled dialog returns an invalid colour, and the old one then stays.
            if (chosen.isValid())
                SetColor(chosen);
        });
        setMenu(menu);
    }

    QColor Color() const { return m_color; }
    // Keeps icon and text in step with m_color. The text is the colour in upper-case hex, for
    // example #EAF2FB for Light Blue.
    void SetColor(const QColor& color)
    {
        m_color = color;
        setIcon(Swatch(color));
        setText(color.name(QColor::HexRgb).toUpper());
    }

private:
    static QIcon Swatch(const QColor& color)
    {
        QPixmap pixmap(32, 16);
        pixmap.fill(color);
        QPainter painter(&pixmap);
        painter.setPen(Qt::gray);
        // An outline drawn with a one-pixel pen covers one pixel more than the given width and
        // height, so 31 by 15 frames the full 32 by 16 picture. The frame keeps a white swatch
        // visible on a white menu.
        painter.drawRect(0, 0, 31, 15);
        return QIcon(pixmap);
    }

    QColor m_color;
};

// The page's own scroll area: the mouse wheel moves three lines per whole
// notch; parts of a notch add up until they make one.
class COptionsScrollArea final : public QScrollArea
{
public:
    explicit COptionsScrollArea(QWidget* parent) : QScrollArea(parent) {}

protected:
    void wheelEvent(QWheelEvent* event) override
    {
        // Three events of 50 make 150: one notch moves the view and 30 is kept. Division cuts
        // towards zero, so -150 gives -1 and keeps -30, and both directions behave alike.
        m_wheelRemainder += event->angleDelta().y();
        const int notches = m_wheelRemainder / 120;
        m_wheelRemainder -= notches * 120;
        QScrollBar* bar = verticalScrollBar();
        // A positive delta lowers the value, which moves the view up. The scroll bar holds the
        // value within its own range at either end.
        bar->setValue(bar->value() - notches * 3 * bar->singleStep());
        event->accept();
    }
    void resizeEvent(QResizeEvent* event) override
    {
        // The base class sets a page step of its own for the new size, so it has to run before the
        // steps below are put in.
        QScrollArea::resizeEvent(event);
        // A line is the standard text height; a page the view less one line.
        QScrollBar* bar = verticalScrollBar();
        // With a text height of 16 and a view 400 high the page step is 384. In a very low view
        // the difference would fall below one line, so a page is at least a line.
        const int line = std::max(12, fontMetrics().height());
        bar->setSingleStep(line);
        bar->setPageStep(std::max(line, viewport()->height() - line));
    }

private:
    // Lies between -119 and 119 once an event has been handled.
    int m_wheelRemainder = 0;
};

// An "&" in the text becomes a shortcut that moves the focus to buddy.
QLabel* BuddyLabel(const QString& text, QWidget* buddy, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setBuddy(buddy);
    return label;
}

// A number edit with the unit after it, as one form row's field.
QWidget* WithUnit(QSpinBox* edit, const QString& unit, QWidget* parent)
{
    // Adding edit to this box's layout makes the box its parent, whatever parent it was made with.
    // The page's pointer to the edit stays valid.
    auto* box = new QWidget(parent);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(edit);
    row->addWidget(new QLabel(unit, box));
    row->addStretch(1);
    return box;
}

// QSpinBox pulls values into its range, so a stored value outside it is shown as the nearest limit
// and comes back as that limit from UpdateData(true). With a range of 1 to 1440, a stored 0 turns
// into 1.
QSpinBox* NumberEdit(const char* name, int low, int high, QWidget* parent)
{
    auto* edit = new QSpinBox(parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setRange(low, high);
    return edit;
}

QLineEdit* ReadOnlyEdit(const char* name, QWidget* parent)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setReadOnly(true);
    return edit;
}

QFormLayout* GroupForm(QGroupBox* group)
{
    auto* form = new QFormLayout(group);
    form->setRowWrapPolicy(QFormLayout::DontWrapRows);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return form;
}

} // namespace

// A theme's position is its row in the themes list, the value of m_themeIndex and what
// ThemeHasBackgroundImage tests. Inserting or moving an entry therefore means adjusting the range
// there. Look codes do not rise with position: Office 2010 Silver, 15, stands before Office 2010
// Black, 14.
const std::vector<OptionsTheme>& OptionsThemes()
{
    static const std::vector<OptionsTheme> themes = {
        {L"Office 2007 Blue", 5},        {L"Office 2007 Black", 6},      {L"Office 2007 Silver", 7},
        {L"Office 2007 Aqua", 8},        {L"Windows 7 Scenic", 12},      {L"Office 2010 Blue", 13},
        {L"Office 2010 Silver", 15},     {L"Office 2010 Black", 14},     {L"Office 2013 White", 19},
        {L"Office 2013 Light Gray", 20}, {L"Office 2013 Dark Gray", 21}, {L"Office 2016 Colorful", 25},
        {L"Office 2016 Dark Gray", 26},  {L"Office 2016 White", 27},     {L"Office 2016 Black", 28},
    };
    return themes;
}

// Searches the table, as a position cannot be computed from the code: 14 gives 7 and 15 gives 6. A
// code that is not listed, such as 9, gives -1, which the page shows as no selection.
int ThemeIndexForLook(int lookCode)
{
    const auto& themes = OptionsThemes();
    for (std::size_t i = 0; i < themes.size(); ++i)
        if (themes[i].lookCode == lookCode)
            return static_cast<int>(i);
    return -1;
}

// Positions 8 to 14 are the Office 2013 and 2016 entries of OptionsThemes(), from Office 2013
// White to Office 2016 Black. The -1 for no theme gives false.
bool ThemeHasBackgroundImage(int themeIndex)
{
    return themeIndex >= 8 && themeIndex <= 14;
}

// The result is also the item index in the Screentip combo: 0 with descriptions, 1 without them, 2
// for no tips. Switched-off tips win over the description flag, so flags 0 and 1 give 2.
int ScreenTipStyleFromFlags(int showToolTips, int showToolTipDescription)
{
    if (!showToolTips)
        return 2;
    return showToolTipDescription ? 0 : 1;
}

// Style 2 clears both flags, so a pair of 0 and 1 comes back from a round trip as 0 and 0.
void ScreenTipFlagsFromStyle(int style, int& showToolTips, int& showToolTipDescription)
{
    showToolTips = style == 2 ? 0 : 1;
    showToolTipDescription = style == 0 ? 1 : 0;
}

// Works on trimmed copies, so a text of blanks counts as empty. "Done", "09:30" and "/b" give
// "Done at 09:30 - /b". Without a path the last part goes; without a time just the status remains,
// even if there is a path.
CString FormatLastBackupText(const CString& status, const CString& time, const CString& path)
{
    CString s = status;
    CString t = time;
    CString p = path;
    s.Trim();
    t.Trim();
    p.Trim();
    if (s.IsEmpty())
        s = L"Never run";
    if (t.IsEmpty())
        return s;
    if (p.IsEmpty())
        return CString::Formatted(L"%s at %s", s, t);
    return CString::Formatted(L"%s at %s - %s", s, t, p);
}

// Trailing slashes are cut first, so "/data/" and "/data" both give "/data/backup". The folder is
// not created here; OpenFolderCreatingIfMissing does that when the user opens it.
CString GetBackupFolderPath()
{
    CString folder = GetDataFolder();
    folder.TrimRight(L"/");
    return folder + CString(L"/backup");
}

// Failures are shown to the user in here, so a caller may ignore the result, as the page's Open
// buttons do.
bool OpenFolderCreatingIfMissing(QWidget* owner, const CString& folder, const DesktopServices& desktop)
{
    static_cast<void>(owner);
    CString path = folder;
    path.Trim();
    if (path.IsEmpty()) {
        AppMessageBox(L"The folder path is empty.", PromptIcon::Warning);
        return false;
    }
    // The second isDir() covers a folder that appeared between the first test and mkpath(), which
    // then does not count as a failure. mkpath() makes missing parent folders too.
    if (!QFileInfo(path.q()).isDir() && !QDir().mkpath(path.q()) && !QFileInfo(path.q()).isDir()) {
        AppMessageBox(CString::Formatted(L"Unable to create folder:\n%s", path), PromptIcon::Warning);
        return false;
    }
    if (!OpenLocalFolder(path.q(), desktop)) {
        AppMessageBox(CString::Formatted(L"Unable to open folder:\n%s", path), PromptIcon::Warning);
        return false;
    }
    return true;
}

// services.workspace must not be null, as it is dereferenced here. services.defaults may be null,
// and GetApplicationDefaults() then takes its place.
COptionsPage::COptionsPage(const OptionsPageServices& services, QWidget* parent)
    : CPropertyPage(QStringLiteral("Main"), parent),
      m_defaults(services.defaults ? *services.defaults : GetApplicationDefaults()),
      m_workspace(*services.workspace),
      m_desktop(services.desktop),
      m_handle(this)
{
    setObjectName(QStringLiteral("OptionsPage"));
    m_miniToolbar = m_workspace.showFloaty;
    m_keyTips = m_workspace.showKeyTips;
    m_backgroundImage = m_workspace.backgroundImage;
    m_mailCheckInterval = m_defaults.m_mailCheckIntervalMinutes;
    m_serverTimeout = m_defaults.m_mailServerTimeoutSeconds;
    m_browserMode = m_defaults.m_browserMode;
    m_customBrowserPath = m_defaults.m_customBrowserPath;
    m_localAiEnabled = m_defaults.m_ollamaEnabled ? 1 : 0;
    m_localUrl = m_defaults.m_ollamaUrl;
    m_localModel = m_defaults.m_ollamaModel;
    m_remoteAiEnabled = m_defaults.m_remoteOllamaEnabled ? 1 : 0;
    m_remoteUrl = m_defaults.m_remoteOllamaUrl;
    m_remoteModel = m_defaults.m_remoteOllamaModel;
    m_listTextSize = m_defaults.GetMailListTextPointSize();
    m_bodyColor = m_defaults.m_mailBodyBackgroundColor;
    m_listColor = m_defaults.m_mailListBackgroundColor;
    m_listTextColor = m_defaults.m_mailListTextColor;
    m_screenTipStyle = ScreenTipStyleFromFlags(m_workspace.showToolTips, m_workspace.showToolTipDescription);
    // A look that is not in the table gives -1, and unless the user picks a theme OnOK then leaves
    // the look alone.
    m_themeIndex = ThemeIndexForLook(services.currentLook.value_or(CurrentApplicationLookTheme()));

    BuildControls();
    InitDialog();
}

COptionsPage::~COptionsPage() = default;

// Makes the widgets and connects them but puts no settings in them. The themes list and the
// browser combo have no items until InitDialog adds them. Signals are connected last, when the
// widgets their handlers read exist. Parent widgets own what is made here, so there is nothing to
// delete.
void COptionsPage::BuildControls()
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // The banner stays put; everything under it scrolls.
    m_banner = new CDlgBanner(QStringLiteral("Top options for Working with Tavmora Organizer"), this);
    outer->addWidget(m_banner);
    m_scroll = new COptionsScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("OptionsScrollArea"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    outer->addWidget(m_scroll, 1);

    auto* content = new QWidget(m_scroll);
    content->setObjectName(QStringLiteral("OptionsContent"));
    auto* column = new QVBoxLayout(content);

    m_miniToolbarCheck = new QCheckBox(QStringLiteral("Show &Mini Toolbar on selection"), content);
    m_miniToolbarCheck->setObjectName(QStringLiteral("MiniToolbarCheck"));
    m_keyTipsCheck = new QCheckBox(QStringLiteral("Show &KeyTips"), content);
    m_keyTipsCheck->setObjectName(QStringLiteral("KeyTipsCheck"));
    column->addWidget(m_miniToolbarCheck);
    column->addWidget(m_keyTipsCheck);

    auto* themes = new QGroupBox(QStringLiteral("Themes"), content);
    auto* themesLayout = new QVBoxLayout(themes);
    m_themesList = new QListWidget(themes);
    m_themesList->setObjectName(QStringLiteral("ThemesList"));
    m_themesList->setMinimumHeight(7 * fontMetrics().height());
    themesLayout->addWidget(BuddyLabel(QStringLiteral("&Available themes:"), m_themesList, themes));
    themesLayout->addWidget(m_themesList);
    m_backgroundCombo = new QComboBox(themes);
    m_backgroundCombo->setObjectName(QStringLiteral("BackgroundImageCombo"));
    // The item index is what gets stored: it becomes m_backgroundImage and goes to the workspace
    // in OnOK, so the order must stay.
    m_backgroundCombo->addItems({QStringLiteral("None"), QStringLiteral("Calligraphy"),
                                 QStringLiteral("Circle and Stripes"), QStringLiteral("Circuit"),
                                 QStringLiteral("Clouds"), QStringLiteral("Straws"), QStringLiteral("Tree Rings")});
    themesLayout->addWidget(
        BuddyLabel(QStringLiteral("&Background Image (Office 2013/2016 only):"), m_backgroundCombo, themes));
    themesLayout->addWidget(m_backgroundCombo);
    column->addWidget(themes);

    auto* colors = new QGroupBox(QStringLiteral("Mail colors"), content);
    auto* colorsForm = GroupForm(colors);
    auto colorButton = [colors](const char* name) {
        auto* button = new CColorPickButton(colors);
        button->setObjectName(QString::fromLatin1(name));
        return button;
    };
    m_bodyColorButton = colorButton("MailBodyColorButton");
    m_listColorButton = colorButton("MailListColorButton");
    m_listTextColorButton = colorButton("MailListTextColorButton");
    colorsForm->addRow(QStringLiteral("E-mail background:"), m_bodyColorButton);
    colorsForm->addRow(QStringLiteral("List background:"), m_listColorButton);
    colorsForm->addRow(QStringLiteral("List text:"), m_listTextColorButton);
    m_textSizeEdit = NumberEdit("ListTextSizeEdit", 6, 24, colors);
    colorsForm->addRow(QStringLiteral("List text size:"), WithUnit(m_textSizeEdit, QStringLiteral("pt"), colors));
    column->addWidget(colors);

    auto* tipsRow = new QHBoxLayout;
    m_screenTipCombo = new QComboBox(content);
    m_screenTipCombo->setObjectName(QStringLiteral("ScreenTipStyleCombo"));
    // The items stand in the order of the styles of ScreenTipStyleFromFlags.
    m_screenTipCombo->addItems({QStringLiteral("Show feature descriptions in Screentips"),
                                QStringLiteral("Don't show feature descriptions in Screentips"),
                                QStringLiteral("Don't show Screentips")});
    tipsRow->addWidget(BuddyLabel(QStringLiteral("Sc&reentip style:"), m_screenTipCombo, content));
    tipsRow->addWidget(m_screenTipCombo, 1);
    column->addLayout(tipsRow);

    auto* mail = new QGroupBox(QStringLiteral("Mail defaults"), content);
    auto* mailForm = GroupForm(mail);
    m_intervalEdit = NumberEdit("MailCheckIntervalEdit", 1, 1440, mail);
    m_timeoutEdit = NumberEdit("ServerTimeoutEdit", 5, 600, mail);
    mailForm->addRow(QStringLiteral("Check e-mail every:"), WithUnit(m_intervalEdit, QStringLiteral("minutes"), mail));
    mailForm->addRow(QStringLiteral("Server timeout:"), WithUnit(m_timeoutEdit, QStringLiteral("seconds"), mail));
    column->addWidget(mail);

    auto* browser = new QGroupBox(QStringLiteral("Browser"), content);
    auto* browserForm = GroupForm(browser);
    m_browserCombo = new QComboBox(browser);
    m_browserCombo->setObjectName(QStringLiteral("BrowserCombo"));
    m_browserPathEdit = new QLineEdit(browser);
    m_browserPathEdit->setObjectName(QStringLiteral("CustomBrowserPathEdit"));
    browserForm->addRow(QStringLiteral("Open links with:"), m_browserCombo);
    browserForm->addRow(QStringLiteral("Custom browser path:"), m_browserPathEdit);
    column->addWidget(browser);

    auto* remote = new QGroupBox(QStringLiteral("Remote AI (Ollama)"), content);
    auto* remoteForm = GroupForm(remote);
    m_remoteAiCheck = new QCheckBox(QStringLiteral("Enable Remote AI"), remote);
    m_remoteAiCheck->setObjectName(QStringLiteral("RemoteAiCheck"));
    m_remoteUrlEdit = new QLineEdit(remote);
    m_remoteUrlEdit->setObjectName(QStringLiteral("RemoteUrlEdit"));
    m_remoteModelCombo = new QComboBox(remote);
    m_remoteModelCombo->setObjectName(QStringLiteral("RemoteModelCombo"));
    m_remoteModelCombo->setEditable(true);
    // A typed name is allowed but not added as an item, so pressing Enter does not mix it with the
    // names the server gave.
    m_remoteModelCombo->setInsertPolicy(QComboBox::NoInsert);
    m_remoteStatus = new QLabel(CString(kQueryingRemote), remote);
    m_remoteStatus->setObjectName(QStringLiteral("RemoteStatusLabel"));
    m_remoteStatus->setWordWrap(true);
    remoteForm->addRow(m_remoteAiCheck);
    remoteForm->addRow(QStringLiteral("Server Path:"), m_remoteUrlEdit);
    remoteForm->addRow(QStringLiteral("Model:"), m_remoteModelCombo);
    remoteForm->addRow(m_remoteStatus);
    column->addWidget(remote);

    auto* local = new QGroupBox(QStringLiteral("Local AI (Ollama)"), content);
    auto* localForm = GroupForm(local);
    m_localAiCheck = new QCheckBox(QStringLiteral("Enable Local AI"), local);
    m_localAiCheck->setObjectName(QStringLiteral("LocalAiCheck"));
    m_localUrlEdit = new QLineEdit(local);
    m_localUrlEdit->setObjectName(QStringLiteral("LocalUrlEdit"));
    m_localModelCombo = new QComboBox(local);
    m_localModelCombo->setObjectName(QStringLiteral("LocalModelCombo"));
    m_localModelCombo->setEditable(true);
    m_localModelCombo->setInsertPolicy(QComboBox::NoInsert);
    m_downloadButton = new QPushButton(QStringLiteral("Download"), local);
    m_downloadButton->setObjectName(QStringLiteral("DownloadButton"));
    auto* modelRow = new QWidget(local);
    auto* modelLayout = new QHBoxLayout(modelRow);
    modelLayout->setContentsMargins(0, 0, 0, 0);
    modelLayout->addWidget(m_localModelCombo, 1);
    modelLayout->addWidget(m_downloadButton);
    m_progress = new QProgressBar(local);
    m_progress->setObjectName(QStringLiteral("DownloadProgress"));
    m_localStatus = new QLabel(CString(kQueryingRemote), local);
    m_localStatus->setObjectName(QStringLiteral("LocalStatusLabel"));
    m_localStatus->setWordWrap(true);
    localForm->addRow(m_localAiCheck);
    localForm->addRow(QStringLiteral("Server URL:"), m_localUrlEdit);
    localForm->addRow(QStringLiteral("Model:"), modelRow);
    localForm->addRow(m_progress);
    localForm->addRow(m_localStatus);
    column->addWidget(local);

    auto* dataGroup = new QGroupBox(QStringLiteral("Data && Backup"), content);
    auto* dataForm = GroupForm(dataGroup);
    auto folderRow = [dataGroup](QLineEdit* edit, const char* buttonName, QPushButton** button) {
        auto* box = new QWidget(dataGroup);
        auto* row = new QHBoxLayout(box);
        row->setContentsMargins(0, 0, 0, 0);
        row->addWidget(edit, 1);
        *button = new QPushButton(QStringLiteral("Open"), box);
        (*button)->setObjectName(QString::fromLatin1(buttonName));
        row->addWidget(*button);
        return box;
    };
    m_databaseFolderEdit = ReadOnlyEdit("DatabaseFolderEdit", dataGroup);
    m_backupFolderEdit = ReadOnlyEdit("BackupFolderEdit", dataGroup);
    m_lastBackupEdit = ReadOnlyEdit("LastBackupEdit", dataGroup);
    m_storageStatusEdit = ReadOnlyEdit("StorageStatusEdit", dataGroup);
    QPushButton* openDatabases = nullptr;
    QPushButton* openBackups = nullptr;
    dataForm->addRow(QStringLiteral("Database folder:"),
                     folderRow(m_databaseFolderEdit, "OpenDatabaseFolderButton", &openDatabases));
    dataForm->addRow(QStringLiteral("Backup folder:"),
                     folderRow(m_backupFolderEdit, "OpenBackupFolderButton", &openBackups));
    dataForm->addRow(QStringLiteral("Last backup:"), m_lastBackupEdit);
    dataForm->addRow(QStringLiteral("Storage status:"), m_storageStatusEdit);
    auto* dataButtons = new QHBoxLayout;
    m_migrateButton = new QPushButton(QStringLiteral("Migrate"), dataGroup);
    m_migrateButton->setObjectName(QStringLiteral("MigrateButton"));
    auto* refresh = new QPushButton(QStringLiteral("Refresh"), dataGroup);
    refresh->setObjectName(QStringLiteral("RefreshDataButton"));
    dataButtons->addStretch(1);
    dataButtons->addWidget(m_migrateButton);
    dataButtons->addWidget(refresh);
    dataForm->addRow(dataButtons);
    column->addWidget(dataGroup);
    column->addStretch(1);
    m_scroll->setWidget(content);

    // UpdateDependentControls looks at members, so the new selection has to be read into them
    // first.
    connect(m_themesList, &QListWidget::currentRowChanged, this, [this]() {
        UpdateData(true);
        UpdateDependentControls();
    });
    connect(m_browserCombo, &QComboBox::currentIndexChanged, this, [this]() {
        UpdateData(true);
        UpdateDependentControls();
    });
    // clicked is used because setChecked() in code does not emit it: when one handler clears the
    // other box, the other handler does not run.
    connect(m_localAiCheck, &QCheckBox::clicked, this, [this]() { OnLocalAiClicked(); });
    connect(m_remoteAiCheck, &QCheckBox::clicked, this, [this]() { OnRemoteAiClicked(); });
    connect(m_downloadButton, &QPushButton::clicked, this, [this]() { StartModelDownload(false); });
    // The folder is asked for at the time of the click, not kept from when the page was built.
    connect(openDatabases, &QPushButton::clicked, this,
            [this]() { OpenFolderCreatingIfMissing(this, GetDatabasesFolder(), m_desktop); });
    connect(openBackups, &QPushButton::clicked, this,
            [this]() { OpenFolderCreatingIfMissing(this, GetBackupFolderPath(), m_desktop); });
    connect(refresh, &QPushButton::clicked, this, [this]() { FillDataAndBackupGroup(); });
    connect(m_migrateButton, &QPushButton::clicked, this, [this]() { OnMigrate(); });
}

// The order matters. The address edits must be filled before StartModelQueries reads them, and the
// saved model names must be in the combos before the lists arrive, because FillModelCombo keeps
// the text it finds.
void COptionsPage::InitDialog()
{
    {
        // Adding the first item to the combo makes it current and would emit a signal. The handler
        // would call UpdateData(true) and overwrite the loaded members with the values of controls
        // that are not filled yet.
        const QSignalBlocker blockThemes(m_themesList);
        const QSignalBlocker blockBrowser(m_browserCombo);
        for (const OptionsTheme& theme : OptionsThemes())
            m_themesList->addItem(CString(theme.name));
        m_browserCombo->addItems({QStringLiteral("System default"), QStringLiteral("Microsoft Edge"),
                                  QStringLiteral("Google Chrome"), QStringLiteral("Mozilla Firefox"),
                                  QStringLiteral("Custom executable")});
        UpdateData(false);
    }
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    // UpdateData(false) leaves the model combos out, so they are set here. A name missing from the
    // list goes in the edit field.
    SelectModelInCombo(false, m_localModel);
    SelectModelInCombo(true, m_remoteModel);
    UpdateDependentControls();
    StartModelQueries(false);
    StartModelQueries(true);
    FillDataAndBackupGroup();
}

void COptionsPage::UpdateData(bool save)
{
    // The casts hold because BuildControls makes these three buttons as CColorPickButton.
    auto* body = static_cast<CColorPickButton*>(m_bodyColorButton);
    auto* list = static_cast<CColorPickButton*>(m_listColorButton);
    auto* listText = static_cast<CColorPickButton*>(m_listTextColorButton);
    if (save) {
        // A list can have a current row that is not selected. That counts as no theme and gives
        // -1.
        m_themeIndex =
            m_themesList->currentItem() && m_themesList->currentItem()->isSelected() ? m_themesList->currentRow() : -1;
        m_screenTipStyle = m_screenTipCombo->currentIndex();
        m_miniToolbar = m_miniToolbarCheck->isChecked() ? 1 : 0;
        m_keyTips = m_keyTipsCheck->isChecked() ? 1 : 0;
        m_backgroundImage = m_backgroundCombo->currentIndex();
        m_mailCheckInterval = m_intervalEdit->value();
        m_serverTimeout = m_timeoutEdit->value();
        m_listTextSize = m_textSizeEdit->value();
        m_browserMode = m_browserCombo->currentIndex();
        m_customBrowserPath = m_browserPathEdit->text();
        m_localAiEnabled = m_localAiCheck->isChecked() ? 1 : 0;
        m_localUrl = m_localUrlEdit->text();
        m_localModel = m_localModelCombo->currentText();
        m_remoteAiEnabled = m_remoteAiCheck->isChecked() ? 1 : 0;
        m_remoteUrl = m_remoteUrlEdit->text();
        m_remoteModel = m_remoteModelCombo->currentText();
        m_bodyColor = ToColorRef(body->Color());
        m_listColor = ToColorRef(list->Color());
        m_listTextColor = ToColorRef(listText->Color());
        return;
    }
    // Setting the row or index would emit signals whose handlers call UpdateData(true). Controls
    // further down still hold old values at that point, and the members not yet shown would be
    // lost.
    const QSignalBlocker blockThemes(m_themesList);
    const QSignalBlocker blockBrowser(m_browserCombo);
    if (m_themeIndex >= 0 && m_themeIndex < m_themesList->count()) {
        m_themesList->setCurrentRow(m_themeIndex);
    } else {
        m_themesList->setCurrentRow(-1);
        m_themesList->clearSelection();
    }
    m_screenTipCombo->setCurrentIndex(m_screenTipStyle);
    m_miniToolbarCheck->setChecked(m_miniToolbar != 0);
    m_keyTipsCheck->setChecked(m_keyTips != 0);
    // Seven items allow 0 to 6, so a stored 9 selects Tree Rings and a negative value selects
    // None.
    m_backgroundCombo->setCurrentIndex(std::clamp(m_backgroundImage, 0, m_backgroundCombo->count() - 1));
    m_intervalEdit->setValue(m_mailCheckInterval);
    m_timeoutEdit->setValue(m_serverTimeout);
    m_textSizeEdit->setValue(m_listTextSize);
    m_browserCombo->setCurrentIndex(std::clamp(m_browserMode, 0, m_browserCombo->count() - 1));
    m_browserPathEdit->setText(m_customBrowserPath);
    m_localAiCheck->setChecked(m_localAiEnabled != 0);
    m_localUrlEdit->setText(m_localUrl);
    m_remoteAiCheck->setChecked(m_remoteAiEnabled != 0);
    m_remoteUrlEdit->setText(m_remoteUrl);
    body->SetColor(FromColorRef(m_bodyColor));
    list->SetColor(FromColorRef(m_listColor));
    listText->SetColor(FromColorRef(m_listTextColor));
}

void COptionsPage::UpdateDependentControls()
{
    m_backgroundCombo->setEnabled(ThemeHasBackgroundImage(m_themeIndex));
    // 4 is the index of "Custom executable" among the items InitDialog adds.
    m_browserPathEdit->setEnabled(m_browserMode == 4);
}

// The box clicked last wins. UpdateData(true) brings in both check marks; if both are set, the
// remote one is cleared in member and widget alike, so that they agree without another UpdateData.
void COptionsPage::OnLocalAiClicked()
{
    UpdateData(true);
    if (m_localAiEnabled && m_remoteAiEnabled) {
        AppMessageBox(L"Only one Ollama AI provider can be selected. Remote AI (Ollama) has been cleared.",
                      PromptIcon::Information);
        m_remoteAiEnabled = 0;
        m_remoteAiCheck->setChecked(false);
    }
}

// The mirror of OnLocalAiClicked: here the local side gives way.
void COptionsPage::OnRemoteAiClicked()
{
    UpdateData(true);
    if (m_localAiEnabled && m_remoteAiEnabled) {
        AppMessageBox(L"Only one Ollama AI provider can be selected. Local AI (Ollama) has been cleared.",
                      PromptIcon::Information);
        m_localAiEnabled = 0;
        m_localAiCheck->setChecked(false);
    }
}

// Runs at the start, on Refresh and after a migration, and asks for the folders and the backup
// result afresh. Finding old databases decides both the status text and whether Migrate can be
// pressed.
void COptionsPage::FillDataAndBackupGroup()
{
    m_databaseFolderEdit->setText(GetDatabasesFolder());
    m_backupFolderEdit->setText(GetBackupFolderPath());
    const bool legacy = HasLegacyDatabases();
    m_storageStatusEdit->setText(legacy ? QStringLiteral("Old app-folder databases detected")
                                        : QStringLiteral("Using LocalAppData database folder"));
    m_migrateButton->setEnabled(legacy);
    m_lastBackupEdit->setText(
        FormatLastBackupText(m_defaults.m_lastBackupStatus, m_defaults.m_lastBackupTime, m_defaults.m_lastBackupPath));
}

void COptionsPage::OnMigrate()
{
    CString report;
    const int copied = MigrateLegacyDatabases(report);
    // Refreshed before the message appears, so the page behind it already shows the new state.
    FillDataAndBackupGroup();
    AppMessageBox(CString::Formatted(L"Database migration finished.\n\n%s", report),
                  copied > 0 ? PromptIcon::Information : PromptIcon::Warning);
}

// The click handlers keep the user from enabling both providers, but stored settings can have both
// enabled from the start, and filling the boxes in code runs no handler. This test catches that
// case.
bool COptionsPage::CanConfirm()
{
    UpdateData(true);
    if (m_localAiEnabled && m_remoteAiEnabled) {
        AppMessageBox(L"Only one Ollama AI provider can be selected. Choose either Remote AI (Ollama) or Local AI "
                      L"(Ollama).",
                      PromptIcon::Information);
        return false;
    }
    return true;
}

void COptionsPage::OnOK()
{
    UpdateData(true);
    // Tested before the first write, so returning here leaves the stored settings as they were.
    if (m_localAiEnabled && m_remoteAiEnabled) {
        AppMessageBox(L"Only one Ollama AI provider can be selected. Choose either Remote AI (Ollama) or Local AI "
                      L"(Ollama).",
                      PromptIcon::Information);
        return;
    }
    m_workspace.showFloaty = m_miniToolbar;
    m_workspace.showKeyTips = m_keyTips;
    m_defaults.SetMailCheckIntervalMinutes(m_mailCheckInterval);
    m_defaults.SetMailServerTimeoutSeconds(m_serverTimeout);
    m_defaults.m_browserMode = m_browserMode;
    CString browserPath = m_customBrowserPath;
    m_defaults.m_customBrowserPath = browserPath.Trim();

    CString localUrl = m_localUrl;
    CString remoteUrl = m_remoteUrl;
    localUrl.Trim();
    remoteUrl.Trim();
    m_defaults.m_ollamaEnabled = m_localAiEnabled != 0;
    // An address that is empty or just blanks is stored as the default one, so clearing the field
    // is the way back to it.
    m_defaults.m_ollamaUrl = localUrl.IsEmpty() ? CString(kDefaultOllamaUrl) : localUrl;
    m_defaults.m_ollamaModel = StripChangedMarker(m_localModel);
    m_defaults.m_remoteOllamaEnabled = m_remoteAiEnabled != 0;
    m_defaults.m_remoteOllamaUrl = remoteUrl.IsEmpty() ? CString(kDefaultRemoteOllamaUrl) : remoteUrl;
    m_defaults.m_remoteOllamaModel = StripChangedMarker(m_remoteModel);

    m_defaults.m_mailBodyBackgroundColor = m_bodyColor;
    m_defaults.m_mailListBackgroundColor = m_listColor;
    m_defaults.m_mailListTextColor = m_listTextColor;
    m_defaults.SetMailListTextPointSize(m_listTextSize);
    // Comes after the last change this method makes to m_defaults, so that one save covers them.
    m_defaults.Save();

    ScreenTipFlagsFromStyle(m_screenTipStyle, m_workspace.showToolTips, m_workspace.showToolTipDescription);
    // For a theme without a picture the combo is disabled, and the workspace keeps its earlier
    // choice for when a theme with pictures is used again.
    if (ThemeHasBackgroundImage(m_themeIndex))
        m_workspace.backgroundImage = m_backgroundImage;
    // -1 means that no theme is selected, and the current look then stays.
    if (m_themeIndex >= 0 && m_themeIndex < static_cast<int>(OptionsThemes().size()))
        ApplyApplicationLookTheme(OptionsThemes()[static_cast<std::size_t>(m_themeIndex)].lookCode);
}

QComboBox* COptionsPage::ModelCombo(bool remote) const
{
    return remote ? m_remoteModelCombo : m_localModelCombo;
}

// Selects the item FindModelComboItem matches to the name. Without a match the name goes in the
// edit field, so a model the server does not list is still shown and kept.
void COptionsPage::SelectModelInCombo(bool remote, const CString& name)
{
    QComboBox* combo = ModelCombo(remote);
    if (!combo)
        return;
    std::vector<CString> items;
    for (int i = 0; i < combo->count(); ++i)
        items.push_back(CString(combo->itemText(i)));
    const int index = FindModelComboItem(items, name);
    if (index >= 0)
        combo->setCurrentIndex(index);
    else
        combo->setEditText(name);
}

// StartModelQueries and StartModelDownload refuse to start while busy is set, so a path that sets
// it must lead back here with false, or that side stays locked. The download button belongs to the
// local side and is left alone for the remote one.
void COptionsPage::SetModelQueryState(bool remote, bool busy, const CString& status)
{
    (remote ? m_remoteQuery : m_localQuery).busy = busy ? 1 : 0;
    ModelCombo(remote)->setEnabled(!busy);
    if (!remote)
        m_downloadButton->setEnabled(!busy);
    (remote ? m_remoteStatus : m_localStatus)->setText(status);
}

void COptionsPage::FillModelCombo(bool remote, const std::vector<OllamaModelInfo>& models)
{
    QComboBox* combo = ModelCombo(remote);
    // Taken before clear(), which empties the edit field as well.
    const CString current(combo->currentText());
    combo->clear();
    for (const CString& item : BuildModelComboItems(models))
        combo->addItem(item);
    // Adding items may have made the first one current. This brings back the earlier text, or the
    // model held in the member if there was none.
    SelectModelInCombo(remote, current.IsEmpty() ? (remote ? m_remoteModel : m_localModel) : current);
}

// Does nothing while an operation on the same side is running. The two sides have separate states,
// so a local and a remote query can run at the same time.
void COptionsPage::StartModelQueries(bool remote)
{
    OllamaModelQueryState& state = remote ? m_remoteQuery : m_localQuery;
    if (state.busy)
        return;
    const CString url = ModelQueryBaseUrl(remote, CString((remote ? m_remoteUrlEdit : m_localUrlEdit)->text()));
    const CString key = remote ? FindOllamaApiKey() : CString();
    // The number goes out with the request and comes back in the result, where IsCurrent() checks
    // it.
    const int number = state.Begin();
    SetModelQueryState(remote, true, remote ? kQueryingRemote : kQueryingLocal);
    try {
        StartOllamaModelListOperation(m_handle, remote ? 1 : 0, number, url, key);
    } catch (const std::system_error&) {
        // No result will arrive to release the controls, so it is done here.
        SetModelQueryState(remote, false, L"The model query could not be started.");
    }
}

// Shares m_localQuery with the local list query, so the two exclude each other and draw on one run
// of request numbers. A call for the remote side returns at once.
void COptionsPage::StartModelDownload(bool remote)
{
    if (remote || m_localQuery.busy)
        return;
    const CString model = StripChangedMarker(CString(m_localModelCombo->currentText()));
    const CString url = ModelQueryBaseUrl(false, CString(m_localUrlEdit->text()));
    // Tested before Begin(), so an empty name leaves the query state and the progress bar
    // untouched.
    if (model.IsEmpty()) {
        AppMessageBox(L"Select or enter an Ollama model to download.", PromptIcon::Information);
        return;
    }
    const int number = m_localQuery.Begin();
    m_progress->setValue(0);
    SetModelQueryState(false, true, L"Checking selected model...");
    try {
        StartOllamaPullOperation(m_handle, number, url, model);
    } catch (const std::system_error&) {
        SetModelQueryState(false, false, L"The download could not be started.");
    }
}

// Receives the answers of the started operations. Other custom events, and messages without a
// record, go to the base class. A handler gets a reference into the message, so it must copy what
// it wants to keep.
void COptionsPage::customEvent(QEvent* event)
{
    auto* message = dynamic_cast<CPostedMessage*>(event);
    if (!message || !message->HasRecord()) {
        CPropertyPage::customEvent(event);
        return;
    }
    // The message owns its record and frees it whatever is done with it.
    switch (message->Message()) {
    case UM_OLLAMA_MODELS_LISTED:
        OnModelsListed(*message->Record<OllamaModelListResult>());
        break;
    case UM_OLLAMA_PULL_PROGRESS:
        OnPullProgress(*message->Record<OllamaPullProgress>());
        break;
    case UM_OLLAMA_PULL_FINISHED:
        OnPullFinished(*message->Record<OllamaPullResult>());
        break;
    default:
        CPropertyPage::customEvent(event);
    }
}

void COptionsPage::OnModelsListed(const OllamaModelListResult& result)
{
    const bool remote = result.remote != 0;
    // An outdated answer is dropped without touching the controls, which belong to the newer
    // request.
    if (!QueryState(remote).IsCurrent(result.requestNumber))
        return;
    FillModelCombo(remote, result.models);
    if (!remote)
        m_progress->setValue(0);
    SetModelQueryState(remote, false, ModelListStatusText(remote, result));
}

void COptionsPage::OnPullProgress(const OllamaPullProgress& progress)
{
    if (progress.kind != 0 || !m_localQuery.IsCurrent(progress.requestNumber))
        return;
    // QProgressBar ignores values outside its range, so a reported 130 would leave the bar where
    // it was; clamped, it shows 100.
    m_progress->setValue(std::clamp(progress.percent, 0, 100));
    m_localStatus->setText(progress.status);
}

void COptionsPage::OnPullFinished(const OllamaPullResult& result)
{
    if (result.kind != 0 || !m_localQuery.IsCurrent(result.requestNumber))
        return;
    if (result.success) {
        m_progress->setValue(100);
        // The member is set as well, since FillModelCombo falls back on it when the edit field is
        // empty.
        m_localModel = result.installed.name;
        SelectModelInCombo(false, m_localModel);
        SetModelQueryState(false, false, L"Model is installed and up to date.");
        return;
    }
    m_progress->setValue(0);
    // The controls are released before the message box, so they do not stay locked while it is
    // open.
    SetModelQueryState(false, false, result.error);
    AppMessageBox(result.error, PromptIcon::Warning);
}
