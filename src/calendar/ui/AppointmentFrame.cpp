/*
 * Runs the window that edits a new appointment, a single one, one occurrence or a whole series. A
 * constructor reads the appointment into m_opened and a few members, the header bars and body show
 * those values, and ribbon commands change members or the pending recurrence rule. The storage is
 * changed only at the end: OnOK gathers the fields and calls SaveAppointmentEdit, while OnCancel
 * deletes if that was requested. Both raise m_closing before touching the storage, so a second
 * close cannot repeat the work. OpenNew and OpenExisting are the entry points that check loading
 * before creating the window.
 */
#include "calendar/ui/AppointmentFrame.h"

#include "calendar/Appointment.h"
#include "calendar/ui/RecurrenceDlg.h"
#include "core/ui/EditCommandIds.h"
#include "core/ui/RibbonBarEx.h"
#include "core/ui/RibbonImages.h"
#include "platform/Prompter.h"
#include "platform/planner/AppointmentStorage.h"

#include <QtCore/QTimer>
#include <QtGui/QPainter>
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLineEdit>

namespace {

constexpr int kAppointmentFrameResource = 131;

// Save and Save As stay grey in this window; their tip says why.
constexpr const char* kAppointmentSaveNotHere =
    "Not used here: choose Save & Close to keep your changes to this appointment.";

struct ShowAsItem
{
    int id;
    const char* label;
    unsigned color; // 0xRRGGBB of the picture
};

// Row order decides only the order of the menu. The state itself is kept as the command id minus
// ID_SHOW_AS_FREE, so moving a row does not change what an appointment stores.
const ShowAsItem kShowAsItems[] = {
    {ID_SHOW_AS_FREE, "Free", 0xFFFFFF},
    {ID_SHOW_AS_TENTATIVE, "Tentative", 0x8080FF},
    {ID_SHOW_AS_BUSY, "Busy", 0x0000FF},
    {ID_SHOW_AS_OUT_OF_OFFICE, "Out of Office", 0x800080},
};

// A free/busy picture: the state's colour in a framed bar, as the planner
// draws it beside an appointment.
QIcon ShowAsIcon(unsigned rgb)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setPen(QColor(0x40, 0x40, 0x40));
    painter.setBrush(QColor(QRgb(rgb)));
    // With the one-pixel pen the frame reaches from column 2 to 13 and from row 1 to 14, leaving a
    // transparent margin in the 16 by 16 picture.
    painter.drawRect(2, 1, 11, 13);
    return QIcon(pixmap);
}

QIcon AppointmentIcon(const char* glyph, unsigned rgb)
{
    return DrawnIcon(QString::fromUtf8(glyph), QColor(QRgb(rgb)));
}

} // namespace

CAppointmentFrame::CAppointmentFrame(CAppointmentStorage& storage, std::unique_ptr<CAppointment> appointment,
                                     bool openRecurrenceAtStart, bool readOnly, QWidget* ownerView)
    : CEditFrameDialog(kAppointmentFrameResource, false, true, ownerView),
      m_storage(storage),
      m_ownerView(ownerView),
      m_kind(AppointmentEditKind::New),
      m_newAppointment(std::move(appointment)),
      m_readOnly(readOnly),
      m_openRecurrenceAtStart(openRecurrenceAtStart)
{
    BuildCommandMap();
    // A null appointment leaves the frame not loaded, and OpenNew then deletes it without creating
    // a window.
    if (m_newAppointment) {
        LoadState(*m_newAppointment);
        m_loaded = true;
    }
}

