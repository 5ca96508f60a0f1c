#pragma once

#include "platform/ui/PropertySheet.h"

#include <QtCore/QPointer>

#include <functional>

class CApplicationDefaults;
class CRibbonBar;
class QLabel;
class QPainter;
struct DesktopServices;
struct OptionsWorkspaceFlags;

// The program's settings sheet, captioned "Options": resizable, with a
// header band over each page that shows the page's icon and a caption line.
class COptionsPropSheet : public CPropertySheet
{
    Q_OBJECT

public:
    COptionsPropSheet(QWidget* owner, int startPage);
    ~COptionsPropSheet() override;

    int StartPage() const { return m_startPage; }
    // Shows the sheet at its start page (-1: the last page); QDialog::Accepted
    // when confirmed.
    int DoModal() { return CPropertySheet::DoModal(m_startPage < 0 ? GetPageCount() - 1 : m_startPage); }

    // Pages that refuse (and say why) keep the sheet open with their edits.
    void accept() override;

    // Draws the header of the page at that position into the rectangle.
    void OnDrawPageHeader(QPainter& painter, int page, const QRect& rect) const;
    // The caption and icon index the header shows for that page.
    QString PageHeaderCaption(int page) const;
    int PageHeaderIcon(int page) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QLabel> m_header;
    int m_startPage = 0;
};

// What the main window's sheet is built from.
struct MainOptionsSheetInputs
{
    CRibbonBar* ribbon = nullptr;
    CApplicationDefaults* defaults = nullptr; // null: the process's settings
    OptionsWorkspaceFlags* workspace = nullptr;
    const DesktopServices* desktop = nullptr; // null: the real desktop
    // Rebuilds the main window's mail folder tree after an account change.
    std::function<void()> refreshMailFolders;
};

// The page of the sheet BuildMainOptionsSheet builds that lists the mail accounts.
constexpr int kOptionsPageMailAccounts = 1;

// Adds the main window's pages in their order. The one place that knows it.
void BuildMainOptionsSheet(COptionsPropSheet& sheet, const MainOptionsSheetInputs& inputs);
