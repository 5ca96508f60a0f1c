#pragma once

#include "core/FrameJob.h"
#include "core/ui/OrganizerHost.h"

#include <QtWidgets/QWidget>

#include <map>
#include <vector>

// A host for a view or an editor window under test that needs the caption
// or the status of a main window and nothing else of it: it keeps what it is
// told, and has no ribbon, router or navigation bar.
class CFakeOrganizerHost final : public IOrganizerHost
{
public:
    QWidget* GetHostWindow() override { return &window; }
    void SetCaptionBarText(const CString& text) override { caption = text; }
    void SetStatusText(const CString& text) override
    {
        status = text;
        statusHistory.push_back(text);
    }
    CString GetStatusText() const override { return status; }
    CCommandRouter* GetCommandRouter() const override { return nullptr; }
    CRibbonBar* GetRibbonBar() const override { return nullptr; }
    QWidget* GetNavigationPage(int mode) const override
    {
        const auto found = pages.find(mode);
        return found == pages.end() ? nullptr : found->second;
    }
    void SetNavigationPage(int mode, QWidget* page) override { pages[mode] = page; }
    void SwitchViewMode(int mode) override { switchedTo.push_back(mode); }
    void DockPane(QDockWidget*, Qt::DockWidgetArea) override {}
    CFrameJobSet& GetFrameJobs() override { return jobs; }

    QWidget window;
    CString caption;
    CString status;
    std::vector<CString> statusHistory;
    std::map<int, QWidget*> pages;
    std::vector<int> switchedTo;
    CFrameJobSet jobs;
};
