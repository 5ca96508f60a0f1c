/*
 * Hands out the keys of the dashboard's rows and finds a row again by its key. Items are only
 * appended until the list is cleared, so the keys run without gaps: the third item gets 34002.
 * That lets IsItemKey decide by range alone, while Find searches the items.
 */
#include "home/DashboardItems.h"

#include <ostream>

void PrintTo(const DashboardItem& item, std::ostream* os)
{
    *os << "{key " << item.key << ", " << item.kind.ToStdString() << ", task " << item.taskId << ", account "
        << item.accountId << ", folder '" << item.folder.ToStdString() << "', id '" << item.id.ToStdString() << "'}";
}

int CDashboardItems::AddDashboardItem(const CString& kind, int taskId, int accountId, const CString& folder,
                                      const CString& id, const CString& start, const CString& finish)
{
    // Tested before the key is formed, which keeps keys within 34000 to 34999. The 0 returned here
    // lies outside that range, so it cannot be taken for an item.
    if (m_items.size() >= static_cast<std::size_t>(kDashboardItemLimit))
        return 0;
    DashboardItem item;
    item.key = ID_DASHBOARD_ITEM_FIRST + static_cast<int>(m_items.size());
    item.kind = kind;
    item.taskId = taskId;
    item.accountId = accountId;
    item.folder = folder;
    item.id = id;
    item.start = start;
    item.finish = finish;
    m_items.push_back(std::move(item));
    return m_items.back().key;
}

const DashboardItem* CDashboardItems::Find(int key) const
{
    for (const DashboardItem& item : m_items)
        if (item.key == key)
            return &item;
    return nullptr;
}

const DashboardItem* CDashboardItems::FindMail(int key) const
{
    const DashboardItem* item = Find(key);
    return item && item->kind.CompareNoCase(CString(L"mail")) == 0 ? item : nullptr;
}

bool CDashboardItems::IsItemKey(int key) const
{
    return key >= ID_DASHBOARD_ITEM_FIRST && key < ID_DASHBOARD_ITEM_FIRST + static_cast<int>(m_items.size());
}
