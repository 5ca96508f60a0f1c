#pragma once

#include "core/ui/OrganizerHost.h"

#include <QtWidgets/QWidget>

class QLineEdit;

// The "Tasks" page of the navigation bar: links that set the Tasks view's
// filter, a "Find Task:" box and two further links. A link runs its command
// through the main window, which hands it to the view on show.
class CTasksBar final : public QWidget
{
    Q_OBJECT

public:
    explicit CTasksBar(IOrganizerHost* host, QWidget* parent = nullptr);

    QLineEdit* FindBox() const { return m_find; }

Q_SIGNALS:
    void CommandRequested(int id);

private:
    void AddGroup(const QString& title);
    void AddLink(const QString& text, const QIcon& icon, int command);

    COrganizerHostRef m_host;
    QLineEdit* m_find = nullptr;
};