CAppointmentFrame::CAppointmentFrame(CAppointmentStorage& storage, const PlannerKey& key, bool openRecurrenceAtStart,
                                     bool readOnly, QWidget* ownerView)
    : CEditFrameDialog(kAppointmentFrameResource, false, false, ownerView),
      m_storage(storage),
      m_ownerView(ownerView),
      m_key(key),
      m_readOnly(readOnly),
      m_openRecurrenceAtStart(openRecurrenceAtStart)
{
    BuildCommandMap();
    const CPlannerAppointment* master = storage.FindMaster(key);
    // The occurrence test comes first because an occurrence's master is recurring too and would
    // otherwise be taken for the series. A missing master falls through to Single, but the check
    // below then stops the loading.
    m_kind = key.IsOccurrence()                       ? AppointmentEditKind::Occurrence
             : master && master->IsRecurrenceMaster() ? AppointmentEditKind::Series
                                                      : AppointmentEditKind::Single;
    // The appointment to edit and its master are both needed: the first supplies the field values,
    // the second the rule and its exceptions. If either is gone from the storage, the frame stays
    // not loaded.
    const std::unique_ptr<CAppointment> appointment = FindEditedAppointment(storage, m_kind, key);
    if (!appointment || !master)
        return;
    LoadState(*appointment);
    if (const CPlannerRule* rule = master->GetRecurrenceRule(); rule && m_kind != AppointmentEditKind::Single) {
        // Two separate copies: the recurrence dialog may replace or drop m_pendingRule, while
        // m_openingRule stays as it was at opening. The save receives both. Cloning also keeps the
        // edit apart from the stored rule until then.
        m_pendingRule = rule->Clone();
        m_openingRule = rule->Clone();
        m_hasExceptions = !master->GetRecurrence()->GetExceptions().empty();
        m_recurringAtOpen = true;
    }
    m_loaded = true;
}

CAppointmentFrame::~CAppointmentFrame() = default;

void CAppointmentFrame::LoadState(const CAppointment& appointment)
{
    setObjectName(QStringLiteral("AppointmentFrame"));
    m_opened = ReadAppointmentEditorFields(appointment);
    // These four values have no control in the header bars. The ribbon commands change the
    // members, and CollectFields puts them over the copies in m_opened.
    m_importance = m_opened.importance;
    m_isPrivate = m_opened.isPrivate;
    m_categoryIndex = m_opened.categoryIndex;
    m_showAsIndex = m_opened.showAsIndex;
    m_openingStart = appointment.GetStart();
}

CAppointmentFrame* CAppointmentFrame::OpenNew(CAppointmentStorage& storage, std::unique_ptr<CAppointment> appointment,
                                              bool openRecurrenceAtStart, bool readOnly, QWidget* ownerView)
{
    auto* frame = new CAppointmentFrame(storage, std::move(appointment), openRecurrenceAtStart, readOnly, ownerView);
    // On failure the frame is deleted here together with the new appointment it owns, so the
    // caller has nothing to clean up and must only handle the null result.
    if (!frame->IsLoaded() || !frame->CreateModeless(true)) {
        delete frame;
        return nullptr;
    }
    return frame;
}

CAppointmentFrame* CAppointmentFrame::OpenExisting(CAppointmentStorage& storage, const PlannerKey& key,
                                                   bool openRecurrenceAtStart, bool readOnly, QWidget* ownerView)
{
    auto* frame = new CAppointmentFrame(storage, key, openRecurrenceAtStart, readOnly, ownerView);
    if (!frame->IsLoaded() || !frame->CreateModeless(true)) {
        delete frame;
        return nullptr;
    }
    return frame;
}

CString CAppointmentFrame::GetRegistrySection() const
{
    return L"AppointmentFrm";
}

// Parts -------------------------------------------------------------------------

bool CAppointmentFrame::CreateStatusBar()
{
    // The window has no status bar.
    return true;
}

bool CAppointmentFrame::CreateDialogBars()
{
    m_bar1 = new CAppointmentDialogBar1(this);
    // The bar's members carry the values both ways: they are filled before Create, and
    // CollectFields reads them back after a DoDataExchange(true).
    m_bar1->m_summary = m_opened.summary;
    m_bar1->m_location = m_opened.location;
    m_bar1->m_meeting = m_opened.meeting;
    m_bar1->m_phoneCall = m_opened.phoneCall;
    if (!m_bar1->Create(this, ID_APPOINTMENT_BAR1))
        return false;
    // Keeps the window title in step with the summary while the user types.
    connect(m_bar1, &CAppointmentDialogBar1::SummaryEdited, this, &CAppointmentFrame::OnUpdateFrameTitle);

    m_bar2 = new CAppointmentDialogBar2(this);
    m_bar2->m_allDay = m_opened.allDay;
    m_bar2->m_start = m_opened.start;
    m_bar2->m_finish = m_opened.finish;
    m_bar2->m_reminderMinutes = m_opened.reminderMinutes;
    m_bar2->m_emailReminder = m_opened.emailReminder;
    if (!m_bar2->Create(this, ID_APPOINTMENT_BAR2))
        return false;
    // The second bar stands below the first, each as wide as the window.
    splitDockWidget(m_bar1, m_bar2, Qt::Vertical);
    return true;
}

