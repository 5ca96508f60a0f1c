#pragma once

#include "mail/backend/ImapMailRecords.h"
#include "platform/CString.h"

#include <QtCore/QAbstractItemModel>
#include <QtCore/QDate>
#include <QtCore/QHash>
#include <QtCore/QSet>
#include <QtGui/QColor>
#include <QtGui/QFont>
#include <QtGui/QIcon>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// The caption of a group row.
constexpr int kMailGroupCaptionRole = Qt::UserRole + 1;

// One node of the mail grid: a group row or a message row.
struct MailGridNode
{
    bool isGroup = false;
};

struct MailGridGroup;

// One message row: the message as cached plus what the grid derives from it.
struct MailGridRow : MailGridNode
{
    int accountId = 0;
    CString folderPath;
    ImapMailMessage message;
    CString senderAddress;
    CString conversationKey;
    QString conversationGroup;   // the key in lower case: one group per conversation
    std::int64_t uidNumber = -1; // an IMAP UID as a number; -1 for other UIDs
    int category = -1;
    std::int64_t dateKey = 0; // milliseconds since the epoch; meaningless when dateMissing
    bool dateMissing = true;
    QDate day;
    bool checked = false;
    bool partialHeader = false; // the cache holds the header fields the row left out
    MailGridGroup* group = nullptr;
};

struct MailGridGroup : MailGridNode
{
    MailGridGroup() { isGroup = true; }
    QString key;
    int position = 0;
    std::vector<MailGridRow*> members;
};

// The whole header of a row's message: what the row holds, with the fields
// it lacks (all a cached row leaves out, or the authentication results a
// row came without) read back from the cache.
ImapMailMessage FullRowHeader(const MailGridRow& row);

// The colours and fonts a row is drawn with; the view fills them from the
// application defaults and the look.
struct MailGridLook
{
    QFont font;
    QColor unreadColor{220, 0, 0};
    QColor listText;       // invalid: the palette's
    QColor listBackground; // invalid: the palette's
    std::function<QString(int category)> categoryName;
    std::function<QColor(int category)> categoryText;
    std::function<QColor(int category)> categoryBackground;
};

// Texts that many rows of a folder repeat (the user's own address among the
// recipients, a frequent sender) kept once: rows made with one pool share
// its copies. A pool is used by one thread at a time.
class CMailRowTextPool
{
public:
    void Share(CString& text);

private:
    QSet<QString> m_texts;
};

// The model behind CMailReportCtrl: message rows kept once, shown flat or in
// groups (one per day of a date column, or one per value of another column),
// sorted by one column. The check mark lives in the row, so it survives any
// resorting and regrouping, and the checked count is kept here.
class CMailReportModel final : public QAbstractItemModel
{
    Q_OBJECT

public:
    explicit CMailReportModel(QObject* parent = nullptr);
    ~CMailReportModel() override;

    // A row for the message (not yet in the model). Touches no model state,
    // so workers may build rows.
    static std::unique_ptr<MailGridRow> MakeRow(ImapMailMessage message, int accountId, const CString& folderPath,
                                                int category);
    // A row for a message read from the cache. It keeps only what the grid
    // shows, sorts and groups by: a large folder holds every row, and the
    // rest of the header (authentication results, message ids, references)
    // is read back by FullRowHeader when a command needs it.
    static std::unique_ptr<MailGridRow> MakeCachedRow(ImapMailMessage message, int accountId, const CString& folderPath,
                                                      int category, CMailRowTextPool& pool);

    // Bulk filling: rows added between the two calls appear at once.
    void BeginBulkInsert();
    void EndBulkInsert();
    // One row in its sorted place (and group), shown at once unless a bulk
    // insert is open.
    MailGridRow* AddRow(std::unique_ptr<MailGridRow> row);
    void RemoveAllRows();
    // Removes the rows the predicate picks.
    void RemoveRowsIf(const std::function<bool(const MailGridRow&)>& predicate);

    // Regrouping and resorting; both keep every check mark.
    void SetGroupColumn(int column); // -1: no groups
    int GroupColumn() const { return m_groupColumn; }
    void SetSortOrder(int column, Qt::SortOrder order);
    int SortColumn() const { return m_sortColumn; }
    Qt::SortOrder SortOrder() const { return m_sortOrder; }
    // Sorts and groups everything anew (a model reset). Inside a bulk insert
    // the layout waits for its end, so changes made together cost one sort.
    void Relayout();
    bool InBulkInsert() const { return m_bulkDepth > 0; }

    // Checks.
    int CheckedCount() const { return m_checkedCount; }
    void SetChecked(MailGridRow* row, bool checked);
    void SetCheckedRows(const std::vector<MailGridRow*>& rows);
    void SetAllChecked(bool checked);
    bool AllChecked() const { return !m_rows.empty() && m_checkedCount == static_cast<int>(m_rows.size()); }
    // The column that carries the check box (the first one shown).
    void SetCheckColumn(int column);
    int CheckColumn() const { return m_checkColumn; }

    // Access.
    std::size_t RowCount() const { return m_rows.size(); }
    const std::vector<std::unique_ptr<MailGridRow>>& Rows() const { return m_rows; }
    // Message rows in display order (group by group).
    std::vector<MailGridRow*> RowsInDisplayOrder() const;
    static MailGridNode* NodeOf(const QModelIndex& index);
    static MailGridRow* RowOf(const QModelIndex& index); // null for a group row
    QModelIndex IndexOf(const MailGridRow* row, int column = 0) const;
    QModelIndex IndexOfGroup(const MailGridGroup* group, int column = 0) const;
    const std::vector<std::unique_ptr<MailGridGroup>>& Groups() const { return m_groups; }
    // Tells the views that the row's cells changed.
    void RowChanged(const MailGridRow* row);
    // Group caption for a column value ("%s: No date" and the like).
    QString GroupCaption(int column, const MailGridRow& row) const;

    void SetLook(const MailGridLook& look);
    const MailGridLook& Look() const { return m_look; }
    void SetIcons(const QIcon& attachment, const QIcon& flag);

    // QAbstractItemModel.
    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

Q_SIGNALS:
    void CheckedCountChanged(int count);
    // A group row appeared (the control spans and expands it).
    void GroupInserted(const QModelIndex& index);

private:
    bool Less(const MailGridRow* a, const MailGridRow* b) const;
    bool GroupLess(const MailGridGroup* a, const MailGridGroup* b) const;
    QString GroupKey(const MailGridRow& row) const;
    void BuildLayout();
    void EmitCheckedCount();
    QVariant CellText(const MailGridRow& row, int column) const;

    std::vector<std::unique_ptr<MailGridRow>> m_rows;     // owning, in insertion order
    std::vector<MailGridRow*> m_flat;                     // display order without groups
    std::vector<std::unique_ptr<MailGridGroup>> m_groups; // display order with groups
    QHash<QString, MailGridGroup*> m_groupByKey;
    int m_groupColumn = -1;
    int m_sortColumn = 8;
    Qt::SortOrder m_sortOrder = Qt::DescendingOrder;
    int m_checkColumn = 1;
    int m_checkedCount = 0;
    int m_bulkDepth = 0;
    MailGridLook m_look;
    QFont m_boldFont;
    QIcon m_attachmentIcon;
    QIcon m_flagIcon;
};
