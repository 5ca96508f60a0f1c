/*
 * Builds one grid row per mail category and holds the chosen colours in m_fill and m_text until
 * OnOK runs. The constructor reads the settings into the line edits and those two arrays,
 * PickColor changes one array entry, and UpdatePreview copies the entry to the button icons and
 * the sample widget. Array index and category number are the same value, so the arrays must stay
 * in step. FromColorRef and ToColorRef have to remain inverses, or pressing OK without a change
 * would alter the stored colours.
 */
#include "mail/accounts/ui/MailCategoriesPage.h"

#include <QtGui/QPainter>
#include <QtGui/QPixmap>
#include <QtWidgets/QColorDialog>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

namespace {

QIcon Swatch(const QColor& color)
{
    QPixmap pixmap(28, 14);
    pixmap.fill(color);
    QPainter painter(&pixmap);
    painter.setPen(QColor(80, 80, 80));
    // QPainter draws a one-pixel outline one pixel beyond the given width and height, so 27 by 13
    // is what frames the 28 by 14 pixmap; the full size would push the right and bottom edges out
    // of it.
    painter.drawRect(0, 0, pixmap.width() - 1, pixmap.height() - 1);
    return QIcon(pixmap);
}

} // namespace

CMailCategorySample::CMailCategorySample(QWidget* parent) : QWidget(parent)
{
    setMinimumSize(120, 24);
}

void CMailCategorySample::SetColors(const QColor& fill, const QColor& text)
{
    m_fill = fill;
    m_text = text;
    // Only schedules a repaint; the new colours show when paintEvent next runs.
    update();
}

QSize CMailCategorySample::sizeHint() const
{
    return {150, 26};
}

void CMailCategorySample::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect r = rect();
    painter.fillRect(r, m_fill);
    painter.setPen(QColor(80, 80, 80));
    painter.drawRect(r.adjusted(0, 0, -1, -1));
    painter.setPen(m_text);
    // Leaves 3 pixels free on each side: at the hinted width of 150 the text may take 144 pixels
    // before it is cut with an ellipsis.
    const QString text = fontMetrics().elidedText(tr("Sample email"), Qt::ElideRight, r.width() - 6);
    painter.drawText(r, Qt::AlignCenter | Qt::TextSingleLine, text);
}

QColor CMailCategoriesPage::FromColorRef(std::uint32_t value)
{
    // Red sits in the lowest byte: 0x000080FF gives red 255, green 128, blue 0. The top byte is
    // ignored.
    return QColor(static_cast<int>(value & 0xFF), static_cast<int>((value >> 8) & 0xFF),
                  static_cast<int>((value >> 16) & 0xFF));
}

std::uint32_t CMailCategoriesPage::ToColorRef(const QColor& color)
{
    // The reverse packing: red 255, green 128, blue 0 becomes 255 + 128 * 256 = 33023, which is
    // 0x000080FF. Alpha is dropped.
    return static_cast<std::uint32_t>(color.red()) | (static_cast<std::uint32_t>(color.green()) << 8)
           | (static_cast<std::uint32_t>(color.blue()) << 16);
}

