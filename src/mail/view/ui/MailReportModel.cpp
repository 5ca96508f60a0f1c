/*
 * Holds mail messages as rows and presents them to Qt views as a flat list or as a two-level tree
 * of groups and their members. m_rows owns the rows in insertion order, while m_flat and the
 * groups hold plain pointers to them and are rebuilt from the sort and group columns by
 * BuildLayout. Index pointers lead to a MailGridNode whose isGroup flag tells the two kinds apart.
 * A layout change runs inside a model reset or a matching insert notification; a bulk insert keeps
 * one reset open and lays out once at its end. The checked count is kept in step with the checked
 * flags of the rows, so that the header can tell whether all are checked without a scan.
 */
#include "mail/view/ui/MailReportModel.h"

#include "mail/backend/MessageCache.h"
#include "mail/view/MailRowBuilding.h"

#include <QtCore/QLocale>

#include <algorithm>

namespace {

// Case is ignored, so texts such as "Re: Plan" and "re: plan" compare as equal and Less goes on to
// order them by date and UID.
int CompareText(const CString& a, const CString& b)
{
    return a.q().compare(b.q(), Qt::CaseInsensitive);
}

// Turning the UID into a number makes 9 sort before 10, where a text comparison would put "10"
// first. An empty or non-numeric UID gives -1, which sorts below every UID of zero or more.
std::int64_t NumericUid(const CString& uid)
{
    bool ok = false;
    const qlonglong n = uid.q().toLongLong(&ok);
    return ok ? n : -1;
}

bool IsDateColumn(int column)
{
    return column == kMailColCreated || column == kMailColReceived;
}

} // namespace

CMailReportModel::CMailReportModel(QObject* parent) : QAbstractItemModel(parent) {}

CMailReportModel::~CMailReportModel() = default;

// Derives everything sorting and grouping need once, up front, so that comparisons don't parse
// texts or dates. The message is moved into the row first; the derived fields are then read from
// row->message, because the parameter no longer holds the data.
std::unique_ptr<MailGridRow> CMailReportModel::MakeRow(ImapMailMessage message, int accountId,
                                                       const CString& folderPath, int category)
{
    auto row = std::make_unique<MailGridRow>();
    row->accountId = accountId;
    row->folderPath = folderPath;
    row->message = std::move(message);
    row->senderAddress = ExtractSenderAddress(row->message.sender);
    row->conversationKey = MakeConversationKey(row->message);
    row->conversationGroup = row->conversationKey.q().toLower();
    row->uidNumber = NumericUid(row->message.uid);
    row->category = category;
    const MailDateKey date = MakeMailDateKey(row->message.date);
    // A missing date leaves dateKey at 0 and day invalid. Code that reads dateKey has to test
    // dateMissing first, or such a row would pass for one from the start of 1970.
    row->dateMissing = !date.valid;
    if (date.valid) {
        row->dateKey = date.utcMs;
        row->day = date.localDay;
    }
    return row;
}

// The first row with a given text adds it to the pool; later rows with an equal text have theirs
// replaced by the pool's copy. Once 20000 texts are held, known ones are still shared, but a new
// one is left as it is and not added.
void CMailRowTextPool::Share(CString& text)
{
    // Only so many texts are kept: a folder of unique subjects would
    // otherwise double them here.
    constexpr qsizetype kMostTexts = 20000;
    const auto known = m_texts.constFind(text.q());
    if (known != m_texts.constEnd())
        text = CString(*known);
    else if (m_texts.size() < kMostTexts)
        m_texts.insert(text.q());
}

std::unique_ptr<MailGridRow> CMailReportModel::MakeCachedRow(ImapMailMessage message, int accountId,
                                                             const CString& folderPath, int category,
                                                             CMailRowTextPool& pool)
{
    // MakeRow has to run before the fields below are emptied, since it builds the conversation key
    // from the complete message. Emptying them first could put the row in a different
    // conversation.
    std::unique_ptr<MailGridRow> row = MakeRow(std::move(message), accountId, folderPath, category);
    ImapMailMessage& m = row->message;
    pool.Share(m.sender);
    pool.Share(m.recipients);
    pool.Share(row->senderAddress);
    m.authenticationResults = CString();
    m.messageId = CString();
    m.inReplyTo = CString();
    m.references = CString();
    m.threadKey = CString(); // the conversation key keeps what the grid needs of it
    // Tells FullRowHeader that empty fields were dropped here on purpose and can be read back from
    // the cache.
    row->partialHeader = true;
    return row;
}