bool CAppointmentFrame::LoadFrame(int resourceId, QWidget* owner)
{
    // Has to succeed first, since the steps below use m_bar1 without a check.
    if (!CEditFrameDialog::LoadFrame(resourceId, owner))
        return false;
    // The bars keep no docking state of their own: a stored layout must not
    // show the times of a series or hide the summary.
    m_bar1->show();
    // Opening an occurrence sets m_recurringAtOpen as well, but an occurrence has times of its own
    // to edit. The test of the kind keeps the bar visible for it.
    ShowBar2(!(m_recurringAtOpen && m_kind == AppointmentEditKind::Series));
    SetBodyText(m_opened.memo);
    // Brings the time fields and the title in line with the loaded all-day state, as no click has
    // done so yet.
    OnAllDay();
    if (m_ownerView) {
        // The owner holds the storage; without it there is nothing to save to.
        connect(m_ownerView, &QObject::destroyed, this, [this]() {
            // The base class's OnCancel is called directly because this class's own one could
            // still carry out a requested deletion on the storage that is going away. Raising
            // m_closing first turns a late OnOK or OnRecurrence into a no-op.
            m_closing = true;
            m_newAppointment.reset();
            CEditFrameDialog::OnCancel();
        });
    }
    if (m_openRecurrenceAtStart) {
        QPointer<CAppointmentFrame> self(this);
        // A zero timer waits for the event loop, so the modal recurrence dialog does not open in
        // the middle of building the frame. The command goes through the router, the same way as a
        // ribbon click.
        QTimer::singleShot(0, this, [self]() {
            if (self)
                self->GetCommandRouter()->Execute(ID_APPOINTMENT_RECURRENCE);
        });
    }
    return true;
}

bool CAppointmentFrame::CreateModeless(bool noOwner)
{
    (void)noOwner;
    // An unowned window of its own, like a message window.
    if (!CEditFrameDialog::CreateModeless(true))
        return false;
    // Qt sets WA_Moved once a window has been given a position, and such a position is kept.
    // Otherwise the window is centred on the owner's screen, or on the primary one when the owner
    // is absent or hidden. An available area of 1920 by 1040 gives a window of 880 by 660; one of
    // 800 by 600 is filled completely.
    if (!testAttribute(Qt::WA_Moved)) {
        QWidget* ownerWindow = m_ownerView ? m_ownerView->window() : nullptr;
        QScreen* screen =
            ownerWindow && ownerWindow->isVisible() ? ownerWindow->screen() : QGuiApplication::primaryScreen();
        if (screen) {
            const QRect available = screen->availableGeometry();
            const QSize size(std::min(880, available.width()), std::min(660, available.height()));
            QRect geometry(QPoint(0, 0), size);
            geometry.moveCenter(available.center());
            setGeometry(geometry);
        }
    }
    show();
    raise();
    activateWindow();
    return true;
}

void CAppointmentFrame::ShowBar2(bool show)
{
    if (m_bar2)
        m_bar2->setVisible(show);
}

bool CAppointmentFrame::LoadPanelImages()
{
    // The "Format Text" panels first (clipboard, font, editing), then this
    // window's "Actions" and "Options".
    m_PanelImages << ThemeIcon("edit-paste", QStringLiteral("\u2398"), QColor(0x5D, 0x6D, 0x7E))
                  << DrawnIcon(QStringLiteral("A"), QColor(0x2B, 0x57, 0x9A))
                  << ThemeIcon("edit-find", QStringLiteral("\u2315"), QColor(0x2E, 0x86, 0xC1))
                  << AppointmentIcon("\u2193", 0x2B579A) << AppointmentIcon("\u21BB", 0x16A085);
    return true;
}

