/*
 * Edits a working copy of the quick access toolbar. Both lists keep the command id of an item in
 * its Qt::UserRole data, and labels and icons are looked up from that id. Adding and removing
 * change the right-hand list alone; the ribbon stays as it was until OnOK replaces its commands
 * with that list. The page also works without a ribbon, with the popular commands under built-in
 * names.
 */
#include "core/ui/QuickAccessCustomizePage.h"

#include "core/ui/EditCommandIds.h"
#include "platform/ui/RibbonBar.h"

#include <QtWidgets/QComboBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>

#include <algorithm>

namespace {

// These are the row numbers of the source combo box, so their order must match the texts added in
// the constructor.
enum { kPopular = 0, kNotInRibbon = 1, kAll = 2 };

const int kPopularCommands[] = {ID_FILE_SAVE, ID_FILE_PRINT_PREVIEW, ID_FILE_PRINT_DIRECT};

} // namespace

CQuickAccessCustomizePage::CQuickAccessCustomizePage(CRibbonBar* ribbon, QWidget* parent)
    : CPropertyPage(QStringLiteral("Customize"), parent), m_ribbon(ribbon)
{
    setObjectName(QStringLiteral("QuickAccessCustomizePage"));
    auto* layout = new QGridLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("&Choose commands from:"), this), 0, 0);
    m_source = new QComboBox(this);
    m_source->setObjectName(QStringLiteral("QatSource"));
    m_source->addItems({QStringLiteral("Popular Commands"), QStringLiteral("Commands not in the Ribbon"),
                        QStringLiteral("All Commands")});
    layout->addWidget(m_source, 1, 0);
    layout->addWidget(new QLabel(QStringLiteral("Quick Access Toolbar:"), this), 0, 2);
    m_commands = new QListWidget(this);
    m_commands->setObjectName(QStringLiteral("QatCommands"));
    layout->addWidget(m_commands, 2, 0);
    m_chosen = new QListWidget(this);
    m_chosen->setObjectName(QStringLiteral("QatChosen"));
    // Spans rows 1 and 2, beside both the source box and the command list.
    layout->addWidget(m_chosen, 1, 2, 2, 1);

    auto* buttons = new QVBoxLayout;
    auto* add = new QPushButton(QStringLiteral("&Add >>"), this);
    add->setObjectName(QStringLiteral("QatAdd"));
    auto* remove = new QPushButton(QStringLiteral("<< &Remove"), this);
    remove->setObjectName(QStringLiteral("QatRemove"));
    buttons->addStretch(1);
    buttons->addWidget(add);
    buttons->addWidget(remove);
    buttons->addStretch(1);
    layout->addLayout(buttons, 2, 1);

    // Connected after the combo box was filled: adding its first text already changes the current
    // index, and FillSourceList needs m_commands, which is made later. The first fill is therefore
    // called by hand at the end.
    connect(m_source, &QComboBox::currentIndexChanged, this, [this]() { FillSourceList(); });
    connect(add, &QPushButton::clicked, this, [this]() { AddSelected(); });
    connect(remove, &QPushButton::clicked, this, [this]() { RemoveSelected(); });
    connect(m_commands, &QListWidget::itemDoubleClicked, this, [this]() { AddSelected(); });

    std::vector<int> current;
    if (m_ribbon)
        for (const auto& element : m_ribbon->QuickAccessCommands())
            current.push_back(element->id);
    SetChosenCommands(current);
    FillSourceList();
}

// Takes the first element of the command that has a usable text, preferring its label to its
// tooltip. The mnemonic mark goes and a line break becomes a space, so "&Print\nPreview" reads
// "Print Preview".
QString CQuickAccessCustomizePage::CommandLabel(int id) const
{
    if (m_ribbon) {
        for (const RibbonElement* element : m_ribbon->FindElements(id)) {
            QString label = element->label.isEmpty() ? element->tooltip : element->label;
            label.remove(QLatin1Char('&'));
            if (!label.isEmpty())
                return label.replace(QLatin1Char('\n'), QLatin1Char(' '));
        }
    }
    // Reached without a ribbon or when none of the command's elements has a text; an unknown id
    // 500 becomes "Command 500".
    switch (id) {
    case ID_FILE_SAVE:
        return QStringLiteral("Save");
    case ID_FILE_PRINT_PREVIEW:
        return QStringLiteral("Print Preview");
    case ID_FILE_PRINT_DIRECT:
        return QStringLiteral("Quick Print");
    default:
        return QStringLiteral("Command %1").arg(id);
    }
}

