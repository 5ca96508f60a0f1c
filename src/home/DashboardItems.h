#pragma once

#include "platform/CString.h"

#include <iosfwd>
#include <vector>

// The clickable rows of one build of the dashboard. A row's key is its
// position plus ID_DASHBOARD_ITEM_FIRST, and names the row only until the
// next build.
constexpr int ID_DASHBOARD_ITEM_FIRST = 34000;
constexpr int kDashboardItemLimit = 1000;

struct DashboardItem
{
    int key = 0;
    CString kind; // "task", "appointment" or "mail"
    int taskId = 0;
    int accountId = 0;
    CString folder;
    CString id;     // appointment: the entry id; mail: the UID
    CString start;  // appointment: the start as an OLE date, "%.17g"
    CString finish; // appointment: the finish, likewise

    friend bool operator==(const DashboardItem&, const DashboardItem&) = default;
};
void PrintTo(const DashboardItem& item, std::ostream* os);

class CDashboardItems
{
public:
    // The new item's key; 0 (no item stored) once the list is full.
    int AddDashboardItem(const CString& kind, int taskId, int accountId, const CString& folder, const CString& id,
                         const CString& start, const CString& finish);
    // The first item with the key; null when none.
    const DashboardItem* Find(int key) const;
    // The mail item with the key (kind "mail" in any case); null otherwise.
    const DashboardItem* FindMail(int key) const;
    bool IsItemKey(int key) const;
    const std::vector<DashboardItem>& Items() const { return m_items; }
    void Clear() { m_items.clear(); }

private:
    std::vector<DashboardItem> m_items;
};