// Works on a copy, so the row itself stays small. The cache is asked only if the row is partial or
// has no authentication results, and only with an account id of at least 1, a folder and a UID to
// look it up by. If the lookup fails or yields a header without a UID, the caller gets what the
// row holds.
ImapMailMessage FullRowHeader(const MailGridRow& row)
{
    ImapMailMessage header = row.message;
    const bool lacking = row.partialHeader || header.authenticationResults.IsEmpty();
    if (!lacking || row.accountId < 1 || row.folderPath.IsEmpty() || header.uid.IsEmpty())
        return header;
    ImapMailMessage cached;
    CString error;
    if (!LoadCachedMessageHeader(row.accountId, row.folderPath, header.uid, cached, error) || cached.uid.IsEmpty())
        return header;
    // What the row holds may be newer than the cache (a flag just set);
    // only the fields it has empty come from the cache.
    for (auto field : {&ImapMailMessage::authenticationResults, &ImapMailMessage::messageId,
                       &ImapMailMessage::inReplyTo, &ImapMailMessage::references, &ImapMailMessage::threadKey})
        if ((header.*field).IsEmpty())
            header.*field = cached.*field;
    return header;
}

// --- Order and groups --------------------------------------------------------

bool CMailReportModel::Less(const MailGridRow* a, const MailGridRow* b) const
{
    // Columns without a case below, the two date columns among them, leave this at 0, so the
    // tie-break on date and UID becomes their whole order.
    int c = 0;
    switch (m_sortColumn) {
    case kMailColViewed:
        // An unseen row counts as 0 and a seen one as 1, so unseen rows come first in ascending
        // order.
        c = a->message.seen - b->message.seen;
        break;
    case kMailColAttachment:
        c = a->message.hasAttachments - b->message.hasAttachments;
        break;
    case kMailColFrom:
        c = CompareText(a->message.sender, b->message.sender);
        break;
    case kMailColSubject:
        c = CompareText(a->message.subject, b->message.subject);
        break;
    case kMailColTo:
        c = CompareText(a->message.recipients, b->message.recipients);
        break;
    case kMailColSize:
        c = a->message.size < b->message.size ? -1 : (a->message.size > b->message.size ? 1 : 0);
        break;
    case kMailColCategory:
    case kMailColCategoryId:
        c = a->category - b->category;
        break;
    case kMailColFlagStatus:
        c = a->message.flagged - b->message.flagged;
        break;
    case kMailColAccountId:
        c = a->accountId - b->accountId;
        break;
    case kMailColFolder:
        c = CompareText(a->folderPath, b->folderPath);
        break;
    case kMailColSenderAddress:
        c = CompareText(a->senderAddress, b->senderAddress);
        break;
    case kMailColConversation:
        c = CompareText(a->conversationKey, b->conversationKey);
        break;
    default:
        break;
    }
    if (c == 0) {
        // Dates, then UIDs, decide every tie, so the order is stable.
        if (a->dateMissing != b->dateMissing)
            c = a->dateMissing ? -1 : 1;
        else if (!a->dateMissing && a->dateKey != b->dateKey)
            c = a->dateKey < b->dateKey ? -1 : 1;
        else
            c = a->uidNumber < b->uidNumber ? -1 : (a->uidNumber > b->uidNumber ? 1 : 0);
    }
    // The direction is applied after the tie-break and so reverses that too. With equal subjects
    // and date keys 1000 and 2000, c is -1 for the pair (1000, 2000): ascending puts 1000 first,
    // descending puts 2000 first. Rows without a date lead their ties in ascending order and trail
    // them in descending order. Full ties give false both ways, as the standard sort functions
    // require.
    return m_sortOrder == Qt::AscendingOrder ? c < 0 : c > 0;
}