void CAppointmentFrame::AddMainButton()
{
    CEditFrameDialog::AddMainButton();
    RibbonApplicationMenu& menu = m_wndRibbonBar->ApplicationMenu();
    // Emptied after the base class has set up the menu, so none of its entries stay beside the
    // ones for this window. The bottom items are treated the same way below.
    menu.items.clear();
    auto save = MakeRibbonButton(ID_FILE_SAVE, QStringLiteral("&Save"), AppointmentIcon("\u2193", 0x2B579A));
    save->description = QLatin1String(kAppointmentSaveNotHere);
    menu.items.push_back(std::move(save));
    auto saveAs = MakeRibbonButton(ID_FILE_SAVE_AS, QStringLiteral("Save &As..."), AppointmentIcon("\u2193", 0x5D6D7E));
    saveAs->description = QLatin1String(kAppointmentSaveNotHere);
    menu.items.push_back(std::move(saveAs));
    menu.items.push_back(
        MakeRibbonButton(ID_APPOINTMENT_DELETE, QStringLiteral("&Delete"), AppointmentIcon("\u2716", 0xC0392B)));
    menu.items.push_back(MakeRibbonSeparator());
    const QIcon printIcon = AppointmentIcon("\u25A4", 0x5D6D7E);
    // The button itself carries ID_FILE_PRINT, as does the "Print" entry in its list, so both lead
    // to the same command.
    auto print = MakeRibbonSplitButton(ID_FILE_PRINT, QStringLiteral("&Print"), printIcon, {});
    print->AddItem(MakeRibbonLabel(QStringLiteral("Preview and print the document")));
    print->AddItem(MakeRibbonButton(ID_FILE_PRINT, QStringLiteral("&Print"), printIcon));
    print->AddItem(
        MakeRibbonButton(ID_FILE_PRINT_DIRECT, QStringLiteral("&Quick Print"), AppointmentIcon("\u25A4", 0x2B579A)));
    print->AddItem(
        MakeRibbonButton(ID_FILE_PRINT_PREVIEW, QStringLiteral("Print Pre&view"), AppointmentIcon("\u2315", 0x2B579A)));
    menu.items.push_back(std::move(print));
    menu.items.push_back(MakeRibbonSeparator());
    menu.items.push_back(
        MakeRibbonButton(ID_FILE_CLOSE, QStringLiteral("&Close"), AppointmentIcon("\u2716", 0x7F8C8D)));
    menu.rightGroupLabel = QStringLiteral("Actions");
    menu.rightGroupWidth = 300;
    menu.bottomItems.clear();
    menu.bottomItems.push_back(MakeRibbonButton(ID_APP_OPTIONS, QStringLiteral("Opt&ions")));
}

