#include "mainframe/ui/MainFrame.h"

#include <QtWidgets/QLabel>

CMainFrame::CMainFrame(QWidget* parent)
    : QMainWindow(parent)
{
    setObjectName(QStringLiteral("MainFrame"));
    setWindowTitle(QStringLiteral("Tavmora Organizer"));
    auto* label = new QLabel(tr("Tavmora Organizer"), this);
    label->setAlignment(Qt::AlignCenter);
    setCentralWidget(label);
    resize(1024, 720);
}

CMainFrame::~CMainFrame() = default;