// Rows with equal keys share a group. Outside the date and conversation columns the key is the
// text CellText shows, so rows that look the same in that column fall together, and a column for
// which CellText has no text puts all rows into one group with an empty key.
QString CMailReportModel::GroupKey(const MailGridRow& row) const
{
    switch (m_groupColumn) {
    case kMailColCreated:
    case kMailColReceived:
        // One group per calendar day; every missing date shares one group.
        return row.dateMissing || !row.day.isValid() ? QString() : row.day.toString(Qt::ISODate);
    case kMailColConversation:
        return row.conversationGroup;
    default: {
        const QVariant v = CellText(row, m_groupColumn);
        return v.toString();
    }
    }
}

// Reads the value from a single row, which is enough because the members of a group agree on it.
// The caller passes the group's first member.
QString CMailReportModel::GroupCaption(int column, const MailGridRow& row) const
{
    const QString name = QString::fromWCharArray(GetMailGridColumnInfo(column).header);
    if (IsDateColumn(column)) {
        if (row.dateMissing || !row.day.isValid())
            return name + QStringLiteral(": No date");
        const QString text = QLocale().toString(row.day, QLocale::ShortFormat);
        return name + QStringLiteral(": ") + (text.isEmpty() ? QStringLiteral("Invalid DateTime") : text);
    }
    return name + QStringLiteral(": ") + CellText(row, column).toString();
}

// Each group is represented by its first member. Away from the date columns, groups therefore
// follow the order of their leading rows under the current sort, which relies on the members being
// sorted already.
bool CMailReportModel::GroupLess(const MailGridGroup* a, const MailGridGroup* b) const
{
    if (IsDateColumn(m_groupColumn)) {
        // Days in the order of the sort when it sorts by a date, newest first
        // otherwise; the group without a date comes last.
        const bool ascending = IsDateColumn(m_sortColumn) && m_sortOrder == Qt::AscendingOrder;
        const MailGridRow* ra = a->members.empty() ? nullptr : a->members.front();
        const MailGridRow* rb = b->members.empty() ? nullptr : b->members.front();
        const bool missingA = !ra || !ra->day.isValid();
        const bool missingB = !rb || !rb->day.isValid();
        // Exactly one of the two has no day here. The result is true only when that one is b,
        // which puts the undated group last whichever way the days run.
        if (missingA != missingB)
            return missingB;
        if (missingA)
            return false;
        return ascending ? ra->day < rb->day : ra->day > rb->day;
    }
    // An empty group sorts after a filled one, and two empty groups are equal. This also keeps
    // front() from being called on an empty vector.
    if (a->members.empty() || b->members.empty())
        return !a->members.empty();
    return Less(a->members.front(), b->members.front());
}

// Must run inside a model reset: clearing m_groups destroys the old groups, and both the rows'
// group pointers and the views' indexes still refer to them until the work is done. Every row gets
// a new group pointer, or null, before this returns.
void CMailReportModel::BuildLayout()
{
    m_flat.clear();
    m_groups.clear();
    m_groupByKey.clear();
    std::vector<MailGridRow*> all;
    all.reserve(m_rows.size());
    for (const auto& row : m_rows)
        all.push_back(row.get());
    // Rows are sorted before they are handed out to groups, so each group receives its members in
    // order and needs no sort of its own. Rows that tie completely keep their insertion order.
    std::stable_sort(all.begin(), all.end(), [this](const MailGridRow* a, const MailGridRow* b) { return Less(a, b); });
    if (m_groupColumn < 0) {
        // The groups these pointers led to are gone by now, and IndexOf takes a null group in
        // grouped mode to mean that the row has no place yet.
        for (MailGridRow* row : all)
            row->group = nullptr;
        m_flat = std::move(all);
        return;
    }
    // Sorted rows of one day follow each other: the day's group is looked
    // up once per run.
    const bool byDay = IsDateColumn(m_groupColumn);
    const auto missingDay = [](const MailGridRow& r) { return r.dateMissing || !r.day.isValid(); };
    const MailGridRow* previous = nullptr;
    for (MailGridRow* row : all) {
        MailGridGroup* group = nullptr;
        // With rows of 5 March, 5 March and 4 March in a row, the key is made twice instead of
        // three times. When the sort is by another column, a day may come up in several separate
        // runs; the lookup by key below then finds the group made for the first of them.
        if (byDay && previous && missingDay(*previous) == missingDay(*row)
            && (missingDay(*row) || previous->day == row->day)) {
            group = previous->group;
        } else {
            const QString key = GroupKey(*row);
            // The reference points into the hash, so nothing may be inserted into m_groupByKey
            // until slot has been filled. Adding to m_groups is fine, as that is a separate
            // container.
            MailGridGroup*& slot = m_groupByKey[key];
            if (!slot) {
                m_groups.push_back(std::make_unique<MailGridGroup>());
                slot = m_groups.back().get();
                slot->key = key;
            }
            group = slot;
        }
        row->group = group;
        group->members.push_back(row);
        previous = row;
    }
    std::stable_sort(m_groups.begin(), m_groups.end(),
                     [this](const std::unique_ptr<MailGridGroup>& a, const std::unique_ptr<MailGridGroup>& b) {
                         return GroupLess(a.get(), b.get());
                     });
    // IndexOfGroup uses position as the row number of the group, so it has to match the place in
    // m_groups after sorting.
    for (size_t i = 0; i < m_groups.size(); ++i)
        m_groups[i]->position = static_cast<int>(i);
}

