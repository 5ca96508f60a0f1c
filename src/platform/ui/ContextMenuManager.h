#pragma once

#include <QtCore/QPoint>
#include <QtCore/QString>

#include <map>
#include <vector>

class CCommandRouter;
class QMenu;
class QWidget;

// One row of a context menu: a command and its label ("&" marks the
// mnemonic, "\t" starts the shortcut text); id 0 is a separator.
struct ContextMenuItem
{
    int id = 0;
    QString text;
};

// The program's context menus, registered once at start-up under a name and
// a menu id; the views show them by id. A shown menu takes the state of
// each command from the owner's window (enabled, checked, text) and runs
// the chosen command through that window's command route, as a ribbon
// click would.
class CContextMenuManager
{
public:
    static CContextMenuManager& Instance();

    // False when the name or the id is already taken (the first one stays).
    bool AddMenu(const QString& name, int menuId, std::vector<ContextMenuItem> items);
    // The id registered under the name; 0 when none.
    int GetMenuByName(const QString& name) const;
    QString GetMenuName(int menuId) const;
    // The rows of the menu; null when the id is not registered.
    const std::vector<ContextMenuItem>* Items(int menuId) const;
    std::vector<int> MenuIds() const;
    // Forgets every menu (tests, and before a second registration).
    void Clear();

    // Builds the menu for the owner and pops it up at the point without a
    // loop of its own, so nothing can close the owner's window under it. The
    // menu deletes itself when it closes. Null when the id is not registered,
    // the menu has no rows, or another pop-up menu is open.
    QMenu* ShowPopupMenu(int menuId, const QPoint& globalPos, QWidget* owner);
    // The same menu, built but not shown (the caller shows it).
    QMenu* BuildPopupMenu(int menuId, QWidget* owner);

    // A pop-up menu of the program is open now; views show no second one.
    static bool IsPopupMenuOpen();

private:
    struct Menu
    {
        QString name;
        std::vector<ContextMenuItem> items;
    };
    std::map<int, Menu> m_menus;
};
