/*
 * Supplies the two windows the editor tests open: a bare frame dialog and an editor window with a
 * text body. Both override the hooks through which their base classes get panel images and ribbon
 * tabs while a window is created. On the frame dialog, tests set public switches before loading to
 * make a step fail or to add to the ribbon, and afterwards read the recorded registry base. Both
 * windows count their cancels.
 */
#pragma once

#include "core/ui/EditCommandIds.h"
#include "core/ui/EditFrameDialog.h"
#include "core/ui/FrameDialog.h"
#include "core/ui/RibbonBarEx.h"
#include "core/ui/RibbonImages.h"

#include <functional>

// A frame dialog as the editor windows make one: panel images, an optional
// registry section, a data exchange that can fail and a record of Cancel.
class CTestFrameDialog : public CFrameDialog
{
public:
    explicit CTestFrameDialog(QWidget* parent = nullptr, const CString& section = CString())
        : CFrameDialog(0, parent), m_section(section)
    {
        // The ribbon's Save and Close buttons are made with these ids, so they end the window
        // through the same OnOK and OnCancel that tests call directly.
        m_commands.On(ID_FILE_SAVE, [this]() { OnOK(); });
        m_commands.On(ID_FILE_CLOSE, [this]() { OnCancel(); });
    }

    bool LoadPanelImages() override
    {
        // Taken before the early return, so the base in force during creation is known even if the
        // images are then reported missing.
        baseWhileCreating = GetRegistryBaseNow();
        if (!hasPanelImages)
            return false;
        m_PanelImages << DrawnIcon(QStringLiteral("C"), Qt::darkBlue) << DrawnIcon(QStringLiteral("F"), Qt::darkRed);
        return true;
    }
    bool CreateDialogBars() override { return dialogBarsMade; }
    void AddRibbonCategories() override
    {
        RibbonCategory* category = m_wndRibbonBar->AddCategory(QStringLiteral("Appointment"), QStringLiteral("h"));
        RibbonPanel* actions = category->AddPanel(QStringLiteral("Actions"));
        const QIcon save = DrawnIcon(QStringLiteral("S"), QColor(0x2B, 0x57, 0x9A));
        actions->Add(MakeRibbonButton(ID_FILE_SAVE, QStringLiteral("Save && Close"), save, save));
        actions->Add(
            MakeRibbonButton(ID_FILE_CLOSE, QStringLiteral("Close"), DrawnIcon(QStringLiteral("X"), Qt::darkRed)));
        RibbonPanel* tags = category->AddPanel(QStringLiteral("Tags"));
        RibbonElement* categorize = tags->Add(
            MakeRibbonMenuButton(QStringLiteral("Categorize"), DrawnIcon(QStringLiteral("C"), Qt::darkGreen)));
        AddCategoryMenuItems(categorize);
        // An empty std::function throws when called, so it is tested first.
        if (extraCategories)
            extraCategories(*m_wndRibbonBar);
    }
    CString GetRegistrySection() const override { return m_section; }
    // Answers the data exchange with the switch: when dataValid is false, OnOK leaves the window
    // open.
    bool UpdateData(bool) override { return dataValid; }
    void OnCancel() override
    {
        // Counted here and not by the callers, so that a close box, which also ends in OnCancel,
        // is included.
        ++cancels;
        CFrameDialog::OnCancel();
    }
    static QString GetRegistryBaseNow();

    bool hasPanelImages = true;
    bool dialogBarsMade = true;
    bool dataValid = true;
    int cancels = 0;
    QString baseWhileCreating;
    std::function<void(CRibbonBar&)> extraCategories;
    CString m_section;
};

// An editor window as the appointment window makes one: its own tab before
// "Format Text", the shared handlers bound to the appointment window's ids.
class CTestEditFrame : public CEditFrameDialog
{
public:
    explicit CTestEditFrame(bool isNewItem = false, QWidget* parent = nullptr)
        : CEditFrameDialog(131, false, isNewItem, parent)
    {
        // The ids 32788 to 32791 each get a pair: On runs the action, and OnUpdate lets the base
        // set the state shown for it. Both must use the id the ribbon button is made with in
        // AddRibbonCategories, or the button does not reach them.
        m_commands.On(32788, [this]() { OnDeleteItem(); });
        m_commands.OnUpdate(32788, [this](CCmdUI& ui) { OnUpdateDeleteItem(ui); });
        m_commands.On(32789, [this]() { OnToggleHighImportance(); });
        m_commands.OnUpdate(32789, [this](CCmdUI& ui) { OnUpdateHighImportance(ui); });
        m_commands.On(32790, [this]() { OnToggleLowImportance(); });
        m_commands.OnUpdate(32790, [this](CCmdUI& ui) { OnUpdateLowImportance(ui); });
        m_commands.On(32791, [this]() { OnTogglePrivate(); });
        m_commands.OnUpdate(32791, [this](CCmdUI& ui) { OnUpdatePrivate(ui); });
        m_commands.On(32793, [this]() { OnSaveAndClose(); });
    }

    bool LoadPanelImages() override
    {
        m_PanelImages << DrawnIcon(QStringLiteral("C"), Qt::darkBlue) << DrawnIcon(QStringLiteral("F"), Qt::darkRed)
                      << DrawnIcon(QStringLiteral("E"), Qt::darkGreen);
        return true;
    }
    void AddRibbonCategories() override
    {
        RibbonCategory* category = m_wndRibbonBar->AddCategory(QStringLiteral("Appointment"), QStringLiteral("h"));
        RibbonPanel* actions = category->AddPanel(QStringLiteral("Actions"));
        const QIcon save = DrawnIcon(QStringLiteral("S"), QColor(0x2B, 0x57, 0x9A));
        actions->Add(MakeRibbonButton(32793, QStringLiteral("Save && Close"), save, save));
        const QIcon remove = DrawnIcon(QStringLiteral("X"), QColor(0xC0, 0x39, 0x2B));
        actions->Add(MakeRibbonButton(32788, QStringLiteral("Delete"), remove, remove));
        actions->Add(
            MakeRibbonButton(ID_FILE_PRINT, QStringLiteral("Print"), DrawnIcon(QStringLiteral("P"), Qt::darkGray)));
        RibbonPanel* tags = category->AddPanel(QStringLiteral("Tags"));
        tags->Add(MakeRibbonButton(32791, QStringLiteral("Private"), DrawnIcon(QStringLiteral("L"), Qt::darkGray)));
        tags->Add(MakeRibbonButton(32789, QStringLiteral("High Importance"), DrawnIcon(QStringLiteral("!"), Qt::red)));
        tags->Add(
            MakeRibbonButton(32790, QStringLiteral("Low Importance"), DrawnIcon(QStringLiteral("\u2193"), Qt::blue)));
        RibbonElement* categorize = tags->Add(
            MakeRibbonMenuButton(QStringLiteral("Categorize"), DrawnIcon(QStringLiteral("C"), Qt::darkGreen)));
        AddCategoryMenuItems(categorize);
        // Called last, so that the tab made here comes before those the base adds.
        CEditFrameDialog::AddRibbonCategories();
    }
    void AddMainButton() override
    {
        CEditFrameDialog::AddMainButton();
        // Set after the base call, which could otherwise replace the label.
        m_wndRibbonBar->ApplicationMenu().rightGroupLabel = QStringLiteral("Actions");
    }
    void OnCancel() override
    {
        ++cancels;
        CEditFrameDialog::OnCancel();
    }

    int cancels = 0;
    using CEditFrameDialog::m_commands;
};
