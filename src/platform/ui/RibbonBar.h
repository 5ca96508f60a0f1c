#pragma once

#include <QtCore/QPointer>
#include <QtCore/QStringList>
#include <QtGui/QColor>
#include <QtGui/QIcon>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <vector>

class CCommandRouter;
class QAbstractButton;
class QHBoxLayout;
class QLabel;
class QMenu;
class QStackedWidget;
class QTabBar;
class QToolButton;
class CRibbonPage;

enum class RibbonElementKind {
    Button,
    SplitButton, // a button with its own command and a drop-down menu
    MenuButton,  // opens its menu (command 0)
    CheckBox,
    EditBox,
    ComboBox,
    ColorButton,
    Label, // a group heading inside a menu, or a text in a panel
    Gallery,
    Separator,
};

// One element of the ribbon: the model the builders fill and the tests read.
// The widget is made when the ribbon is realised.
struct RibbonElement
{
    RibbonElementKind kind = RibbonElementKind::Button;
    int id = 0;
    QString label;
    QString tooltip;
    QString description;
    QString keyTip;
    QString menuKeyTip;
    QIcon smallImage;
    QIcon largeImage;
    bool alwaysLarge = false;
    int width = 0;             // edit and combo boxes: the box's width in pixels
    QStringList comboItems;    // combo boxes
    QList<QColor> colors;      // colour buttons and galleries of colours
    QString paletteName;       // colour buttons: the palette's heading
    QString automaticLabel;    // colour buttons: the automatic entry ("Default")
    QColor automaticColor;     // the colour the automatic entry stands for
    int columns = 6;           // colour buttons and galleries
    QColor color;              // colour buttons: the pick (invalid = automatic)
    QList<QIcon> galleryIcons; // galleries
    int gallerySelection = -1;
    bool rightAlignedMenu = false;
    std::vector<std::unique_ptr<RibbonElement>> items; // menu of split and menu buttons, sub-menus

    RibbonElement* AddItem(std::unique_ptr<RibbonElement> item);

    QPointer<QWidget> widget; // the element's widget, once realised
};

// Builders: each returns a new element that the panel or menu then owns.
std::unique_ptr<RibbonElement> MakeRibbonButton(int id, const QString& label, const QIcon& small = {},
                                                const QIcon& large = {}, const QString& tooltip = {},
                                                const QString& description = {});
std::unique_ptr<RibbonElement> MakeRibbonCheckBox(int id, const QString& label, const QString& tooltip = {},
                                                  const QString& description = {});
std::unique_ptr<RibbonElement> MakeRibbonSplitButton(int id, const QString& label, const QIcon& small,
                                                     const QIcon& large);
std::unique_ptr<RibbonElement> MakeRibbonMenuButton(const QString& label, const QIcon& small = {},
                                                    const QIcon& large = {}, int id = 0);
std::unique_ptr<RibbonElement> MakeRibbonEditBox(int id, const QString& label, int width);
std::unique_ptr<RibbonElement> MakeRibbonComboBox(int id, const QString& label, int width, const QStringList& items);
std::unique_ptr<RibbonElement> MakeRibbonColorButton(int id, const QString& label, const QIcon& small,
                                                     const QIcon& large);
std::unique_ptr<RibbonElement> MakeRibbonGallery(int id, const QString& label, const QList<QIcon>& icons, int columns);
std::unique_ptr<RibbonElement> MakeRibbonLabel(const QString& text);
std::unique_ptr<RibbonElement> MakeRibbonSeparator();

struct RibbonPanel
{
    QString name;
    QIcon icon; // shown on the panel's button when it is collapsed
    QString keyTip;
    std::vector<std::unique_ptr<RibbonElement>> elements;

    RibbonElement* Add(std::unique_ptr<RibbonElement> element);
    void AddSeparator() { Add(MakeRibbonSeparator()); }
};

struct RibbonCategory
{
    QString name;
    QString keyTip;
    std::vector<std::unique_ptr<RibbonPanel>> panels;

    RibbonPanel* AddPanel(const QString& panelName, const QIcon& panelIcon = {});
};

