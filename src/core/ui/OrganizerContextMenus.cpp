/*
 * Keeps the areas' menu table and registers it together with the two menus defined here.
 * Registration normally comes first, but showing a menu the manager lacks triggers it on demand.
 */
#include "core/ui/OrganizerContextMenus.h"

#include "core/ui/EditCommandIds.h"
#include "platform/ui/ContextMenuManager.h"

#include <utility>

namespace {

OrganizerContextMenuTable& ContextMenuTable()
{
    // Set once by the program's main before the application starts.
    static OrganizerContextMenuTable table;
    return table;
}

} // namespace

void SetOrganizerContextMenuTable(OrganizerContextMenuTable table)
{
    ContextMenuTable() = std::move(table);
}

bool RegisterOrganizerContextMenus(CContextMenuManager& manager)
{
    // The assistant pane brings its own rows with it.
    bool all = manager.AddMenu(QStringLiteral("Output"), IDR_POPUP_OUTPUT, {});
    const OrganizerContextMenuTable& table = ContextMenuTable();
    if (table)
        all = table(manager) && all;
    const std::vector<ContextMenuItem> edit = {{ID_EDIT_CUT, QStringLiteral("Cu&t")},
                                               {ID_EDIT_COPY, QStringLiteral("&Copy")},
                                               {ID_EDIT_PASTE, QStringLiteral("&Paste")},
                                               ContextMenuItem{},
                                               {ID_FORMAT_FONT_DIALOG, QStringLiteral("&Font...")},
                                               {ID_FORMAT_BULLETS, QStringLiteral("&Bullets")}};
    return manager.AddMenu(QStringLiteral("Edit"), IDR_POPUP_EDIT, edit) && all;
}

QMenu* ShowOrganizerContextMenu(int menuId, const QPoint& globalPos, QWidget* owner)
{
    CContextMenuManager& manager = CContextMenuManager::Instance();
    // One missing id registers the whole set, not just that menu. The result is ignored, since
    // menus already present make it false.
    if (!manager.Items(menuId))
        RegisterOrganizerContextMenus(manager);
    return manager.ShowPopupMenu(menuId, globalPos, owner);
}
