#pragma once

#include <QtWidgets/QDialog>
#include <QtWidgets/QWidget>

#include <vector>

class QDialogButtonBox;
class QLabel;
class QListWidget;
class QStackedWidget;

// One page of a property sheet.
class CPropertyPage : public QWidget
{
    Q_OBJECT

public:
    explicit CPropertyPage(const QString& title, QWidget* parent = nullptr);

    QString Title() const { return m_title; }

    // The page is about to be shown.
    virtual void OnSetActive() {}
    // The page is left or the sheet confirmed: false keeps it (the page says why).
    virtual bool OnKillActive() { return true; }
    // The sheet was confirmed: the page saves its values.
    virtual void OnOK() {}
    virtual void OnCancel() {}

private:
    QString m_title;
};

// A modal sheet of pages with a navigation list on the left and the page's
// title as a header over the page.
class CPropertySheet : public QDialog
{
    Q_OBJECT

public:
    explicit CPropertySheet(const QString& caption, QWidget* parent = nullptr);

    // The sheet takes the page over.
    void AddPage(CPropertyPage* page);
    int GetPageCount() const { return static_cast<int>(m_pages.size()); }
    CPropertyPage* GetPage(int index) const;
    int GetActiveIndex() const;
    bool SetActivePage(int index);
    void SetApplyButtonVisible(bool visible);
    QListWidget* NavigationList() const { return m_list; }

    // Shows the sheet modally starting at that page; QDialog::Accepted when
    // confirmed.
    int DoModal(int startPage = 0);

    void accept() override;
    void reject() override;

private:
    QListWidget* m_list = nullptr;
    QLabel* m_header = nullptr;
    QStackedWidget* m_stack = nullptr;
    QDialogButtonBox* m_buttons = nullptr;
    std::vector<CPropertyPage*> m_pages;
    int m_current = -1;
};
