#pragma once

#include "mainframe/ActivityCentres.h"
#include "platform/DesktopServices.h"

#include <QtWidgets/QDialog>

#include <vector>

class QLabel;

// The modal list of the components and services the program builds on:
// name, version and home page, each page a link opened in the browser.
class CSupportingSoftwareDialog : public QDialog
{
    Q_OBJECT

public:
    CSupportingSoftwareDialog(std::vector<SupportingSoftwareRow> rows, DesktopServices desktop, QWidget* owner);

    static constexpr int kFirstLinkId = 8301;

    // Opens a row's link (its home page when the link carries none); only
    // web links are opened.
    bool OpenLink(int row, const QString& link);

private:
    std::vector<SupportingSoftwareRow> m_rows;
    DesktopServices m_desktop;
};