void CMailReportModel::Relayout()
{
    // The new sort or group column is already stored at this point, and EndBulkInsert builds the
    // layout from it.
    if (m_bulkDepth > 0)
        return;
    beginResetModel();
    BuildLayout();
    endResetModel();
}

void CMailReportModel::SetGroupColumn(int column)
{
    // A column past the end switches grouping off. The rest of the class tests for a group column
    // below 0, so any negative value means a flat list.
    if (column >= kMailGridColumnCount)
        column = -1;
    if (column == m_groupColumn)
        return;
    m_groupColumn = column;
    Relayout();
}

void CMailReportModel::SetSortOrder(int column, Qt::SortOrder order)
{
    if (column == m_sortColumn && order == m_sortOrder)
        return;
    m_sortColumn = column;
    m_sortOrder = order;
    Relayout();
}

// Qt's entry point for sorting, which a view calls when its header is clicked. A column of -1
// matches no case in Less and so gives an order by date.
void CMailReportModel::sort(int column, Qt::SortOrder order)
{
    SetSortOrder(column, order);
}

// --- Rows ---------------------------------------------------------------------

void CMailReportModel::BeginBulkInsert()
{
    // Calls may nest: only the outermost one opens the reset, and only its matching EndBulkInsert
    // lays out and closes it. Two begins followed by two ends make one reset and one sort.
    if (m_bulkDepth++ == 0)
        beginResetModel();
}

void CMailReportModel::EndBulkInsert()
{
    // An end without a begin is ignored, so the depth can't fall below 0 and no reset is closed
    // that was never opened.
    if (m_bulkDepth <= 0)
        return;
    if (--m_bulkDepth == 0) {
        BuildLayout();
        endResetModel();
        EmitCheckedCount();
    }
}

