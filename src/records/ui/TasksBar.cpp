/*
 * Builds a fixed column of headings, flat link buttons and a find box, all in the constructor. The
 * two Add helpers append to the widget's own layout, so the order of the calls is the order on the
 * page, and the layout has to exist before the first of them. A click on a link emits
 * CommandRequested and then runs the same command id through the host's router.
 */
#include "records/ui/TasksBar.h"

#include "platform/ui/CommandRouting.h"
#include "records/ui/RecordsCommandIds.h"

#include <QtGui/QIcon>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QStyle>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

CTasksBar::CTasksBar(IOrganizerHost* host, QWidget* parent) : QWidget(parent), m_host(host)
{
    setObjectName(QStringLiteral("TasksPage"));
    setProperty("controlId", IDC_TASKS_PAGE);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(4);

    AddGroup(tr("Current View:"));
    // The style's standard icon is the fallback for an icon theme that has no "flag".
    AddLink(tr("Show Tasks"), QIcon::fromTheme(QStringLiteral("flag"), style()->standardIcon(QStyle::SP_FileIcon)),
            ID_TASKS_SHOW_TASKS);
    AddLink(tr("Show ToDo List"),
            QIcon::fromTheme(QStringLiteral("checkbox"), style()->standardIcon(QStyle::SP_DialogApplyButton)),
            ID_TASKS_SHOW_TODO);
    AddLink(tr("Show All"), QIcon(), ID_TASKS_SHOW_ALL);

    AddGroup(tr("Find Task:"));
    m_find = new QLineEdit(this);
    m_find->setObjectName(QStringLiteral("TasksFindBox"));
    layout->addWidget(m_find);

    AddGroup(tr("Additional Actions:"));
    AddLink(tr("Add New Group"), QIcon(), ID_TASKS_PLACEHOLDER);
    AddLink(tr("Customize Current View..."), QIcon(), ID_TASKS_PLACEHOLDER);
    layout->addStretch(1);
    // No docking menu on a right click.
    setContextMenuPolicy(Qt::PreventContextMenu);
}

void CTasksBar::AddGroup(const QString& title)
{
    auto* label = new QLabel(title, this);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    label->setContentsMargins(0, 6, 0, 2);
    layout()->addWidget(label);
}

void CTasksBar::AddLink(const QString& text, const QIcon& icon, int command)
{
    auto* link = new QToolButton(this);
    link->setText(text);
    link->setIcon(icon);
    link->setAutoRaise(true);
    link->setCursor(Qt::PointingHandCursor);
    // A null icon, as Show All passes, gives a text-only link.
    link->setToolButtonStyle(icon.isNull() ? Qt::ToolButtonTextOnly : Qt::ToolButtonTextBesideIcon);
    link->setProperty("commandId", command);
    connect(link, &QToolButton::clicked, this, [this, command]() {
        Q_EMIT CommandRequested(command);
        // Host and router are looked up at the click, not when the link is built; with either
        // absent, the signal is all that happens.
        if (IOrganizerHost* host = m_host.Get())
            if (CCommandRouter* router = host->GetCommandRouter())
                router->Execute(command);
    });
    layout()->addWidget(link);
}
