#pragma once

#include <QtWidgets/QDialog>

class QLabel;

// The About box: the program's name, its web address as a link, its version
// and one line about what it is.
class CTavmoraAboutDlg : public QDialog
{
    Q_OBJECT

public:
    explicit CTavmoraAboutDlg(QWidget* parent = nullptr);

    // The product's web address the link opens.
    static QString ProductWebAddress();

private:
    QLabel* m_version = nullptr;
};
