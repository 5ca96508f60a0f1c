#pragma once

#include <QtWidgets/QLabel>

// The caption band at the top of a settings page: bold text on the look's
// label background with a raised frame. It only paints itself.
class CDlgBanner : public QLabel
{
    Q_OBJECT

public:
    explicit CDlgBanner(const QString& text, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};
