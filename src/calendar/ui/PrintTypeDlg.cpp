/*
 * Offers four print styles as radio buttons with small drawn pictures. The style number 0 to 3
 * ties everything together: it is the row in the text table, the button's id and index, the grid
 * row and the case in Picture. A number set beforehand reaches the buttons at the first show, and
 * accept reads the checked button back into the same member. Cancel leaves that member as it was
 * set.
 */
#include "calendar/ui/PrintTypeDlg.h"

#include <QtGui/QPainter>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QVBoxLayout>

namespace {

struct PrintTypeRow
{
    const char* objectName;
    const char* label;
};

// The order is the style number, so a row moved here must also move in Picture.
constexpr PrintTypeRow kPrintTypeRows[4] = {
    {"printTypeDaily", "&Daily Style"},
    {"printTypeWeeklyAgenda", "&Weekly Agenda Style"},
    {"printTypeMonthly", "&Monthly Style"},
    {"printTypeTwoFold", "&Two-fold Style"},
};

} // namespace

CPrintTypeDlg::CPrintTypeDlg(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("printTypeDialog"));
    setWindowTitle(QStringLiteral("Print type"));
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(12);
    auto* group = new QButtonGroup(this);
    for (int type = 0; type < 4; ++type) {
        auto* picture = new QLabel(this);
        picture->setPixmap(Picture(type, devicePixelRatioF()));
        // Fixed to the logical size of the pixmap, so the four rows line up at every device pixel
        // ratio.
        picture->setFixedSize(32, 32);
        auto* button = new QRadioButton(QString::fromLatin1(kPrintTypeRows[type].label), this);
        button->setObjectName(QString::fromLatin1(kPrintTypeRows[type].objectName));
        group->addButton(button, type);
        m_buttons[static_cast<std::size_t>(type)] = button;
        grid->addWidget(picture, type, 0);
        grid->addWidget(button, type, 1);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("printTypeButtons"));
    connect(buttons, &QDialogButtonBox::accepted, this, &CPrintTypeDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CPrintTypeDlg::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(buttons);
}

void CPrintTypeDlg::showEvent(QShowEvent* event)
{
    // The preset is applied here because SetPrintType is called after the constructor. Just the
    // first show does it: a later show keeps the button the user left checked, and a number set in
    // between does not move it.
    if (!m_initialised) {
        m_initialised = true;
        // An unknown number such as 7 checks button 0, but m_printType itself changes only in
        // accept.
        const int type = m_printType >= 1 && m_printType <= 3 ? m_printType : 0;
        m_buttons[static_cast<std::size_t>(type)]->setChecked(true);
    }
    QDialog::showEvent(event);
}

void CPrintTypeDlg::accept()
{
    // Before the first show no button has been checked by the dialog; if none is found,
    // m_printType keeps its value.
    for (int type = 0; type < 4; ++type) {
        if (m_buttons[static_cast<std::size_t>(type)]->isChecked()) {
            m_printType = type;
            break;
        }
    }
    QDialog::accept();
}

QPixmap CPrintTypeDlg::Picture(int type, qreal devicePixelRatio)
{
    // Drawn in 32 x 32 logical units on a bitmap scaled by the ratio, for example 64 x 64 pixels
    // at 2.0.
    QPixmap pixmap(QSize(32, 32) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor paper(0xFF, 0xFF, 0xFF);
    const QColor line(0x70, 0x7A, 0x88);
    const QColor block(0x5B, 0x9B, 0xD5);
    const QColor accent(0xF0, 0xA3, 0x3C);
    painter.setPen(QPen(line, 1));
    painter.setBrush(paper);
    // The half coordinates put the 1 wide outline on whole pixels at ratio 1: a line centred on
    // 4.5 covers 4 to 5.
    painter.drawRect(QRectF(4.5, 1.5, 23, 29));
    painter.setPen(QPen(line, 0.6));
    switch (type) {
    case 1: // a week: two columns of day boxes
        for (int i = 0; i < 3; ++i) {
            // The boxes start at y 4.5, 13 and 21.5; the last ends at 29, inside the sheet's edge
            // at 30.5.
            painter.drawRect(QRectF(6.5, 4.5 + i * 8.5, 9, 7.5));
            painter.drawRect(QRectF(16.5, 4.5 + i * 8.5, 9, 7.5));
        }
        painter.fillRect(QRectF(7.5, 7, 7, 2), block);
        painter.fillRect(QRectF(17.5, 15.5, 7, 2), accent);
        break;
    case 2: // a month: a grid of days
        // Seven columns of 3 units span x 6 to 27, and five rows of 4.5 span y 6 to 28.5.
        for (int r = 0; r < 5; ++r) {
            for (int c = 0; c < 7; ++c)
                painter.drawRect(QRectF(6 + c * 3, 6 + r * 4.5, 3, 4.5));
        }
        painter.fillRect(QRectF(9.5, 11, 5, 1.8), block);
        painter.fillRect(QRectF(18.5, 20, 5, 1.8), accent);
        break;
    case 3: // two days on a folded sheet
        painter.setPen(QPen(line, 0.8, Qt::DashLine));
        painter.drawLine(QPointF(16, 2), QPointF(16, 30));
        // Back to a solid pen, or the text lines of both halves would be dashed like the fold.
        painter.setPen(QPen(line, 0.6));
        for (int i = 0; i < 5; ++i) {
            painter.drawLine(QPointF(6, 6 + i * 5), QPointF(14.5, 6 + i * 5));
            painter.drawLine(QPointF(17.5, 6 + i * 5), QPointF(26, 6 + i * 5));
        }
        painter.fillRect(QRectF(8, 8, 5, 7), block);
        painter.fillRect(QRectF(19.5, 13, 5, 9), accent);
        break;
    // Also taken by numbers outside 1 to 3, in line with showEvent, which falls back to the daily
    // button.
    default: // a day: hours with a block
        for (int i = 0; i < 6; ++i)
            painter.drawLine(QPointF(6, 5 + i * 4.5), QPointF(26, 5 + i * 4.5));
        painter.drawLine(QPointF(11, 3), QPointF(11, 29));
        painter.fillRect(QRectF(12.5, 9.5, 12, 8.5), block);
        break;
    }
    return pixmap;
}
