#pragma once

#include "platform/ui/PropertySheet.h"

#include <QtCore/QPointer>

#include <functional>
#include <vector>

class CApplicationDefaults;
class CPropertyPage;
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
    // Rebuilds the main window's folder panes after a page changed the
    // accounts or folders they show.
    std::function<void()> refreshFolderPanes;
};

// A page an area adds to the main window's sheet, made afresh for each one.
using OptionsPageFactory = std::function<CPropertyPage*(const MainOptionsSheetInputs& inputs)>;

// The areas' pages, shown after the Main page in this order. The program's
// main sets them (core names no area); without any, the sheet has core's own
// pages only.
void SetAreaOptionsPages(std::vector<OptionsPageFactory> factories);

// Adds the main window's pages in their order: Main, the areas' pages,
// Diagnostics and, with a ribbon, the quick access toolbar. The one place
// that knows it.
void BuildMainOptionsSheet(COptionsPropSheet& sheet, const MainOptionsSheetInputs& inputs);
