#pragma once

#include <QtCore/QObject>

// Tells whoever shows tasks that the stored tasks changed, so an open task
// list reloads when a task dialog saves instead of showing stale rows until
// its next filter change. User-interface thread only.
class CTaskChangeNotice final : public QObject
{
    Q_OBJECT

public:
    static CTaskChangeNotice& Instance();

    void NotifyTasksChanged() { Q_EMIT TasksChanged(); }

Q_SIGNALS:
    void TasksChanged();

private:
    CTaskChangeNotice() = default;
};