void CAppointmentFrame::AddRibbonCategories()
{
    CRibbonBar& ribbon = *m_wndRibbonBar;
    // The indexes 3 and 4 used below are the last two pictures LoadPanelImages adds. Inserting a
    // picture before them would shift both; an index past the end merely gives an empty icon.
    auto panelImage = [this](int index) { return index < m_PanelImages.size() ? m_PanelImages[index] : QIcon(); };
    RibbonCategory* category = ribbon.AddCategory(QStringLiteral("Appointment"), QStringLiteral("h"));

    RibbonPanel* actions = category->AddPanel(QStringLiteral("Actions"), panelImage(3));
    const QIcon saveIcon = ThemeIcon("document-save", QStringLiteral("\u2193"), QColor(0x2B, 0x57, 0x9A));
    actions->Add(MakeRibbonButton(ID_APPOINTMENT_SAVE_CLOSE, QStringLiteral("Save && Close"), saveIcon, saveIcon))
        ->keyTip = QStringLiteral("av");
    actions->AddSeparator();
    const QIcon deleteIcon = ThemeIcon("edit-delete", QStringLiteral("\u2716"), QColor(0xC0, 0x39, 0x2B));
    RibbonElement* remove =
        actions->Add(MakeRibbonButton(ID_APPOINTMENT_DELETE, QStringLiteral("Delete"), deleteIcon, deleteIcon));
    remove->keyTip = QStringLiteral("d");
    remove->description = QStringLiteral(
        "Delete this appointment from the calendar. Not available for a new appointment or a read-only calendar.");

    RibbonPanel* options = category->AddPanel(QStringLiteral("Options"), panelImage(4));
    const QIcon recurrenceIcon = AppointmentIcon("\u21BB", 0x16A085);
    options
        ->Add(MakeRibbonButton(ID_APPOINTMENT_RECURRENCE, QStringLiteral("Recurrence"), recurrenceIcon, recurrenceIcon))
        ->keyTip = QStringLiteral("e");
    const QIcon showAsIcon = AppointmentIcon("\u25A3", 0x2B579A);
    RibbonElement* showAs = options->Add(MakeRibbonMenuButton(QStringLiteral("Show As"), showAsIcon, showAsIcon));
    showAs->keyTip = QStringLiteral("b");
    // Each entry only sends its id; the range handlers in BuildCommandMap turn it into an index
    // and mark the current choice.
    for (const ShowAsItem& item : kShowAsItems)
        showAs->AddItem(MakeRibbonButton(item.id, QString::fromLatin1(item.label), ShowAsIcon(item.color)));
    const QIcon categorizeIcon = AppointmentIcon("\u25A0", 0x27AE60);
    RibbonElement* categorize =
        options->Add(MakeRibbonMenuButton(QStringLiteral("Categorize"), categorizeIcon, categorizeIcon));
    AddCategoryMenuItems(categorize);
    categorize->keyTip = QStringLiteral("t");
    options->Add(MakeRibbonButton(ID_APPOINTMENT_PRIVATE, QStringLiteral("Private"), AppointmentIcon("P", 0x5D6D7E)))
        ->keyTip = QStringLiteral("v");
    options
        ->Add(MakeRibbonButton(ID_APPOINTMENT_HIGH_IMPORTANCE, QStringLiteral("High Importance"),
                               DrawnIcon(QStringLiteral("!"), Qt::red)))
        ->keyTip = QStringLiteral("h");
    options
        ->Add(MakeRibbonButton(ID_APPOINTMENT_LOW_IMPORTANCE, QStringLiteral("Low Importance"),
                               DrawnIcon(QStringLiteral("\u2193"), Qt::blue)))
        ->keyTip = QStringLiteral("l");

    // "Format Text" ends the ribbon.
    CEditFrameDialog::AddRibbonCategories();
}

// Commands ----------------------------------------------------------------------

void CAppointmentFrame::BuildCommandMap()
{
    // The constructors call this before any bar exists. That works because the handlers only
    // capture this and look at the members when a command runs.
    m_commands.On(ID_APPOINTMENT_SAVE_CLOSE, [this]() { OnSaveAndClose(); });
    m_commands.On(ID_APPOINTMENT_DELETE, [this]() { OnDeleteItem(); });
    // The inherited rule decides first, and a read-only calendar can then only take the command
    // away, never enable it.
    m_commands.OnUpdate(ID_APPOINTMENT_DELETE, [this](CCmdUI& ui) {
        OnUpdateDeleteItem(ui);
        if (m_readOnly)
            ui.Enable(false);
    });
    m_commands.On(ID_APPOINTMENT_RECURRENCE, [this]() { OnRecurrence(); });
    // The first id gives index 0, the next one 1, and so on. The update handler below does the
    // same subtraction to find the selected entry, so the ids must remain one unbroken run in the
    // order of the stored index.
    m_commands.OnRange(ID_SHOW_AS_FREE, ID_SHOW_AS_OUT_OF_OFFICE,
                       [this](int id) { m_showAsIndex = id - ID_SHOW_AS_FREE; });
    m_commands.OnUpdateRange(ID_SHOW_AS_FREE, ID_SHOW_AS_OUT_OF_OFFICE,
                             [this](CCmdUI& ui) { ui.SetRadio(ui.m_nID - ID_SHOW_AS_FREE == m_showAsIndex); });
    m_commands.On(ID_APPOINTMENT_PRIVATE, [this]() { OnTogglePrivate(); });
    m_commands.OnUpdate(ID_APPOINTMENT_PRIVATE, [this](CCmdUI& ui) { OnUpdatePrivate(ui); });
    m_commands.On(ID_APPOINTMENT_HIGH_IMPORTANCE, [this]() { OnToggleHighImportance(); });
    m_commands.OnUpdate(ID_APPOINTMENT_HIGH_IMPORTANCE, [this](CCmdUI& ui) { OnUpdateHighImportance(ui); });
    m_commands.On(ID_APPOINTMENT_LOW_IMPORTANCE, [this]() { OnToggleLowImportance(); });
    m_commands.OnUpdate(ID_APPOINTMENT_LOW_IMPORTANCE, [this](CCmdUI& ui) { OnUpdateLowImportance(ui); });
    m_commands.On(ID_APPOINTMENT_ALL_DAY, [this]() { OnAllDay(); });
    // The header bars' check boxes stay enabled at all times.
    for (int id : {ID_APPOINTMENT_ALL_DAY, IDC_APPOINTMENT_MEETING, IDC_APPOINTMENT_PHONE_CALL})
        m_commands.OnUpdate(id, [](CCmdUI&) {});
}

