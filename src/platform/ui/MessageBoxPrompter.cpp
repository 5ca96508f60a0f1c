#include "platform/ui/MessageBoxPrompter.h"

#include <QtWidgets/QApplication>
#include <QtWidgets/QMessageBox>

PromptResult CMessageBoxPrompter::Show(const PromptRequest& request)
{
    QMessageBox box(static_cast<QWidget*>(request.owner));
    box.setWindowTitle(request.caption.q());
    box.setTextFormat(Qt::PlainText);
    box.setText(request.text.q());
    if (!request.details.IsEmpty())
        box.setDetailedText(request.details.q());
    switch (request.icon) {
    case PromptIcon::Information:
        box.setIcon(QMessageBox::Information);
        break;
    case PromptIcon::Warning:
        box.setIcon(QMessageBox::Warning);
        break;
    case PromptIcon::Error:
        box.setIcon(QMessageBox::Critical);
        break;
    case PromptIcon::Question:
        box.setIcon(QMessageBox::Question);
        break;
    case PromptIcon::None:
        break;
    }
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    switch (request.buttons) {
    case PromptButtons::Ok:
        buttons = QMessageBox::Ok;
        break;
    case PromptButtons::OkCancel:
        buttons = QMessageBox::Ok | QMessageBox::Cancel;
        break;
    case PromptButtons::YesNo:
        buttons = QMessageBox::Yes | QMessageBox::No;
        break;
    case PromptButtons::YesNoCancel:
        buttons = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
        break;
    case PromptButtons::RetryCancel:
        buttons = QMessageBox::Retry | QMessageBox::Cancel;
        break;
    }
    box.setStandardButtons(buttons);
    switch (request.defaultResult) {
    case PromptResult::Ok:
        box.setDefaultButton(QMessageBox::Ok);
        break;
    case PromptResult::Cancel:
        box.setDefaultButton(QMessageBox::Cancel);
        break;
    case PromptResult::Yes:
        box.setDefaultButton(QMessageBox::Yes);
        break;
    case PromptResult::No:
        box.setDefaultButton(QMessageBox::No);
        break;
    case PromptResult::Retry:
        box.setDefaultButton(QMessageBox::Retry);
        break;
    }
    if (request.topmost)
        box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    switch (box.exec()) {
    case QMessageBox::Ok:
        return PromptResult::Ok;
    case QMessageBox::Yes:
        return PromptResult::Yes;
    case QMessageBox::No:
        return PromptResult::No;
    case QMessageBox::Retry:
        return PromptResult::Retry;
    default:
        return PromptResult::Cancel;
    }
}
