#pragma once

#include "platform/ui/NavigationBar.h"
#include "platform/ui/WindowMessages.h"

#include <QtCore/QDate>
#include <QtCore/QList>

// The Home page of the navigation bar: links to the address book and to the
// looks, in groups. A link asks the main window to run its command.
class CShortcutsBar : public QWidget
{
    Q_OBJECT

public:
    explicit CShortcutsBar(QWidget* parent = nullptr);

    // The links take the look's link colour again whenever the look changes.
    void ApplyLinkStyle();

Q_SIGNALS:
    void CommandRequested(int id);

protected:
    bool event(QEvent* e) override;
};

// The navigation bar of the main window: one page per view mode, tab index =
// view mode. The pages of later subsystems (mail folders, calendar, tasks,
// password folders) take their places through ReplacePage. The calendar
// page's notices are relayed as signals for the calendar view.
class COutlookBar : public CNavigationBar
{
    Q_OBJECT

public:
    explicit COutlookBar(QWidget* parent = nullptr);

    CShortcutsBar* HomePage() const { return m_home; }

    // The month calendar's selection changed: the earliest and the latest of
    // the days go on, in that order, whatever order they were picked in.
    void OnCalendarSelChanged(const QList<QDate>& selectedDays);

Q_SIGNALS:
    void CommandRequested(int id);
    void CalendarSelectionChanged(const QDate& first, const QDate& last);
    void CalendarSourcesChanged(int sourceMask);
    void CalendarColorsChanged();

protected:
    bool event(QEvent* e) override;

private:
    CShortcutsBar* m_home = nullptr;
    CWindowMessageMap m_messages;
};
