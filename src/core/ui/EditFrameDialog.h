#pragma once

#include "core/ui/FrameDialog.h"

#include <cstdint>
#include <vector>

class CEditFrameView;

// What the editing buttons for cutting and copying text say; the message
// window's own clipboard buttons say the same.
inline constexpr const char* kCutTextDescription = "Cut the selected text to the clipboard. Select some text first.";
inline constexpr const char* kCopyTextDescription = "Copy the selected text to the clipboard. Select some text first.";

// The common base of the editor windows (message and appointment windows):
// a ribbon frame whose client area is one rich-text body view and whose
// ribbon ends with the "Format Text" tab. It keeps the small editing state
// both windows share and the handlers that change it; the derived windows
// bind those handlers to their own command ids.
class CEditFrameDialog : public CFrameDialog
{
    Q_OBJECT

public:
    CEditFrameDialog();
    CEditFrameDialog(int resourceId, bool composeMode, bool isNewItem, QWidget* parent);
    ~CEditFrameDialog() override;

    void SetBodyText(const CString& text);
    void GetBodyText(CString& text) const;
    CEditFrameView* GetBodyView() const { return m_pBodyView; }

    bool LoadFrame(int resourceId, QWidget* owner) override;
    bool CreateRibbonBar() override;
    void AddRibbonCategories() override;
    void AddQuickAccessCommands() override;
    void AddKeyTips() override;
    virtual void InitColorLists();
    void AddFormatTextCategory();
    bool IsPrintPreviewActive() const override;

    // Shared handlers (the derived windows bind them to their own ids).
    void OnDeleteItem();
    void OnUpdateDeleteItem(CCmdUI& cmdUI) const;
    void OnToggleHighImportance();
    void OnUpdateHighImportance(CCmdUI& cmdUI) const;
    void OnToggleLowImportance();
    void OnUpdateLowImportance(CCmdUI& cmdUI) const;
    void OnTogglePrivate();
    void OnUpdatePrivate(CCmdUI& cmdUI) const;
    void OnSaveAndClose();
    void OnCategoryCommand(int id);

    // The colour names the palettes show as tips, by colour value
    // (0x00BBGGRR); empty for a colour without a name.
    static CString GetColorName(std::uint32_t colorRef);
    static void SetColorName(std::uint32_t colorRef, const CString& name);
    static QColor ColorFromColorRef(std::uint32_t colorRef);

    // The key tips of the editor windows by command id ("keys&menuKeys").
    static const std::vector<std::pair<int, const char*>>& KeyTipTable();

    CEditFrameView* m_pBodyView = nullptr;
    std::vector<std::uint32_t> m_themeColors;
    std::vector<std::uint32_t> m_shadeColors;
    std::vector<std::uint32_t> m_standardColors;
    int m_importance = 0;
    int m_isPrivate = 0;
    int m_categoryIndex = -1;
    int m_composeMode = 0;
    int m_isNewItem = 0;
    int m_deleteRequested = 0;

protected:
    bool OnCreateClient() override;
    const ICommandTarget* GetActiveViewTarget() const override;
    std::vector<Accelerator> GetAccelerators() const override;
    void ClosePrintPreview() override;

private:
    void BuildCommandMap();
    void PostToBodyView(int id);
    void DecoratePalette();
};
