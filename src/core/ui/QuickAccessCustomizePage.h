#pragma once

#include "platform/ui/PropertySheet.h"

#include <QtCore/QPointer>

#include <vector>

class CRibbonBar;
class QComboBox;
class QListWidget;

// The page on which the user picks the quick access toolbar's commands:
// commands from one of three lists ("Popular Commands", "Commands not in the
// Ribbon", "All Commands") are added to or removed from the toolbar's list,
// which OK applies to the ribbon.
class CQuickAccessCustomizePage : public CPropertyPage
{
    Q_OBJECT

public:
    explicit CQuickAccessCustomizePage(CRibbonBar* ribbon, QWidget* parent = nullptr);

    // Command ids of each source list, in the order shown.
    std::vector<int> SourceCommands(int list) const;
    std::vector<int> ChosenCommands() const;
    void SetChosenCommands(const std::vector<int>& ids);

    void OnOK() override;

private:
    QString CommandLabel(int id) const;
    QIcon CommandIcon(int id) const;
    void FillSourceList();
    void AddSelected();
    void RemoveSelected();

    QPointer<CRibbonBar> m_ribbon;
    QComboBox* m_source = nullptr;
    QListWidget* m_commands = nullptr;
    QListWidget* m_chosen = nullptr;
};
