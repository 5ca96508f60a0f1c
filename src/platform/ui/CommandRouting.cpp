#include "platform/ui/CommandRouting.h"

#include <QtCore/QEvent>
#include <QtCore/QTimer>
#include <QtGui/QAction>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <QtWidgets/QWidget>

#include <algorithm>

namespace {

const ICommandTarget* g_applicationTarget = nullptr;

// Input that may change what the commands can do: the idle pass follows it.
bool IsInputEvent(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyRelease:
    case QEvent::Wheel:
    case QEvent::FocusIn:
    case QEvent::WindowActivate:
    case QEvent::Drop:
        return true;
    default:
        return false;
    }
}

} // namespace

void CCommandMap::On(int id, std::function<void()> handler)
{
    m_handlers[id] = [h = std::move(handler)](int) { h(); };
}

void CCommandMap::OnRange(int first, int last, Handler handler)
{
    m_rangeHandlers.push_back({first, last, std::move(handler)});
}

void CCommandMap::OnUpdate(int id, UpdateHandler handler)
{
    m_updates[id] = std::move(handler);
}

void CCommandMap::OnUpdateRange(int first, int last, UpdateHandler handler)
{
    m_rangeUpdates.push_back({first, last, std::move(handler)});
}

bool CCommandMap::HasHandler(int id) const
{
    if (m_handlers.count(id))
        return true;
    for (const auto& range : m_rangeHandlers)
        if (id >= range.first && id <= range.last)
            return true;
    return false;
}

bool CCommandMap::HasUpdateHandler(int id) const
{
    if (m_updates.count(id))
        return true;
    for (const auto& range : m_rangeUpdates)
        if (id >= range.first && id <= range.last)
            return true;
    return false;
}

bool CCommandMap::Execute(int id) const
{
    if (auto it = m_handlers.find(id); it != m_handlers.end()) {
        it->second(id);
        return true;
    }
    for (const auto& range : m_rangeHandlers) {
        if (id >= range.first && id <= range.last) {
            range.handler(id);
            return true;
        }
    }
    return false;
}

bool CCommandMap::Update(CCmdUI& cmdUI) const
{
    if (auto it = m_updates.find(cmdUI.m_nID); it != m_updates.end()) {
        it->second(cmdUI);
        return true;
    }
    for (const auto& range : m_rangeUpdates) {
        if (cmdUI.m_nID >= range.first && cmdUI.m_nID <= range.last) {
            range.handler(cmdUI);
            return true;
        }
    }
    return false;
}

CCommandRouter::CCommandRouter(QWidget* window, RouteProvider route)
    : QObject(window), m_window(window), m_route(std::move(route))
{
    m_idleTimer = new QTimer(this);
    m_idleTimer->setSingleShot(true);
    m_idleTimer->setInterval(0);
    connect(m_idleTimer, &QTimer::timeout, this, &CCommandRouter::UpdateAll);
    if (qApp)
        qApp->installEventFilter(this);
}

CCommandRouter::~CCommandRouter()
{
    if (qApp)
        qApp->removeEventFilter(this);
}

void CCommandRouter::SetApplicationTarget(const ICommandTarget* target)
{
    g_applicationTarget = target;
}

const ICommandTarget* CCommandRouter::ApplicationTarget()
{
    return g_applicationTarget;
}

QAction* CCommandRouter::Action(int id)
{
    if (auto it = m_actions.find(id); it != m_actions.end())
        return it->second;
    auto* action = new QAction(m_window ? static_cast<QObject*>(m_window.data()) : static_cast<QObject*>(this));
    action->setObjectName(QStringLiteral("command_%1").arg(id));
    action->setData(id);
    // Shortcuts of the window work wherever the focus is inside it.
    action->setShortcutContext(Qt::WindowShortcut);
    if (m_window)
        m_window->addAction(action);
    connect(action, &QAction::triggered, this, [this, id]() { Execute(id); });
    m_actions.emplace(id, action);
    // A new action starts in the state the route gives it now, so a command
    // nobody handles never shows enabled even before the first idle pass.
    ApplyState(action, QueryState(id));
    return action;
}

QAction* CCommandRouter::FindAction(int id) const
{
    auto it = m_actions.find(id);
    return it == m_actions.end() ? nullptr : it->second;
}

std::vector<int> CCommandRouter::ActionIds() const
{
    std::vector<int> ids;
    ids.reserve(m_actions.size());
    for (const auto& entry : m_actions)
        ids.push_back(entry.first);
    return ids;
}

std::vector<const ICommandTarget*> CCommandRouter::Route() const
{
    std::vector<const ICommandTarget*> route;
    if (m_route)
        route = m_route();
    if (g_applicationTarget && std::find(route.begin(), route.end(), g_applicationTarget) == route.end())
        route.push_back(g_applicationTarget);
    if (m_fallback)
        route.push_back(m_fallback);
    return route;
}

CCmdUI CCommandRouter::QueryState(int id) const
{
    CCmdUI cmdUI(id);
    const auto route = Route();
    for (const ICommandTarget* target : route)
        if (target && target->GetCommandMap().Update(cmdUI))
            return cmdUI;
    bool handled = false;
    for (const ICommandTarget* target : route)
        if (target && target->GetCommandMap().HasHandler(id))
            handled = true;
    cmdUI.Enable(handled);
    return cmdUI;
}

bool CCommandRouter::Execute(int id)
{
    if (!QueryState(id).IsEnabled())
        return false;
    bool handled = false;
    for (const ICommandTarget* target : Route()) {
        if (target && target->GetCommandMap().Execute(id)) {
            handled = true;
            break;
        }
    }
    // A command usually changes what the others can do.
    RequestIdleUpdate();
    return handled;
}

void CCommandRouter::ApplyState(QAction* action, const CCmdUI& cmdUI)
{
    action->setEnabled(cmdUI.IsEnabled());
    if (const auto radio = cmdUI.Radio()) {
        action->setCheckable(true);
        action->setChecked(*radio);
    } else if (const auto check = cmdUI.Check()) {
        action->setCheckable(true);
        action->setChecked(*check != 0);
    }
    if (const auto text = cmdUI.Text()) {
        if (action->text() != text->q()) {
            action->setText(text->q());
            Q_EMIT CommandTextChanged(cmdUI.m_nID, text->q());
        }
    }
}

void CCommandRouter::UpdateAll()
{
    m_idleTimer->stop();
    for (const auto& [id, action] : m_actions)
        ApplyState(action, QueryState(id));
}

void CCommandRouter::RequestIdleUpdate()
{
    if (!m_idleTimer->isActive())
        m_idleTimer->start();
}

void CCommandRouter::WatchMenu(QMenu* menu)
{
    if (!menu)
        return;
    connect(menu, &QMenu::aboutToShow, this, &CCommandRouter::UpdateAll, Qt::UniqueConnection);
}

bool CCommandRouter::eventFilter(QObject* watched, QEvent* event)
{
    if (IsInputEvent(event->type()) && m_window && watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        if (widget->window() == m_window || m_window->isAncestorOf(widget))
            RequestIdleUpdate();
    }
    return QObject::eventFilter(watched, event);
}
