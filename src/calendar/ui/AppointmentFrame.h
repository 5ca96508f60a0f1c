#pragma once

#include "calendar/AppointmentEditing.h"
#include "calendar/ui/AppointmentFrameBars.h"
#include "core/ui/EditFrameDialog.h"

#include <QtCore/QPointer>

#include <memory>

class CAppointment;
class CAppointmentStorage;
class CPlannerRule;

// Commands of the appointment window. The numbers are the program's own.
constexpr int ID_APPOINTMENT_DELETE = 32788;
constexpr int ID_APPOINTMENT_HIGH_IMPORTANCE = 32789;
constexpr int ID_APPOINTMENT_LOW_IMPORTANCE = 32790;
constexpr int ID_APPOINTMENT_PRIVATE = 32791;
constexpr int ID_APPOINTMENT_RECURRENCE = 32792;
constexpr int ID_APPOINTMENT_SAVE_CLOSE = 32793;
constexpr int ID_APPOINTMENT_SHOW_AS = 1051;
constexpr int ID_APPOINTMENT_CATEGORIZE = 1045;
constexpr int ID_SHOW_AS_FREE = 32980;
constexpr int ID_SHOW_AS_TENTATIVE = 32981;
constexpr int ID_SHOW_AS_BUSY = 32982;
constexpr int ID_SHOW_AS_OUT_OF_OFFICE = 32983;
// The header bars' ids.
constexpr int ID_APPOINTMENT_BAR1 = 59397;
constexpr int ID_APPOINTMENT_BAR2 = 59398;

// The window in which one appointment is edited: a new one, a single one,
// one occurrence of a series or the whole series. Nothing reaches the
// calendar before Save & Close.
//
// The window never holds a pointer into the appointment storage: it keeps
// the appointment's key (entry id, and for an occurrence its date) and looks
// the appointment up when it saves or deletes, so a rebuild of the storage
// while it is open (a change of sources, a synchronisation) does no harm.
// When the appointment has gone meanwhile, a box says so and the window
// closes without changing anything. The storage must outlive the window:
// when the owner view (which holds the storage) goes, the window closes
// without saving.
class CAppointmentFrame : public CEditFrameDialog
{
    Q_OBJECT

public:
    // A new appointment; the window owns it until Save & Close adds it.
    CAppointmentFrame(CAppointmentStorage& storage, std::unique_ptr<CAppointment> appointment,
                      bool openRecurrenceAtStart, bool readOnly, QWidget* ownerView);
    // An existing appointment: an occurrence when the key names a date, else
    // the single appointment or the whole series of the entry id.
    CAppointmentFrame(CAppointmentStorage& storage, const PlannerKey& key, bool openRecurrenceAtStart, bool readOnly,
                      QWidget* ownerView);
    ~CAppointmentFrame() override;

    // Build, create modeless and show a window; null when the appointment
    // is not in the storage or the window could not be made.
    static CAppointmentFrame* OpenNew(CAppointmentStorage& storage, std::unique_ptr<CAppointment> appointment,
                                      bool openRecurrenceAtStart, bool readOnly, QWidget* ownerView);
    static CAppointmentFrame* OpenExisting(CAppointmentStorage& storage, const PlannerKey& key,
                                           bool openRecurrenceAtStart, bool readOnly, QWidget* ownerView);

    // False when the existing appointment was not found when the window was built.
    bool IsLoaded() const { return m_loaded; }
    AppointmentEditKind GetEditKind() const { return m_kind; }
    const PlannerKey& GetKey() const { return m_key; }
    bool IsReadOnly() const { return m_readOnly; }
    const CPlannerRule* GetPendingRule() const { return m_pendingRule.get(); }
    bool HasExceptions() const { return m_hasExceptions; }
    int GetShowAsIndex() const { return m_showAsIndex; }
    int GetCategoryIndex() const { return m_categoryIndex; }
    int GetImportance() const { return m_importance; }
    const COleDateTime& GetOpeningStart() const { return m_openingStart; }
    CAppointmentDialogBar1* GetBar1() const { return m_bar1; }
    CAppointmentDialogBar2* GetBar2() const { return m_bar2; }

    // The fields as Save & Close would write them now.
    AppointmentEditorFields CollectFields();

    bool LoadFrame(int resourceId, QWidget* owner) override;
    bool CreateModeless(bool noOwner) override;
    void OnOK() override;
    void OnCancel() override;
    void OnUpdateFrameTitle();
    void OnRecurrence();
    void OnAllDay();

protected:
    bool CreateStatusBar() override;
    bool CreateDialogBars() override;
    bool LoadPanelImages() override;
    void AddMainButton() override;
    void AddRibbonCategories() override;
    CString GetRegistrySection() const override;

private:
    void LoadState(const CAppointment& appointment);
    void BuildCommandMap();
    void ShowBar2(bool show);
    // The window closes without a change: the appointment has gone.
    void CloseAsGone();

    CAppointmentStorage& m_storage;
    QPointer<QWidget> m_ownerView;
    AppointmentEditKind m_kind = AppointmentEditKind::New;
    PlannerKey m_key;
    std::unique_ptr<CAppointment> m_newAppointment;
    bool m_loaded = false;
    bool m_readOnly = false;
    bool m_openRecurrenceAtStart = false;
    bool m_hasExceptions = false;
    bool m_recurringAtOpen = false;
    std::unique_ptr<CPlannerRule> m_pendingRule;
    std::unique_ptr<CPlannerRule> m_openingRule;
    COleDateTime m_openingStart;
    int m_showAsIndex = 0;
    AppointmentEditorFields m_opened;
    CAppointmentDialogBar1* m_bar1 = nullptr;
    CAppointmentDialogBar2* m_bar2 = nullptr;
    bool m_closing = false;
};
