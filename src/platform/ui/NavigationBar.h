#pragma once

#include <QtGui/QIcon>
#include <QtWidgets/QWidget>

#include <vector>

class QButtonGroup;
class QLabel;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

// An Outlook-style navigation bar: the active page over a column of page
// buttons, one of which is always chosen. A page the user chooses is
// reported by ActiveTabChangedByUser; setting the tab from code reports
// nothing.
class CNavigationBar : public QWidget
{
    Q_OBJECT

public:
    explicit CNavigationBar(QWidget* parent = nullptr);

    // Adds a page (the bar takes it over) and returns its tab index.
    int AddPage(QWidget* page, const QString& label, const QIcon& largeImage, const QIcon& smallImage = {});
    // Puts another widget in the tab's place; the old page is deleted.
    void ReplacePage(int tab, QWidget* page);
    QWidget* Page(int tab) const;
    int PageCount() const;
    QString PageLabel(int tab) const;
    QToolButton* PageButton(int tab) const;

    int GetActiveTab() const;
    void SetActiveTab(int tab);
    void SetPageImages(int tab, const QIcon& largeImage, const QIcon& smallImage);

    void ApplyLook();

Q_SIGNALS:
    void ActiveTabChangedByUser(int tab);

protected:
    bool event(QEvent* e) override;

private:
    void ShowTab(int tab);

    QLabel* m_header = nullptr;
    QStackedWidget* m_stack = nullptr;
    QVBoxLayout* m_buttonsLayout = nullptr;
    QButtonGroup* m_group = nullptr;
    std::vector<QToolButton*> m_buttons;
    std::vector<QString> m_labels;
};