QIcon CQuickAccessCustomizePage::CommandIcon(int id) const
{
    if (m_ribbon)
        for (const RibbonElement* element : m_ribbon->FindElements(id))
            if (!element->smallImage.isNull())
                return element->smallImage;
    // A null icon leaves the list item with its text alone.
    return QIcon();
}

// The popular list needs no ribbon; the other two are empty without one. A value that is neither
// kPopular nor kNotInRibbon is treated as kAll.
std::vector<int> CQuickAccessCustomizePage::SourceCommands(int list) const
{
    std::vector<int> ids;
    if (list == kPopular)
        return std::vector<int>(std::begin(kPopularCommands), std::end(kPopularCommands));
    if (!m_ribbon)
        return ids;
    m_ribbon->ForEachElement([&](RibbonElement& element) {
        if (element.id <= 0 || element.kind == RibbonElementKind::Label || element.kind == RibbonElementKind::Separator)
            return;
        // Menus and the application menu are made when they open: their
        // commands are held by the ribbon but not shown on it.
        if (list == kNotInRibbon && element.widget)
            return;
        // One command can have several elements; the first one met fixes its place in the list.
        if (std::find(ids.begin(), ids.end(), element.id) == ids.end())
            ids.push_back(element.id);
    });
    if (list == kNotInRibbon) {
        // A command shown anywhere on the ribbon is in it.
        std::vector<int> shown;
        // The first pass skipped elements with a widget, not commands. If command 7 has a menu
        // entry without a widget and a button with one, the menu entry put 7 in the list, and this
        // second pass takes it out again.
        m_ribbon->ForEachElement([&](RibbonElement& element) {
            if (element.widget)
                shown.push_back(element.id);
        });
        ids.erase(std::remove_if(ids.begin(), ids.end(),
                                 [&](int id) { return std::find(shown.begin(), shown.end(), id) != shown.end(); }),
                  ids.end());
    }
    return ids;
}

void CQuickAccessCustomizePage::FillSourceList()
{
    m_commands->clear();
    for (int id : SourceCommands(m_source->currentIndex())) {
        // Constructing the item with the list as parent appends it and makes the list its owner,
        // so clear() deletes it.
        auto* item = new QListWidgetItem(CommandIcon(id), CommandLabel(id), m_commands);
        item->setData(Qt::UserRole, id);
    }
}

// Reads the ids from top to bottom, which is the order OnOK adds them in.
std::vector<int> CQuickAccessCustomizePage::ChosenCommands() const
{
    std::vector<int> ids;
    for (int i = 0; i < m_chosen->count(); ++i)
        ids.push_back(m_chosen->item(i)->data(Qt::UserRole).toInt());
    return ids;
}

// Rebuilds the whole list and so drops its selection. Duplicates are not filtered here;
// AddSelected checks for them before it calls.
void CQuickAccessCustomizePage::SetChosenCommands(const std::vector<int>& ids)
{
    m_chosen->clear();
    for (int id : ids) {
        auto* item = new QListWidgetItem(CommandIcon(id), CommandLabel(id), m_chosen);
        item->setData(Qt::UserRole, id);
    }
}

void CQuickAccessCustomizePage::AddSelected()
{
    QListWidgetItem* item = m_commands->currentItem();
    if (!item)
        return;
    std::vector<int> ids = ChosenCommands();
    const int id = item->data(Qt::UserRole).toInt();
    if (std::find(ids.begin(), ids.end(), id) != ids.end())
        return;
    ids.push_back(id);
    SetChosenCommands(ids);
}

void CQuickAccessCustomizePage::RemoveSelected()
{
    const int row = m_chosen->currentRow();
    // The row is -1 when nothing is selected. takeItem hands the item over to the caller, hence
    // the delete.
    if (row >= 0)
        delete m_chosen->takeItem(row);
}

void CQuickAccessCustomizePage::OnOK()
{
    if (!m_ribbon)
        return;
    // The ids are copied first so that no command is removed while the ribbon's own collection is
    // being walked.
    std::vector<int> current;
    for (const auto& element : m_ribbon->QuickAccessCommands())
        current.push_back(element->id);
    // Removing all and adding again also carries over the order: with 1, 2, 3 on the toolbar and
    // 3, 1 chosen, all three go, then 3 and 1 are added.
    for (int id : current)
        m_ribbon->RemoveQuickAccessCommand(id);
    for (int id : ChosenCommands())
        m_ribbon->AddQuickAccessCommand(id, CommandLabel(id), CommandIcon(id));
}