// Takes ownership and returns the plain pointer, which stays valid until the row is removed, since
// growing m_rows moves the owning pointers and not the rows. During a bulk insert the row is only
// stored and gets its place in EndBulkInsert.
MailGridRow* CMailReportModel::AddRow(std::unique_ptr<MailGridRow> owned)
{
    MailGridRow* row = owned.get();
    m_rows.push_back(std::move(owned));
    if (row->checked)
        ++m_checkedCount;
    if (m_bulkDepth > 0)
        return row;
    const auto less = [this](const MailGridRow* a, const MailGridRow* b) { return Less(a, b); };
    if (m_groupColumn < 0) {
        // upper_bound puts the new row after rows it ties with. That is also where the stable sort
        // in BuildLayout would put it, as the row is last in m_rows.
        const auto at = std::upper_bound(m_flat.begin(), m_flat.end(), row, less);
        const int pos = static_cast<int>(at - m_flat.begin());
        beginInsertRows(QModelIndex(), pos, pos);
        m_flat.insert(at, row);
        endInsertRows();
        return row;
    }
    const QString key = GroupKey(*row);
    // value() returns null for an unknown key and, unlike operator[], leaves no empty entry
    // behind.
    MailGridGroup* group = m_groupByKey.value(key);
    if (!group) {
        auto made = std::make_unique<MailGridGroup>();
        made->key = key;
        // The group needs its first member before the search below, because GroupLess judges a
        // group by its front row. Views then learn of the group and its row through one insertion
        // at the top level.
        made->members.push_back(row);
        row->group = made.get();
        group = made.get();
        const auto at = std::upper_bound(
            m_groups.begin(), m_groups.end(), group,
            [this](const MailGridGroup* a, const std::unique_ptr<MailGridGroup>& b) { return GroupLess(a, b.get()); });
        const int pos = static_cast<int>(at - m_groups.begin());
        beginInsertRows(QModelIndex(), pos, pos);
        m_groups.insert(at, std::move(made));
        // Groups from the insertion point on have moved down by one. Their positions have to be
        // right before endInsertRows, when views start asking for indexes again.
        for (size_t i = static_cast<size_t>(pos); i < m_groups.size(); ++i)
            m_groups[i]->position = static_cast<int>(i);
        m_groupByKey.insert(key, group);
        endInsertRows();
        // Sent after endInsertRows, so that receivers get an index the views already know.
        Q_EMIT GroupInserted(index(pos, 0));
        return row;
    }
    const auto at = std::upper_bound(group->members.begin(), group->members.end(), row, less);
    const int pos = static_cast<int>(at - group->members.begin());
    beginInsertRows(index(group->position, 0), pos, pos);
    group->members.insert(at, row);
    row->group = group;
    endInsertRows();
    return row;
}

void CMailReportModel::RemoveAllRows()
{
    beginResetModel();
    m_flat.clear();
    m_groups.clear();
    m_groupByKey.clear();
    m_rows.clear();
    // The count follows the rows; the owner restores its check marks after
    // every reload.
    m_checkedCount = 0;
    endResetModel();
    EmitCheckedCount();
}

void CMailReportModel::RemoveRowsIf(const std::function<bool(const MailGridRow&)>& predicate)
{
    const auto it = std::remove_if(m_rows.begin(), m_rows.end(),
                                   [&](const std::unique_ptr<MailGridRow>& r) { return predicate(*r); });
    // When nothing matches, the model is left as it was and no signal is sent.
    if (it == m_rows.end())
        return;
    // Inside a bulk insert the reset is already open and its end lays out.
    const bool bulk = m_bulkDepth > 0;
    if (!bulk)
        beginResetModel();
    m_rows.erase(it, m_rows.end());
    // The flags of the removed rows are gone with them, so the count is taken afresh from those
    // that remain.
    m_checkedCount = static_cast<int>(
        std::count_if(m_rows.begin(), m_rows.end(), [](const std::unique_ptr<MailGridRow>& r) { return r->checked; }));
    if (bulk)
        return;
    BuildLayout();
    endResetModel();
    EmitCheckedCount();
}

std::vector<MailGridRow*> CMailReportModel::RowsInDisplayOrder() const
{
    if (m_groupColumn < 0)
        return m_flat;
    std::vector<MailGridRow*> out;
    out.reserve(m_rows.size());
    for (const auto& group : m_groups)
        out.insert(out.end(), group->members.begin(), group->members.end());
    return out;
}

// --- Checks -------------------------------------------------------------------

void CMailReportModel::EmitCheckedCount()
{
    Q_EMIT CheckedCountChanged(m_checkedCount);
}

// Updates the flag, the count, the one cell and the listeners, in that order, and does nothing
// when the state is already as asked. A row added during an open bulk insert has no index yet; its
// cell signal is skipped, but the count is still announced.
void CMailReportModel::SetChecked(MailGridRow* row, bool checked)
{
    if (!row || row->checked == checked)
        return;
    row->checked = checked;
    m_checkedCount = std::max(0, m_checkedCount + (checked ? 1 : -1));
    const QModelIndex i = IndexOf(row, m_checkColumn);
    if (i.isValid())
        Q_EMIT dataChanged(i, i, {Qt::CheckStateRole});
    EmitCheckedCount();
}