CMailCategoriesPage::CMailCategoriesPage(QWidget* parent, CApplicationDefaults* defaults)
    : CPropertyPage(tr("Mail Categories"), parent), m_defaults(defaults ? defaults : &GetApplicationDefaults())
{
    setObjectName(QStringLiteral("mailCategoriesPage"));
    chooseColor = [](const QColor& current, QWidget* owner) {
        return QColorDialog::getColor(current, owner, tr("More Colors..."));
    };
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    const QStringList headings = {tr("Name"), tr("Domain"), tr("Fill"), tr("Text"), tr("Preview")};
    for (int c = 0; c < headings.size(); ++c)
        grid->addWidget(new QLabel(headings[c], this), 0, c);
    for (int i = 0; i < kMailCategoryCount; ++i) {
        const QString n = QString::number(i);
        CString name = m_defaults->GetCategoryName(i);
        // A blank stored name is shown as the built-in one, the same fallback that OnOK applies.
        if (name.q().trimmed().isEmpty())
            name = GetDefaultCategoryName(i);
        m_names[i] = new QLineEdit(name.q(), this);
        m_names[i]->setObjectName(QStringLiteral("categoryName") + n);
        m_names[i]->setMaxLength(64);
        m_domains[i] = new QLineEdit(m_defaults->GetCategoryDomains(i).q().trimmed(), this);
        m_domains[i]->setObjectName(QStringLiteral("categoryDomain") + n);
        m_domains[i]->setMaxLength(255);
        m_fill[i] = FromColorRef(m_defaults->GetCategoryBackgroundColor(i));
        m_text[i] = FromColorRef(m_defaults->GetCategoryTextColor(i));
        m_fillButtons[i] = new QPushButton(this);
        m_fillButtons[i]->setObjectName(QStringLiteral("categoryFill") + n);
        m_fillButtons[i]->setToolTip(tr("Fill color"));
        m_textButtons[i] = new QPushButton(this);
        m_textButtons[i]->setObjectName(QStringLiteral("categoryText") + n);
        m_textButtons[i]->setToolTip(tr("Text color"));
        m_previews[i] = new CMailCategorySample(this);
        m_previews[i]->setObjectName(QStringLiteral("categoryPreview") + n);
        grid->addWidget(m_names[i], i + 1, 0);
        grid->addWidget(m_domains[i], i + 1, 1);
        grid->addWidget(m_fillButtons[i], i + 1, 2);
        grid->addWidget(m_textButtons[i], i + 1, 3);
        grid->addWidget(m_previews[i], i + 1, 4);
        connect(m_fillButtons[i], &QPushButton::clicked, this, [this, i]() { PickColor(i, true); });
        connect(m_textButtons[i], &QPushButton::clicked, this, [this, i]() { PickColor(i, false); });
        // Must come last in the row, as it uses the buttons, the preview and both colours of this
        // index.
        UpdatePreview(i);
    }
    grid->setColumnStretch(0, 2);
    grid->setColumnStretch(1, 3);
    grid->setColumnStretch(4, 2);
    layout->addLayout(grid);
    auto* note = new QLabel(tr("Click Fill or Text to choose colors. Domains may be separated with semicolons."), this);
    note->setWordWrap(true);
    layout->addWidget(note);
    layout->addStretch(1);
}

void CMailCategoriesPage::PickColor(int row, bool fill)
{
    QColor& target = fill ? m_fill[static_cast<std::size_t>(row)] : m_text[static_cast<std::size_t>(row)];
    // Without a chooser the result is an invalid colour, which counts as a cancel and leaves the
    // row as it was.
    const QColor chosen = chooseColor ? chooseColor(target, this) : QColor();
    if (!chosen.isValid())
        return;
    target = chosen;
    UpdatePreview(row);
}

void CMailCategoriesPage::UpdatePreview(int row)
{
    const auto i = static_cast<std::size_t>(row);
    m_fillButtons[i]->setIcon(Swatch(m_fill[i]));
    m_fillButtons[i]->setText(tr("Fill"));
    m_textButtons[i]->setIcon(Swatch(m_text[i]));
    m_textButtons[i]->setText(tr("Text"));
    m_previews[i]->SetColors(m_fill[i], m_text[i]);
}

void CMailCategoriesPage::OnOK()
{
    for (int i = 0; i < kMailCategoryCount; ++i) {
        const auto k = static_cast<std::size_t>(i);
        CString name(m_names[k]->text().trimmed());
        // A blank name is never stored, while a blank domain field is stored as empty text.
        if (name.IsEmpty())
            name = GetDefaultCategoryName(i);
        m_defaults->SetCategoryName(i, name);
        m_defaults->SetCategoryDomains(i, CString(m_domains[k]->text().trimmed()));
        m_defaults->SetCategoryBackgroundColor(i, ToColorRef(m_fill[k]));
        m_defaults->SetCategoryTextColor(i, ToColorRef(m_text[k]));
    }
    // Saved once, after the loop has passed on all the rows.
    m_defaults->Save();
    CPropertyPage::OnOK();
}