// The application button's menu: a column of commands (with sub-menus), a
// right-hand group of buttons under a heading, and buttons along the bottom.
struct RibbonApplicationMenu
{
    std::vector<std::unique_ptr<RibbonElement>> items;
    QString rightGroupLabel;
    int rightGroupWidth = 300;
    std::vector<std::unique_ptr<RibbonElement>> rightGroup;
    std::vector<std::unique_ptr<RibbonElement>> bottomItems;
    // When set, makes the right-hand group in place of the plain one; its
    // buttons call close once they have issued their command.
    std::function<QWidget*(QWidget* parent, std::function<void()> close)> rightGroupFactory;
};

struct RibbonApplicationButton
{
    int id = 0;
    QString text;
    QString tooltip;
    QString description;
    QString keyTip;
    QIcon image;
};

// How a panel of a category stands now: collapsed to one button or not, and
// the widths of both forms.
struct RibbonPanelLayout
{
    bool collapsed = false;
    int fullWidth = 0;
    int collapsedWidth = 0;
};

// A ribbon: the application button, the quick access toolbar, a row of
// category tabs with elements at its right end, and the active category's
// panels. Every element with a command id issues it through the window's
// command router and takes its enabled and checked state from the router's
// action for that id.
class CRibbonBar : public QWidget
{
    Q_OBJECT

public:
    CRibbonBar(CCommandRouter* router, QWidget* parent = nullptr);
    ~CRibbonBar() override;

    RibbonCategory* AddCategory(const QString& name, const QString& keyTip = {});
    const std::vector<std::unique_ptr<RibbonCategory>>& Categories() const { return m_categories; }
    int CategoryIndex(const RibbonCategory* category) const;

    void SetApplicationButton(const RibbonApplicationButton& button);
    const RibbonApplicationButton& ApplicationButton() const { return m_appButton; }
    RibbonApplicationMenu& ApplicationMenu() { return m_appMenu; }

    void AddQuickAccessCommand(int id, const QString& label, const QIcon& image);
    const std::vector<std::unique_ptr<RibbonElement>>& QuickAccessCommands() const { return m_quickAccess; }
    // An element at the right end of the tab row (a menu of looks, say).
    RibbonElement* AddTabElement(std::unique_ptr<RibbonElement> element);
    const std::vector<std::unique_ptr<RibbonElement>>& TabElements() const { return m_tabElements; }

    // Makes the widgets of everything added so far. Elements added later need
    // another call.
    void Realize();

    // The active category. Setting it from code reports nothing; a change the
    // user makes is reported by CategoryChangedByUser.
    int ActiveCategory() const;
    void SetActiveCategory(int index);
    void SetActiveCategory(const RibbonCategory* category) { SetActiveCategory(CategoryIndex(category)); }

    // The panels of the category, left to right, and the width its page has.
    std::vector<RibbonPanelLayout> PanelLayout(int category) const;
    int PageWidth(int category) const;

    bool IsMinimized() const { return m_minimized; }
    void SetMinimized(bool minimized);

    // Every element (panels, menus, application menu, quick access, tab row).
    void ForEachElement(const std::function<void(RibbonElement&)>& fn);
    std::vector<RibbonElement*> FindElements(int id);

    // Relabels every element with the id (menus follow through the action).
    void SetElementLabel(int id, const QString& label);
    void SetElementImages(int id, const QIcon& small, const QIcon& large);
    // The longer text of the element's tooltip and status line.
    void SetElementDescription(int id, const QString& description);
    // "keys" or "keys&menuKeys"; ids the ribbon does not hold are ignored.
    void SetElementKeyTip(int id, const QString& keyTip);
    void SetToolTipsEnabled(bool toolTips, bool descriptions);
    void SetKeyTipsEnabled(bool enabled) { m_keyTipsEnabled = enabled; }
    bool KeyTipsEnabled() const { return m_keyTipsEnabled; }
    // The key tips on show now, as shown (upper case).
    QStringList VisibleKeyTips() const;

    // Edit, combo, colour and gallery values.
    QString EditText(int id) const;
    void SetEditText(int id, const QString& text);
    QColor ElementColor(int id) const;
    void SetElementColor(int id, const QColor& color);
    int GallerySelection(int id) const;

