#pragma once

#include "platform/ui/RibbonBar.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <memory>
#include <vector>

// The labels of a ribbon category's commands that show grey without a tip
// that says more than their label, added to `silent`. A grey menu does not
// open: its own tip speaks for its items, which are not looked at.
// `greyCount` counts the grey ones.
inline void FindGreyCommandsWithoutReason(const RibbonCategory& category, const std::function<bool(int id)>& enabled,
                                          QStringList& silent, int& greyCount)
{
    std::function<void(const std::vector<std::unique_ptr<RibbonElement>>&)> walk =
        [&](const std::vector<std::unique_ptr<RibbonElement>>& list) {
            for (const auto& element : list) {
                const bool command = element->id != 0 && element->kind != RibbonElementKind::Separator
                                     && element->kind != RibbonElementKind::Label;
                if (command && !enabled(element->id)) {
                    ++greyCount;
                    if (element->description.isEmpty())
                        silent << category.name + QStringLiteral(": ") + element->label
                                      + QStringLiteral(" (%1)").arg(element->id);
                    continue;
                }
                walk(element->items);
            }
        };
    for (const auto& panel : category.panels)
        walk(panel->elements);
}

// The same over every category of a ribbon.
inline QStringList GreyCommandsWithoutReason(const std::vector<std::unique_ptr<RibbonCategory>>& categories,
                                             const std::function<bool(int id)>& enabled, int& greyCount)
{
    QStringList silent;
    for (const auto& category : categories)
        FindGreyCommandsWithoutReason(*category, enabled, silent, greyCount);
    return silent;
}
