/*
 * Builds the settings sheet page by page, paints the header above the active page, and holds back
 * confirmation while the Main page refuses. BuildMainOptionsSheet fixes the page order and calls
 * the factories that SetAreaOptionsPages stored, so a factory set later affects only sheets built
 * afterwards. The header label belongs to the base sheet; an event filter takes over its paint
 * events and passes them to OnDrawPageHeader, which asks for the caption and icon by page
 * position.
 */
#include "core/ui/OptionsPropSheet.h"

#include "core/ui/DiagnosticsPage.h"
#include "core/ui/OptionsPage.h"
#include "core/ui/QuickAccessCustomizePage.h"
#include "platform/ui/ApplicationLooks.h"

#include <QtGui/QGuiApplication>
#include <QtGui/QPainter>
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QStyle>

#include <utility>

namespace {

std::vector<OptionsPageFactory>& AreaOptionsPages()
{
    // Set by the program's main before the first sheet is built.
    static std::vector<OptionsPageFactory> factories;
    return factories;
}

QIcon HeaderIcon(int index)
{
    QStyle* style = QApplication::style();
    switch (index) {
    case 0:
        return QIcon::fromTheme(QStringLiteral("preferences-system"), style->standardIcon(QStyle::SP_ComputerIcon));
    case 1:
        return QIcon::fromTheme(QStringLiteral("configure-toolbars"),
                                style->standardIcon(QStyle::SP_FileDialogListView));
    default:
        return QIcon::fromTheme(QStringLiteral("dialog-information"),
                                style->standardIcon(QStyle::SP_MessageBoxInformation));
    }
}

} // namespace

COptionsPropSheet::COptionsPropSheet(QWidget* owner, int startPage)
    : CPropertySheet(QStringLiteral("Options"), owner), m_startPage(startPage)
{
    setObjectName(QStringLiteral("OptionsSheet"));
    SetApplyButtonVisible(false);
    setSizeGripEnabled(true);
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);
    // Large enough for the Main page's groups side by side with the page
    // list, never larger than the screen it opens on.
    QSize size(std::max(860, 60 * fontMetrics().averageCharWidth() + 300), std::max(700, 40 * fontMetrics().height()));
    // The cap works on width and height separately: with 1024 x 700 available, a wanted 860 x 700
    // becomes 860 x 644. Without an owner the primary screen decides.
    if (const QScreen* screen = owner ? owner->screen() : QGuiApplication::primaryScreen())
        size = size.boundedTo(screen->availableGeometry().size() * 0.92);
    resize(size);
    // The label is found by object name, so that name must match the one the base sheet gives it.
    // If none is found, no filter is installed and no header is drawn here.
    m_header = findChild<QLabel*>(QStringLiteral("PropertySheetHeader"));
    if (m_header)
        m_header->installEventFilter(this);
}

COptionsPropSheet::~COptionsPropSheet() = default;

void COptionsPropSheet::accept()
{
    // The first refusing page is brought to the front, and returning before the base class's
    // accept keeps the sheet open.
    for (int i = 0; i < GetPageCount(); ++i) {
        auto* page = qobject_cast<COptionsPage*>(GetPage(i));
        if (page && !page->CanConfirm()) {
            SetActivePage(i);
            return;
        }
    }
    CPropertySheet::accept();
}

// Pages are recognised by type, not position, because the number of area pages varies and the
// toolbar page is added only with a ribbon. A position without a page gives an empty caption.
QString COptionsPropSheet::PageHeaderCaption(int page) const
{
    CPropertyPage* p = GetPage(page);
    if (!p)
        return {};
    if (qobject_cast<COptionsPage*>(p))
        return QStringLiteral("Change the most popular options");
    if (qobject_cast<CQuickAccessCustomizePage*>(p))
        return QStringLiteral("Customize the Quick Access Toolbar");
    return p->Title();
}