    QTabBar* TabBar() const { return m_tabs; }
    CCommandRouter* Router() const { return m_router; }

    // Restyles the ribbon from the application palette and look colour.
    void ApplyLook();
    // A picture drawn behind the tab row (empty: none).
    void SetBackgroundImage(const QPixmap& picture);
    // Takes the command off the quick access toolbar (the customise page).
    void RemoveQuickAccessCommand(int id);

Q_SIGNALS:
    void CategoryChangedByUser(int index);
    void CustomizeRequested();
    // The pointer rests on an item of a gallery or colour list (live preview).
    void ListItemHighlighted(int id, int index);
    void MinimizedChanged(bool minimized);

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    friend class CRibbonPage;
    friend class CRibbonPanelWidget;
    // One function per kind of element; CreateElementWidget picks one and
    // gives the widget its name, model link and tooltip.
    QWidget* CreateElementWidget(RibbonElement& element, bool large, QWidget* parent);
    QToolButton* CreateToolButton(const RibbonElement& element, bool large, QWidget* parent);
    QWidget* CreateButton(RibbonElement& element, bool large, QWidget* parent);
    QWidget* CreateSplitButton(RibbonElement& element, bool large, QWidget* parent);
    QWidget* CreateMenuButton(RibbonElement& element, bool large, QWidget* parent);
    QWidget* CreateColorButton(RibbonElement& element, bool large, QWidget* parent);
    QWidget* CreateCheckBox(RibbonElement& element, QWidget* parent);
    QWidget* CreateField(RibbonElement& element, QWidget* parent);
    QWidget* CreateGallery(RibbonElement& element, QWidget* parent);
    QMenu* BuildMenu(std::vector<std::unique_ptr<RibbonElement>>& items, QWidget* parent);
    void AddMenuDescriptions(QMenu* menu, const std::vector<std::unique_ptr<RibbonElement>>& items);
    // Keeps the widget's enabled state (and a button's check) in step with
    // the router's action for the command.
    void FollowCommandState(QWidget* widget, int id);
    // FollowCommandState, and a click issues the command.
    void BindButton(QAbstractButton* button, int id);
    void ApplyToolTip(QWidget* widget, const RibbonElement& element) const;
    void ShowApplicationMenu();
    void PlaceBackgroundImage();
    void ShowMinimizedPopup(int index);
    void UpdateToolTips();
    // Key tips come in two levels: the tabs (with the application button and
    // the tab row's elements), then the elements of the tab chosen.
    enum class KeyTipLevel { Off, Tabs, Elements };
    void ShowKeyTips(bool show);
    void SetKeyTipLevel(KeyTipLevel level);
    bool HandleKeyTip(const QString& key);

    CCommandRouter* m_router;
    std::vector<std::unique_ptr<RibbonCategory>> m_categories;
    std::vector<CRibbonPage*> m_pages;
    RibbonApplicationButton m_appButton;
    RibbonApplicationMenu m_appMenu;
    std::vector<std::unique_ptr<RibbonElement>> m_quickAccess;
    std::vector<std::unique_ptr<RibbonElement>> m_tabElements;

    QToolButton* m_appButtonWidget = nullptr;
    QHBoxLayout* m_quickAccessLayout = nullptr;
    QTabBar* m_tabs = nullptr;
    QHBoxLayout* m_tabRowRight = nullptr;
    QToolButton* m_minimizeButton = nullptr;
    QStackedWidget* m_stack = nullptr;
    QWidget* m_popup = nullptr;
    QPixmap m_background;
    QLabel* m_backgroundLabel = nullptr;
    bool m_minimized = false;
    bool m_changingByCode = false;
    bool m_toolTips = true;
    bool m_toolTipDescriptions = true;
    bool m_keyTipsEnabled = true;
    bool m_keyTipsShown = false;
    KeyTipLevel m_keyTipLevel = KeyTipLevel::Off;
    QString m_keyTipPrefix;
    std::vector<QWidget*> m_keyTipLabels;
    const QEvent* m_lastKeyEvent = nullptr;
    QPointer<QWidget> m_lastKeyReceiver;
};