// Replaces the whole set of check marks instead of adding to it. The pointers must belong to rows
// that still exist; null entries are skipped.
void CMailReportModel::SetCheckedRows(const std::vector<MailGridRow*>& rows)
{
    for (const auto& row : m_rows)
        row->checked = false;
    for (MailGridRow* row : rows)
        if (row)
            row->checked = true;
    // Counting the rows and not the list keeps duplicates from inflating the result: a list with
    // the same row twice and a null gives 1.
    m_checkedCount = static_cast<int>(
        std::count_if(m_rows.begin(), m_rows.end(), [](const std::unique_ptr<MailGridRow>& r) { return r->checked; }));
    // One repaint for the whole list instead of a signal per row.
    Q_EMIT layoutChanged();
    EmitCheckedCount();
}

void CMailReportModel::SetAllChecked(bool checked)
{
    for (const auto& row : m_rows)
        row->checked = checked;
    m_checkedCount = checked ? static_cast<int>(m_rows.size()) : 0;
    Q_EMIT layoutChanged();
    Q_EMIT headerDataChanged(Qt::Horizontal, m_checkColumn, m_checkColumn);
    EmitCheckedCount();
}

void CMailReportModel::SetCheckColumn(int column)
{
    if (column == m_checkColumn || column < 0 || column >= kMailGridColumnCount)
        return;
    const int old = m_checkColumn;
    m_checkColumn = column;
    // The signal needs its first section to be no greater than its last. Moving the check box from
    // column 5 to column 2 reports sections 2 to 5, which covers both the header that loses the
    // box and the one that gains it.
    Q_EMIT headerDataChanged(Qt::Horizontal, std::min(old, column), std::max(old, column));
    Q_EMIT layoutChanged();
}

// --- Index plumbing --------------------------------------------------------------

MailGridNode* CMailReportModel::NodeOf(const QModelIndex& index)
{
    return index.isValid() ? static_cast<MailGridNode*>(index.internalPointer()) : nullptr;
}

MailGridRow* CMailReportModel::RowOf(const QModelIndex& index)
{
    MailGridNode* node = NodeOf(index);
    return node && !node->isGroup ? static_cast<MailGridRow*>(node) : nullptr;
}

// Searches the list the row is shown in, so the cost grows with the folder, or with the group when
// grouped. A row that has no place in the layout gives an invalid index.
QModelIndex CMailReportModel::IndexOf(const MailGridRow* row, int column) const
{
    if (!row)
        return {};
    if (m_groupColumn < 0) {
        const auto it = std::find(m_flat.begin(), m_flat.end(), row);
        return it == m_flat.end() ? QModelIndex()
                                  : createIndex(static_cast<int>(it - m_flat.begin()), column,
                                                static_cast<MailGridNode*>(const_cast<MailGridRow*>(row)));
    }
    if (!row->group)
        return {};
    const auto& members = row->group->members;
    const auto it = std::find(members.begin(), members.end(), row);
    return it == members.end() ? QModelIndex()
                               : createIndex(static_cast<int>(it - members.begin()), column,
                                             static_cast<MailGridNode*>(const_cast<MailGridRow*>(row)));
}

QModelIndex CMailReportModel::IndexOfGroup(const MailGridGroup* group, int column) const
{
    return group ? createIndex(group->position, column, static_cast<MailGridNode*>(const_cast<MailGridGroup*>(group)))
                 : QModelIndex();
}

void CMailReportModel::RowChanged(const MailGridRow* row)
{
    const QModelIndex first = IndexOf(row, 0);
    if (first.isValid())
        Q_EMIT dataChanged(first, first.siblingAtColumn(kMailGridColumnCount - 1));
}