int COptionsPropSheet::PageHeaderIcon(int page) const
{
    CPropertyPage* p = GetPage(page);
    if (qobject_cast<COptionsPage*>(p))
        return 0;
    if (qobject_cast<CQuickAccessCustomizePage*>(p))
        return 1;
    return 2;
}

void COptionsPropSheet::OnDrawPageHeader(QPainter& painter, int page, const QRect& rect) const
{
    // The 2007 looks paint a gradient band behind the header; the others
    // leave the sheet's own background.
    const int look = CurrentApplicationLookTheme();
    if (look >= 5 && look <= 8) {
        const QColor accent = CurrentLookAccentColor();
        QLinearGradient band(rect.topLeft(), rect.bottomLeft());
        band.setColorAt(0, palette().color(QPalette::Window).lighter(104));
        // Keeps the accent's hue but caps its saturation at 90 and fixes a high lightness, so the
        // band stays pale under any accent.
        band.setColorAt(1, QColor::fromHsl(accent.hslHue(), std::min(accent.hslSaturation(), 90), 215));
        painter.fillRect(rect, band);
    }
    QRect r = rect;
    r.setBottom(r.bottom() - 10);
    const int iconSize = 32;
    const QRect iconBox(r.left() + 20, r.top(), iconSize, r.height());
    HeaderIcon(PageHeaderIcon(page)).paint(&painter, iconBox, Qt::AlignLeft | Qt::AlignVCenter);

    // The left offset is the 20 pixel margin, the icon and a 10 pixel gap; another 20 stay free on
    // the right. A 600 pixel wide header leaves 518 for the caption.
    QRect captionBox(r.left() + iconSize + 30, r.top(), r.width() - iconSize - 30 - 20, r.height());
    QFont font = painter.font();
    font.setBold(true);
    painter.setFont(font);
    // A gradient has no single background colour, so the text is matched to a flat tint close to
    // the band's lower end.
    const QColor background = look >= 5 && look <= 8 ? QColor::fromHsl(CurrentLookAccentColor().hslHue(), 90, 215)
                                                     : palette().color(QPalette::Window);
    painter.setPen(ReadableOn(palette().color(QPalette::WindowText), background));
    const QString caption = PageHeaderCaption(page);
    if (painter.fontMetrics().horizontalAdvance(caption) <= captionBox.width()) {
        painter.drawText(captionBox, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, caption);
    } else {
        captionBox.adjust(0, 10, 0, -10);
        painter.drawText(captionBox, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, caption);
    }
}

bool COptionsPropSheet::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_header && event->type() == QEvent::Paint) {
        QPainter painter(m_header);
        painter.setFont(font());
        OnDrawPageHeader(painter, GetActiveIndex(), m_header->rect());
        // Returning true stops the label from painting its own content over the header.
        return true;
    }
    return CPropertySheet::eventFilter(watched, event);
}

void SetAreaOptionsPages(std::vector<OptionsPageFactory> factories)
{
    AreaOptionsPages() = std::move(factories);
}

void BuildMainOptionsSheet(COptionsPropSheet& sheet, const MainOptionsSheetInputs& inputs)
{
    OptionsPageServices services;
    services.defaults = inputs.defaults;
    services.workspace = inputs.workspace;
    if (inputs.desktop)
        services.desktop = *inputs.desktop;
    sheet.AddPage(new COptionsPage(services));
    // An empty factory, or one that returns null, adds no page, so an area can opt out for the
    // given inputs.
    for (const OptionsPageFactory& factory : AreaOptionsPages())
        if (CPropertyPage* page = factory ? factory(inputs) : nullptr)
            sheet.AddPage(page);
    sheet.AddPage(new CDiagnosticsPage(inputs.desktop ? *inputs.desktop : DefaultDesktopServices()));
    if (inputs.ribbon)
        sheet.AddPage(new CQuickAccessCustomizePage(inputs.ribbon));
}
