#include "platform/ui/DialogChooser.h"

#include <QtGui/QCursor>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QMenu>

std::vector<CString> CDialogChooser::ChooseFiles(const FileChoiceRequest& request)
{
    auto* owner = static_cast<QWidget*>(request.owner);
    QString start = request.directory.q();
    if (!request.fileName.IsEmpty())
        start = start.isEmpty() ? request.fileName.q() : start + QLatin1Char('/') + request.fileName.q();
    QFileDialog::Options options;
    if (!request.confirmOverwrite)
        options |= QFileDialog::DontConfirmOverwrite;

    std::vector<CString> chosen;
    switch (request.kind) {
    case FileChoiceKind::OpenFile: {
        const QString path =
            QFileDialog::getOpenFileName(owner, request.caption.q(), start, request.filter.q(), nullptr, options);
        if (!path.isEmpty())
            chosen.emplace_back(path);
        break;
    }
    case FileChoiceKind::OpenFiles:
        for (const QString& path :
             QFileDialog::getOpenFileNames(owner, request.caption.q(), start, request.filter.q(), nullptr, options))
            chosen.emplace_back(path);
        break;
    case FileChoiceKind::SaveFile: {
        const QString path =
            QFileDialog::getSaveFileName(owner, request.caption.q(), start, request.filter.q(), nullptr, options);
        if (!path.isEmpty())
            chosen.emplace_back(path);
        break;
    }
    case FileChoiceKind::Folder: {
        const QString path = QFileDialog::getExistingDirectory(owner, request.caption.q(), request.directory.q(),
                                                               options | QFileDialog::ShowDirsOnly);
        if (!path.isEmpty())
            chosen.emplace_back(path);
        break;
    }
    }
    return chosen;
}

int CDialogChooser::ChooseMenuItem(const MenuChoiceRequest& request)
{
    QMenu menu(static_cast<QWidget*>(request.owner));
    for (const MenuChoiceItem& item : request.items) {
        if (item.id == 0) {
            menu.addSeparator();
            continue;
        }
        QAction* action = menu.addAction(item.text.q());
        action->setData(item.id);
        action->setEnabled(item.enabled);
        if (item.checked) {
            action->setCheckable(true);
            action->setChecked(true);
        }
    }
    const QPoint at = request.hasPosition ? QPoint(request.x, request.y) : QCursor::pos();
    QAction* picked = menu.exec(at);
    return picked ? picked->data().toInt() : 0;
}