QModelIndex CMailReportModel::index(int row, int column, const QModelIndex& parent) const
{
    // Views may ask for places that don't exist, so each level checks the range and answers with
    // an invalid index. Message rows have no children, so a parent that isn't a group gives one
    // too.
    if (row < 0 || column < 0 || column >= kMailGridColumnCount)
        return {};
    if (!parent.isValid()) {
        if (m_groupColumn < 0) {
            if (row >= static_cast<int>(m_flat.size()))
                return {};
            return createIndex(row, column, static_cast<MailGridNode*>(m_flat[static_cast<size_t>(row)]));
        }
        if (row >= static_cast<int>(m_groups.size()))
            return {};
        return createIndex(row, column, static_cast<MailGridNode*>(m_groups[static_cast<size_t>(row)].get()));
    }
    MailGridNode* node = NodeOf(parent);
    if (!node || !node->isGroup)
        return {};
    auto* group = static_cast<MailGridGroup*>(node);
    if (row >= static_cast<int>(group->members.size()))
        return {};
    return createIndex(row, column, static_cast<MailGridNode*>(group->members[static_cast<size_t>(row)]));
}

// Groups and the rows of a flat list are top-level and have no parent. The parent index is in
// column 0, the only column for which rowCount reports children.
QModelIndex CMailReportModel::parent(const QModelIndex& child) const
{
    MailGridRow* row = RowOf(child);
    if (!row || m_groupColumn < 0 || !row->group)
        return {};
    return IndexOfGroup(row->group, 0);
}

int CMailReportModel::rowCount(const QModelIndex& parent) const
{
    if (!parent.isValid())
        return m_groupColumn < 0 ? static_cast<int>(m_flat.size()) : static_cast<int>(m_groups.size());
    if (parent.column() != 0)
        return 0;
    MailGridNode* node = NodeOf(parent);
    if (!node || !node->isGroup)
        return 0;
    return static_cast<int>(static_cast<MailGridGroup*>(node)->members.size());
}

int CMailReportModel::columnCount(const QModelIndex&) const
{
    return kMailGridColumnCount;
}

// --- Cells --------------------------------------------------------------------------

void CMailReportModel::SetLook(const MailGridLook& look)
{
    m_look = look;
    // The bold variant is made once here, since data() hands it out for group rows and unread
    // subjects each time they are drawn.
    m_boldFont = look.font;
    m_boldFont.setBold(true);
    if (!m_rows.empty())
        Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, kMailGridColumnCount - 1));
}

void CMailReportModel::SetIcons(const QIcon& attachment, const QIcon& flag)
{
    m_attachmentIcon = attachment;
    m_flagIcon = flag;
}

// Supplies the displayed text as well as the values behind group keys and captions, so changing a
// format here also changes which rows are grouped together.
QVariant CMailReportModel::CellText(const MailGridRow& row, int column) const
{
    const ImapMailMessage& m = row.message;
    switch (column) {
    case kMailColViewed:
        return m.seen ? QStringLiteral("Viewed") : QStringLiteral("New");
    case kMailColFrom:
        return m.sender.q();
    case kMailColSubject:
        return m.subject.q();
    case kMailColTo:
        return m.recipients.q();
    case kMailColCreated:
    case kMailColReceived:
        if (row.dateMissing)
            return QString();
        return QLocale().toString(QDateTime::fromMSecsSinceEpoch(row.dateKey), QLocale::ShortFormat);
    case kMailColSize:
        return static_cast<int>(m.size);
    case kMailColCategory:
        // The name function may be unset, and calling an empty std::function throws. Categories
        // outside 0 to 5 have no name and show an empty cell.
        return row.category >= 0 && row.category <= 5 && m_look.categoryName ? m_look.categoryName(row.category)
                                                                             : QString();
    case kMailColAccountId:
        return row.accountId;
    case kMailColFolder:
        return row.folderPath.q();
    case kMailColUid:
        return m.uid.q();
    case kMailColSenderAddress:
        return row.senderAddress.q();
    case kMailColCategoryId:
        return row.category;
    case kMailColConversation:
        return row.conversationKey.q();
    default:
        return QString();
    }
}

