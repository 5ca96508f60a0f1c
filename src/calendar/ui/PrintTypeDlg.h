#pragma once

#include <QtWidgets/QDialog>

#include <array>

class QRadioButton;

// "Print type": the print style, each beside its picture. The calendar view
// sets the style to start with, and reads the one chosen after OK.
class CPrintTypeDlg : public QDialog
{
    Q_OBJECT

public:
    explicit CPrintTypeDlg(QWidget* parent = nullptr);

    // 0 Daily, 1 Weekly Agenda, 2 Monthly, 3 Two-fold. The dialog starts
    // with that button checked (any other number checks Daily).
    void SetPrintType(int type) { m_printType = type; }
    int GetPrintType() const { return m_printType; }

    QRadioButton* Button(int type) const { return m_buttons.at(static_cast<std::size_t>(type)); }
    // The picture of a style, 32 x 32, drawn for the ratio of device pixels.
    static QPixmap Picture(int type, qreal devicePixelRatio);

    void accept() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    int m_printType = 0;
    std::array<QRadioButton*, 4> m_buttons{};
    bool m_initialised = false;
};
