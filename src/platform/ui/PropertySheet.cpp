#include "platform/ui/PropertySheet.h"

#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QStyle>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

CPropertyPage::CPropertyPage(const QString& title, QWidget* parent) : QWidget(parent), m_title(title) {}

CPropertySheet::CPropertySheet(const QString& caption, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("PropertySheet"));
    setWindowTitle(caption);
    auto* layout = new QVBoxLayout(this);
    auto* body = new QHBoxLayout;
    layout->addLayout(body, 1);

    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("PropertySheetPages"));
    // 150 pixels at 96 DPI, scaled with the display.
    m_list->setFixedWidth(static_cast<int>(150 * logicalDpiX() / 96.0));
    body->addWidget(m_list);

    auto* right = new QVBoxLayout;
    m_header = new QLabel(this);
    m_header->setObjectName(QStringLiteral("PropertySheetHeader"));
    QFont font = m_header->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.3);
    m_header->setFont(font);
    m_header->setMinimumHeight(std::max(60, 3 * fontMetrics().height()));
    m_header->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    right->addWidget(m_header);
    m_stack = new QStackedWidget(this);
    right->addWidget(m_stack, 1);
    body->addLayout(right, 1);

    m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply, this);
    m_buttons->button(QDialogButtonBox::Apply)->hide();
    connect(m_buttons, &QDialogButtonBox::accepted, this, &CPropertySheet::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &CPropertySheet::reject);
    layout->addWidget(m_buttons);

    connect(m_list, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row == m_current || row < 0)
            return;
        if (!SetActivePage(row)) {
            const QSignalBlocker block(m_list);
            m_list->setCurrentRow(m_current);
        }
    });
}

void CPropertySheet::AddPage(CPropertyPage* page)
{
    m_pages.push_back(page);
    m_stack->addWidget(page);
    m_list->addItem(page->Title());
    // The list is at least 150 pixels at 96 DPI and grows to its longest
    // title, so no title is cut or scrolled.
    const int minimum = static_cast<int>(150 * logicalDpiX() / 96.0);
    const int frame = 2 * m_list->frameWidth() + m_list->style()->pixelMetric(QStyle::PM_ScrollBarExtent) / 2;
    m_list->setFixedWidth(std::max(minimum, m_list->sizeHintForColumn(0) + frame));
}

CPropertyPage* CPropertySheet::GetPage(int index) const
{
    return index >= 0 && index < GetPageCount() ? m_pages[static_cast<std::size_t>(index)] : nullptr;
}

int CPropertySheet::GetActiveIndex() const
{
    return m_current;
}

bool CPropertySheet::SetActivePage(int index)
{
    CPropertyPage* page = GetPage(index);
    if (!page)
        return false;
    if (CPropertyPage* current = GetPage(m_current); current && current != page && !current->OnKillActive())
        return false;
    m_current = index;
    page->OnSetActive();
    m_stack->setCurrentWidget(page);
    m_header->setText(page->Title());
    const QSignalBlocker block(m_list);
    m_list->setCurrentRow(index);
    return true;
}

void CPropertySheet::SetApplyButtonVisible(bool visible)
{
    m_buttons->button(QDialogButtonBox::Apply)->setVisible(visible);
}

int CPropertySheet::DoModal(int startPage)
{
    if (!SetActivePage(startPage))
        SetActivePage(0);
    return exec();
}

void CPropertySheet::accept()
{
    if (CPropertyPage* current = GetPage(m_current); current && !current->OnKillActive())
        return;
    for (CPropertyPage* page : m_pages)
        page->OnOK();
    QDialog::accept();
}

void CPropertySheet::reject()
{
    for (CPropertyPage* page : m_pages)
        page->OnCancel();
    QDialog::reject();
}