void CAppointmentFrame::OnAllDay()
{
    // Does nothing until the second bar has its check box, so callers need not test for it.
    if (!m_bar2 || !m_bar2->AllDayCheck())
        return;
    // The check box is the source and the member follows it. Hiding the time fields does not alter
    // the start or finish held by the bar.
    m_bar2->m_allDay = m_bar2->AllDayCheck()->isChecked();
    m_bar2->ShowTimeFields(!m_bar2->m_allDay);
    OnUpdateFrameTitle();
}

void CAppointmentFrame::OnUpdateFrameTitle()
{
    // Live controls win over the opened values, which serve only while a bar or its control does
    // not exist. A checked all-day box with an empty summary gives "Event - Untitled".
    const bool allDay = m_bar2 && m_bar2->AllDayCheck() ? m_bar2->AllDayCheck()->isChecked() : m_opened.allDay;
    CString summary = m_bar1 && m_bar1->SummaryEdit() ? CString(m_bar1->SummaryEdit()->text()) : m_opened.summary;
    if (summary.IsEmpty())
        summary = L"Untitled";
    setWindowTitle((allDay ? QStringLiteral("Event") : QStringLiteral("Appointment")) + QStringLiteral(" - ")
                   + summary.q());
}

AppointmentEditorFields CAppointmentFrame::CollectFields()
{
    // Starting from the opened values lets anything that has no control here pass through the save
    // unchanged.
    AppointmentEditorFields fields = m_opened;
    if (m_bar1) {
        // Passing true moves the data from the controls into the bar's members; without it the
        // lines below would read the values from opening.
        m_bar1->DoDataExchange(true);
        fields.summary = m_bar1->m_summary;
        fields.location = m_bar1->m_location;
        fields.meeting = m_bar1->m_meeting;
        fields.phoneCall = m_bar1->m_phoneCall;
    }
    if (m_bar2) {
        m_bar2->DoDataExchange(true);
        fields.allDay = m_bar2->m_allDay;
        fields.start = m_bar2->m_start;
        fields.finish = m_bar2->m_finish;
        fields.reminderMinutes = m_bar2->m_reminderMinutes;
        fields.emailReminder = m_bar2->m_emailReminder;
    }
    fields.importance = m_importance;
    fields.isPrivate = m_isPrivate;
    fields.categoryIndex = m_categoryIndex;
    fields.showAsIndex = m_showAsIndex;
    GetBodyText(fields.memo);
    return fields;
}

void CAppointmentFrame::CloseAsGone()
{
    // Both callers have raised m_closing by now. The message box runs its own event loop, and a
    // close arriving during it must not start another save or deletion.
    AppMessageBox(kAppointmentNoLongerInCalendarText, PromptIcon::Warning);
    // The request is void once the appointment is gone, and the base class's OnCancel is called
    // directly so that no deletion is tried again.
    m_deleteRequested = 0;
    CEditFrameDialog::OnCancel();
}