QVariant CMailReportModel::data(const QModelIndex& index, int role) const
{
    MailGridNode* node = NodeOf(index);
    if (!node)
        return {};
    if (node->isGroup) {
        const auto* group = static_cast<const MailGridGroup*>(node);
        // The grid draws the caption across the whole row itself. It is
        // made when asked for: a folder of many conversations has nearly
        // as many groups as rows, and only a screenful is ever drawn.
        if (role == kMailGroupCaptionRole || role == Qt::ToolTipRole)
            return group->members.empty() ? QString() : GroupCaption(m_groupColumn, *group->members.front());
        if (role == Qt::FontRole)
            return m_boldFont;
        return {};
    }
    const auto& row = *static_cast<const MailGridRow*>(node);
    const int column = index.column();
    // Keeps the look's colour functions from being called with a category outside 0 to 5, such as
    // the -1 a row starts with.
    const bool categorised = row.category >= 0 && row.category <= 5;
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        // The attachment and flag columns show an icon through the decoration role instead, and
        // the importance column has no cell text.
        if (column == kMailColFlagStatus || column == kMailColAttachment || column == kMailColImportance)
            return {};
        return CellText(row, column);
    case Qt::CheckStateRole:
        if (column == m_checkColumn)
            return row.checked ? Qt::Checked : Qt::Unchecked;
        return {};
    case Qt::DecorationRole:
        if (column == kMailColAttachment && row.message.hasAttachments)
            return m_attachmentIcon;
        if (column == kMailColFlagStatus && row.message.flagged)
            return m_flagIcon;
        return {};
    case Qt::FontRole:
        if (column == kMailColSubject && !row.message.seen)
            return m_boldFont;
        return m_look.font;
    case Qt::ForegroundRole:
        // The order of these tests is the order of precedence: the unread colour wins in the
        // viewed column, then the category colour, then the list colour. With no value returned,
        // the view uses its palette.
        if (column == kMailColViewed && !row.message.seen)
            return m_look.unreadColor;
        if (categorised && m_look.categoryText)
            return m_look.categoryText(row.category);
        if (m_look.listText.isValid())
            return m_look.listText;
        return {};
    case Qt::BackgroundRole:
        if (categorised && m_look.categoryBackground)
            return m_look.categoryBackground(row.category);
        if (m_look.listBackground.isValid())
            return m_look.listBackground;
        return {};
    case Qt::TextAlignmentRole:
        if (column == kMailColSize)
            return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    default:
        return {};
    }
}

bool CMailReportModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    MailGridRow* row = RowOf(index);
    if (!row || role != Qt::CheckStateRole || index.column() != m_checkColumn)
        return false;
    // The header's check box only changes when the list becomes fully checked or stops being so.
    // With three rows, checking the third repaints the header, while checking the first or second
    // doesn't. The state has to be read before SetChecked alters the count.
    const bool wasAll = AllChecked();
    SetChecked(row, value.toInt() == Qt::Checked);
    if (wasAll != AllChecked())
        Q_EMIT headerDataChanged(Qt::Horizontal, m_checkColumn, m_checkColumn);
    return true;
}

QVariant CMailReportModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= kMailGridColumnCount)
        return {};
    const auto& info = GetMailGridColumnInfo(section);
    const QString name = QString::fromWCharArray(info.header);
    switch (role) {
    case Qt::DisplayRole:
        if (section == kMailColImportance)
            return QStringLiteral("!");
        // This test comes before the one for the icon columns, so an attachment or flag column
        // that carries the check box shows its name as well.
        if (section == m_checkColumn)
            return QStringLiteral("      ") + name; // room for the header's check box
        if (section == kMailColAttachment || section == kMailColFlagStatus)
            return QString();
        return name;
    case Qt::DecorationRole:
        if (section == kMailColAttachment)
            return m_attachmentIcon;
        if (section == kMailColFlagStatus)
            return m_flagIcon;
        return {};
    case Qt::ToolTipRole:
        return name;
    case Qt::TextAlignmentRole:
        if (section == kMailColSize)
            return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    default:
        return {};
    }
}

Qt::ItemFlags CMailReportModel::flags(const QModelIndex& index) const
{
    MailGridNode* node = NodeOf(index);
    if (!node)
        return Qt::NoItemFlags;
    // Group rows can't be selected or checked, so a selection holds message rows only. They stay
    // enabled so that the view still lets the user work with them.
    if (node->isGroup)
        return Qt::ItemIsEnabled;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    if (index.column() == m_checkColumn)
        f |= Qt::ItemIsUserCheckable;
    return f;
}
