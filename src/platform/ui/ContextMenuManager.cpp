#include "platform/ui/ContextMenuManager.h"

#include "platform/ui/CommandRouting.h"

#include <QtCore/QPointer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>

namespace {

// The router of the owner's window: the window owns it as a direct child.
CCommandRouter* RouterOf(QWidget* owner)
{
    for (QWidget* w = owner; w; w = w->parentWidget())
        if (auto* router = w->findChild<CCommandRouter*>(QString(), Qt::FindDirectChildrenOnly))
            return router;
    return nullptr;
}

// An owner outside any routed window answers for itself.
CCmdUI QueryOwner(const ICommandTarget* target, int id)
{
    CCmdUI cmdUI(id);
    if (!target)
        cmdUI.Enable(false);
    else if (!target->GetCommandMap().Update(cmdUI))
        cmdUI.Enable(target->GetCommandMap().HasHandler(id));
    return cmdUI;
}

} // namespace

CContextMenuManager& CContextMenuManager::Instance()
{
    static CContextMenuManager manager;
    return manager;
}

bool CContextMenuManager::AddMenu(const QString& name, int menuId, std::vector<ContextMenuItem> items)
{
    if (menuId == 0 || m_menus.count(menuId) || GetMenuByName(name) != 0)
        return false;
    m_menus.emplace(menuId, Menu{name, std::move(items)});
    return true;
}

int CContextMenuManager::GetMenuByName(const QString& name) const
{
    for (const auto& [id, menu] : m_menus)
        if (menu.name == name)
            return id;
    return 0;
}

QString CContextMenuManager::GetMenuName(int menuId) const
{
    const auto it = m_menus.find(menuId);
    return it == m_menus.end() ? QString() : it->second.name;
}

const std::vector<ContextMenuItem>* CContextMenuManager::Items(int menuId) const
{
    const auto it = m_menus.find(menuId);
    return it == m_menus.end() ? nullptr : &it->second.items;
}

std::vector<int> CContextMenuManager::MenuIds() const
{
    std::vector<int> ids;
    for (const auto& entry : m_menus)
        ids.push_back(entry.first);
    return ids;
}

void CContextMenuManager::Clear()
{
    m_menus.clear();
}

bool CContextMenuManager::IsPopupMenuOpen()
{
    return qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr;
}

QMenu* CContextMenuManager::BuildPopupMenu(int menuId, QWidget* owner)
{
    const std::vector<ContextMenuItem>* items = Items(menuId);
    if (!items || items->empty())
        return nullptr;
    QPointer<CCommandRouter> router = RouterOf(owner);
    const ICommandTarget* ownerTarget = dynamic_cast<const ICommandTarget*>(owner);
    QPointer<QWidget> guardedOwner = owner;

    auto* menu = new QMenu(owner);
    menu->setObjectName(QStringLiteral("ContextMenu_%1").arg(menuId));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (const ContextMenuItem& item : *items) {
        if (item.id == 0) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(item.text);
        action->setObjectName(QStringLiteral("menu_%1").arg(item.id));
        action->setData(item.id);
        const CCmdUI state = router ? router->QueryState(item.id) : QueryOwner(ownerTarget, item.id);
        action->setEnabled(state.IsEnabled());
        if (const auto radio = state.Radio()) {
            action->setCheckable(true);
            action->setChecked(*radio);
        } else if (const auto check = state.Check()) {
            action->setCheckable(true);
            action->setChecked(*check != 0);
        }
        if (const auto text = state.Text())
            action->setText(text->q());
        const int id = item.id;
        QObject::connect(action, &QAction::triggered, menu, [router, guardedOwner, ownerTarget, id]() {
            if (router) {
                router->Execute(id);
            } else if (guardedOwner && ownerTarget && QueryOwner(ownerTarget, id).IsEnabled()) {
                ownerTarget->GetCommandMap().Execute(id);
            }
        });
    }
    return menu;
}

QMenu* CContextMenuManager::ShowPopupMenu(int menuId, const QPoint& globalPos, QWidget* owner)
{
    if (IsPopupMenuOpen())
        return nullptr;
    QMenu* menu = BuildPopupMenu(menuId, owner);
    if (menu)
        menu->popup(globalPos);
    return menu;
}