void CAppointmentFrame::OnOK()
{
    if (m_closing)
        return;
    const AppointmentEditorFields fields = CollectFields();
    // A series takes its times from its rule; everything else from the fields.
    const bool timesFromFields = m_kind != AppointmentEditKind::Series || !m_pendingRule;
    // Equal times are accepted: 10:00 to 10:00 passes, 10:00 to 9:00 does not. The refusal returns
    // before m_closing is raised, so the window stays usable and the user can correct the times.
    if (timesFromFields && fields.start.IsValid() && fields.finish.IsValid() && fields.start > fields.finish) {
        AppMessageBox(kAppointmentEndBeforeStartText);
        return;
    }
    m_closing = true;
    // Ownership of a new appointment passes to the call and the member is empty afterwards. For
    // the other kinds it is null already, and m_key names what to change.
    const AppointmentEditOutcome outcome = SaveAppointmentEdit(m_storage, m_kind, m_key, std::move(m_newAppointment),
                                                               fields, m_pendingRule.get(), m_openingRule.get());
    if (outcome == AppointmentEditOutcome::Gone) {
        CloseAsGone();
        return;
    }
    // A refused change leaves the calendar as it was; the window closes
    // either way, as it would after a save.
    CEditFrameDialog::OnOK();
}

void CAppointmentFrame::OnCancel()
{
    // A deletion touches the storage only for an appointment that is already there. For a new one
    // the request amounts to closing without saving, and m_closing keeps a repeated cancel from
    // deleting twice.
    if (m_deleteRequested && m_kind != AppointmentEditKind::New && !m_closing) {
        m_closing = true;
        if (DeleteAppointmentEdit(m_storage, m_kind, m_key) == AppointmentEditOutcome::Gone) {
            CloseAsGone();
            return;
        }
    }
    m_closing = true;
    // A new appointment never reached the calendar.
    m_newAppointment.reset();
    CEditFrameDialog::OnCancel();
}

void CAppointmentFrame::OnRecurrence()
{
    if (m_closing)
        return;
    // Remembered now because m_pendingRule may be replaced below, where the bar is hidden or shown
    // according to whether a rule existed before the dialog.
    const bool hadRule = m_pendingRule != nullptr;
    std::unique_ptr<CPlannerRule> created;
    const CPlannerRule* rule = m_pendingRule.get();
    if (!rule) {
        // A daily rule at the times the window shows now.
        COleDateTime start = m_bar2 ? m_bar2->FieldStart() : m_opened.start;
        COleDateTime finish = m_bar2 ? m_bar2->FieldFinish() : m_opened.finish;
        // Both times fall back together even if only one is invalid. Mixing a field with an opened
        // value could give a wrong or negative duration.
        if (!start.IsValid() || !finish.IsValid()) {
            start = m_opened.start;
            finish = m_opened.finish;
        }
        created = CPlannerRule::Create(CPlannerRule::kDaily);
        created->m_startDate = start.GetDatePart();
        // The rule keeps the date and the time of day apart, so what remains after taking off the
        // date is the time alone: 14:30 becomes a span of 14.5 hours.
        created->m_timeStart = start - start.GetDatePart();
        // The finish is the start time plus the duration, not the finish's own time of day. From
        // 23:00 to 01:00 the next day this gives 23 + 2 = 25 hours, which stays after the start,
        // whereas 1 hour would lie before it.
        created->m_timeFinish = COleDateTimeSpan(created->m_timeStart.m_span + (finish - start).m_span);
        rule = created.get();
    }
    QPointer<CAppointmentFrame> self(this);
    CRecurrenceDlg dialog(*rule, hadRule, m_hasExceptions, this);
    const int answer = dialog.exec();
    // The dialog runs its own event loop, in which this window may be closed. The self test must
    // come first, because m_closing is a member and cannot be read once the window is destroyed.
    if (!self || m_closing || answer != QDialog::Accepted)
        return;
    // The user has accepted that the exceptions go.
    m_hasExceptions = false;
    if (const CPlannerRule* result = dialog.GetRule()) {
        // With a rule the times come from the recurrence, so the time bar goes when a rule is
        // added or when an occurrence gets one from the dialog. For a series that kept its rule
        // the bar is hidden already.
        if (!hadRule || m_kind == AppointmentEditKind::Occurrence)
            ShowBar2(false);
        m_pendingRule = result->Clone();
    } else if (hadRule) {
        m_pendingRule.reset();
        ShowBar2(true);
        // The bar is visible again, so its time fields have to match the all-day box once more.
        OnAllDay();
    }
}
