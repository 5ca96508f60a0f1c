#pragma once

#include "platform/CString.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>

#include <functional>
#include <map>
#include <optional>
#include <vector>

class QAction;
class QMenu;
class QTimer;
class QWidget;

// The state an update handler gives a command: the idle pass collects it and
// applies it to the window's one action for that id (and so to every ribbon
// element, menu item and shortcut bound to it).
class CCmdUI
{
public:
    explicit CCmdUI(int id) : m_nID(id) {}

    void Enable(bool on = true) { m_enabled = on; }
    // 0 unchecked, 1 checked (2, indeterminate, shows as checked).
    void SetCheck(int check = 1) { m_check = check; }
    void SetRadio(bool on = true) { m_radio = on; }
    void SetText(const CString& text) { m_text = text; }

    bool IsEnabled() const { return m_enabled; }
    std::optional<int> Check() const { return m_check; }
    std::optional<bool> Radio() const { return m_radio; }
    std::optional<CString> Text() const { return m_text; }

    const int m_nID;

private:
    bool m_enabled = true;
    std::optional<int> m_check;
    std::optional<bool> m_radio;
    std::optional<CString> m_text;
};

// The command handlers of one object on the route, by id or id range.
class CCommandMap
{
public:
    using Handler = std::function<void(int id)>;
    using UpdateHandler = std::function<void(CCmdUI& cmdUI)>;

    void On(int id, std::function<void()> handler);
    void OnRange(int first, int last, Handler handler);
    void OnUpdate(int id, UpdateHandler handler);
    void OnUpdateRange(int first, int last, UpdateHandler handler);

    bool HasHandler(int id) const;
    bool HasUpdateHandler(int id) const;
    // Runs the command handler; false when this map has none for the id.
    bool Execute(int id) const;
    // Runs the update handler; false when this map has none for the id.
    bool Update(CCmdUI& cmdUI) const;

private:
    struct RangeHandler
    {
        int first;
        int last;
        Handler handler;
    };
    struct RangeUpdate
    {
        int first;
        int last;
        UpdateHandler handler;
    };
    std::map<int, Handler> m_handlers;
    std::vector<RangeHandler> m_rangeHandlers;
    std::map<int, UpdateHandler> m_updates;
    std::vector<RangeUpdate> m_rangeUpdates;
};

// An object on a window's command route: the active view, the document, the
// frame, the application.
class ICommandTarget
{
public:
    virtual ~ICommandTarget() = default;
    virtual const CCommandMap& GetCommandMap() const = 0;
};

// The command routing of one window. Every command id gets one action in the
// window; triggering it runs the first handler on the route (active view ->
// document -> frame -> application). An idle pass, run shortly after input and
// before a menu opens, asks the update handlers along the same route for each
// action's state; an id that nothing on the route handles is disabled.
class CCommandRouter final : public QObject
{
    Q_OBJECT

public:
    using RouteProvider = std::function<std::vector<const ICommandTarget*>()>;

    // The window owns the router (as its Qt child) and its actions.
    CCommandRouter(QWidget* window, RouteProvider route);
    ~CCommandRouter() override;

    // The application object's target: the end of every window's route.
    static void SetApplicationTarget(const ICommandTarget* target);
    static const ICommandTarget* ApplicationTarget();

    // The last target of this window's route, after the application: it
    // answers commands nothing else handles (null: none).
    void SetFallbackTarget(const ICommandTarget* target) { m_fallback = target; }

    // The window's action for the id, made on first use.
    QAction* Action(int id);
    QAction* FindAction(int id) const;
    std::vector<int> ActionIds() const;

    // Runs the command through the route, as a click would. A command whose
    // update handler disables it does not run. True when a handler ran.
    bool Execute(int id);
    // The state the route gives the id now.
    CCmdUI QueryState(int id) const;

    // The idle pass over every action of the window.
    void UpdateAll();
    // Asks for an idle pass as soon as the event loop is free; many requests
    // before it runs give one pass.
    void RequestIdleUpdate();
    // Runs the idle pass before the menu opens.
    void WatchMenu(QMenu* menu);

Q_SIGNALS:
    // An update handler gave the command a new text.
    void CommandTextChanged(int id, const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::vector<const ICommandTarget*> Route() const;
    void ApplyState(QAction* action, const CCmdUI& cmdUI);

    QPointer<QWidget> m_window;
    RouteProvider m_route;
    const ICommandTarget* m_fallback = nullptr;
    std::map<int, QAction*> m_actions;
    QTimer* m_idleTimer = nullptr;
};
