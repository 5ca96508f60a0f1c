/*
 * Lets the user edit one task record in a window of its own and stores it on OK. OpenTaskDialog
 * hands over a record, the constructor copies it and fills the controls from the copy, and
 * accept() reads the controls back, checks them and passes the copy to SaveTask. Until accept()
 * runs, edits live in the controls alone, so Cancel has nothing to undo. After a successful save
 * the main window gets a queued refresh command and the task lists are told through
 * CTaskChangeNotice. Dates and the body change form on the way in and out: an empty date string
 * means no date, and the body is plain text with CR LF breaks in the record.
 */
#include "records/ui/TaskDialog.h"

#include "platform/ui/CommandRouting.h"
#include "core/ui/MainWindowHooks.h"
#include "records/TaskChangeNotice.h"
#include "records/ui/RecordDialogSupport.h"
#include "records/ui/TaskFormatBar.h"

#include <QtCore/QPointer>
#include <QtGui/QContextMenuEvent>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDateEdit>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTextEdit>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

namespace {

// The main window's status refresh (its progress bar comes back).
constexpr int kStatusRefreshCommand = 32957;

// Runs a command of the main window once the event loop is free, as a
// posted command would; nothing when there is no main window.
void PostMainWindowCommand(int id)
{
    QWidget* main = TheMainWindowHooks().window.data();
    if (!main)
        return;
    // Direct children only, so a router belonging to some nested widget is not picked up by
    // mistake.
    QPointer<CCommandRouter> router = main->findChild<CCommandRouter*>(QString(), Qt::FindDirectChildrenOnly);
    if (!router)
        return;
    // Queued, so the command runs after the caller has returned to the event loop. The router is
    // also the context object: if it is destroyed first, Qt drops the call.
    QMetaObject::invokeMethod(
        router,
        [router, id]() {
            if (router)
                router->Execute(id);
        },
        Qt::QueuedConnection);
}

// The buddy is what makes the letter marked with & in the label move the focus to its field.
QLabel* TaskLabel(const QString& text, QWidget* buddy, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setBuddy(buddy);
    return label;
}

// A body stored with CR LF line breaks, shown with the editor's own.
QString BodyForEditor(const CString& body)
{
    QString text = body.q();
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    return text;
}

} // namespace

CPercentCompleteBox::CPercentCompleteBox(QWidget* parent) : QAbstractSpinBox(parent)
{
    setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
}

QString CPercentCompleteBox::Text() const
{
    return lineEdit()->text();
}

// Puts any text in the box without a range check; the 0 to 100 rule is enforced by the arrows and
// by the dialog's accept().
void CPercentCompleteBox::SetText(const QString& text)
{
    lineEdit()->setText(text);
    update();
}

// Number the arrows work from. Empty text does not parse and counts as 0; the cap of 100000 keeps
// the later addition of steps far from int overflow.
int CPercentCompleteBox::CurrentValue() const
{
    bool ok = false;
    const uint value = Text().toUInt(&ok);
    return ok ? static_cast<int>(std::min<uint>(value, 100000)) : 0;
}

// Clamps after adding, so a typed 250 stepped down by one goes 249 and then 100, and an empty box
// stepped up by one shows 1.
void CPercentCompleteBox::stepBy(int steps)
{
    SetText(QString::number(std::clamp(CurrentValue() + steps, 0, 100)));
    lineEdit()->selectAll();
}

// Accepts up to nine ASCII digits, so a typed number is at most 999999999 and fits a uint. Empty
// text is acceptable too, which lets the user clear the box before typing; accept() then rejects
// it if it stays empty.
QValidator::State CPercentCompleteBox::validate(QString& input, int& /*pos*/) const
{
    for (const QChar c : input) {
        if (c < u'0' || c > u'9')
            return QValidator::Invalid;
    }
    return input.size() <= 9 ? QValidator::Acceptable : QValidator::Invalid;
}

// Above 100 just the down arrow is live, and it leads back into the range.
QAbstractSpinBox::StepEnabled CPercentCompleteBox::stepEnabled() const
{
    const int value = CurrentValue();
    StepEnabled enabled = StepNone;
    if (value < 100)
        enabled |= StepUpEnabled;
    if (value > 0)
        enabled |= StepDownEnabled;
    return enabled;
}

CTaskDialog::CTaskDialog(const TaskRecord& task, QWidget* parent) : QDialog(parent), m_task(task)
{
    setObjectName(QStringLiteral("taskDialog"));
    setWindowTitle(tr("Task"));

    m_type = AddChoiceBox(TaskField::Type, m_task.task_type, "typeBox");
    m_priority = AddChoiceBox(TaskField::Priority, m_task.priority, "priorityBox");
    m_status = AddChoiceBox(TaskField::Status, m_task.status, "statusBox");
    m_category = AddChoiceBox(TaskField::Category, m_task.category, "categoryBox");

    m_subject = new QLineEdit(m_task.subject.q(), this);
    m_subject->setObjectName(QStringLiteral("subjectEdit"));

    // Makes a date box and its "No date" check box together; the check box is returned through the
    // reference parameter, so both members are set by one call.
    auto dateEdit = [this](const char* name, const char* noDateName, QCheckBox*& noDate) {
        auto* edit = new QDateEdit(this);
        edit->setObjectName(QLatin1String(name));
        edit->setCalendarPopup(true);
        edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
        // Must be set before SetDate fills the box. Qt's default range starts in 1752, and a
        // stored date outside the range could not be shown as it is.
        edit->setDateRange(QDate(100, 1, 1), QDate(9999, 12, 31));
        noDate = new QCheckBox(tr("No date"), this);
        noDate->setObjectName(QLatin1String(noDateName));
        connect(noDate, &QCheckBox::toggled, edit, [edit](bool none) { edit->setEnabled(!none); });
        return edit;
    };
    m_startDate = dateEdit("startDateEdit", "startNoDateCheck", m_startNoDate);
    m_dueDate = dateEdit("dueDateEdit", "dueNoDateCheck", m_dueNoDate);
    SetDate(m_task.start_date, m_startDate, m_startNoDate);
    SetDate(m_task.due_date, m_dueDate, m_dueNoDate);

    m_complete = new CPercentCompleteBox(this);
    m_complete->setObjectName(QStringLiteral("completeBox"));
    // The unsigned cast means a negative stored value shows as a large number: -1 becomes
    // 4294967295, which the check in accept() then refuses.
    m_complete->SetText(QString::number(static_cast<unsigned>(m_task.percent_complete)));
    m_complete->setMinimumWidth(m_complete->fontMetrics().horizontalAdvance(QStringLiteral("0000")) + 40);

    m_formatBar = new CTaskFormatBar(this);
    m_formatBar->InitializeButtons();
    m_body = new QTextEdit(this);
    m_body->setObjectName(QStringLiteral("bodyEdit"));
    m_body->setPlainText(BodyForEditor(m_task.body));
    // A context menu event can reach the editor itself or its viewport, so eventFilter() has to
    // watch both.
    m_body->installEventFilter(this);
    m_body->viewport()->installEventFilter(this);
    m_formatBar->SetEditedDocument(m_body->document());
    m_formatBar->InitializeFontCombos(CTaskFormatBar::MissingFace::FirstEntry);
    connect(m_formatBar, &CTaskFormatBar::CommandTriggered, this,
            [this](int id) { m_formatBar->ApplyCommand(*m_body, id); });
    // Moving the cursor can change the alignment or list without changing the character format, so
    // both signals are needed to keep the bar in step.
    connect(m_body, &QTextEdit::currentCharFormatChanged, this, [this]() { m_formatBar->ShowEditorState(*m_body); });
    connect(m_body, &QTextEdit::cursorPositionChanged, this, [this]() { m_formatBar->ShowEditorState(*m_body); });

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("okButton"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("cancelButton"));
    connect(buttons, &QDialogButtonBox::accepted, this, &CTaskDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CTaskDialog::reject);

    // Two columns of label and field, as the fields pair up: type and
    // priority, the two dates, completion and status. The fields keep their
    // size on a wide window; the subject and the body take the width.
    auto* grid = new QGridLayout;
    // Column 4 holds no field of its own. The subject and the body span columns 1 to 4 and so gain
    // its width, while the paired fields do not.
    grid->setColumnStretch(4, 1);
    for (QWidget* field : std::initializer_list<QWidget*>{m_type, m_priority, m_status, m_category})
        field->setMinimumWidth(fontMetrics().horizontalAdvance(QStringLiteral("Waiting on someone else")) + 48);
    grid->addWidget(TaskLabel(tr("&Type:"), m_type, this), 0, 0);
    grid->addWidget(m_type, 0, 1);
    grid->addWidget(TaskLabel(tr("&Priority:"), m_priority, this), 0, 2);
    grid->addWidget(m_priority, 0, 3);
    grid->addWidget(TaskLabel(tr("&Subject:"), m_subject, this), 1, 0);
    grid->addWidget(m_subject, 1, 1, 1, 4);
    auto withNoDate = [this](QDateEdit* edit, QCheckBox* noDate) {
        auto* row = new QHBoxLayout;
        row->addWidget(edit, 1);
        row->addWidget(noDate);
        return row;
    };
    grid->addWidget(TaskLabel(tr("S&tart date:"), m_startDate, this), 2, 0);
    grid->addLayout(withNoDate(m_startDate, m_startNoDate), 2, 1);
    grid->addWidget(TaskLabel(tr("&Due date:"), m_dueDate, this), 2, 2);
    grid->addLayout(withNoDate(m_dueDate, m_dueNoDate), 2, 3);
    auto* completeRow = new QHBoxLayout;
    completeRow->addWidget(m_complete);
    completeRow->addWidget(new QLabel(QStringLiteral("%"), this));
    completeRow->addStretch(1);
    grid->addWidget(TaskLabel(tr("&Complete:"), m_complete, this), 3, 0);
    grid->addLayout(completeRow, 3, 1);
    grid->addWidget(TaskLabel(tr("St&atus:"), m_status, this), 3, 2);
    grid->addWidget(m_status, 3, 3);
    grid->addWidget(TaskLabel(tr("Cate&gory:"), m_category, this), 4, 0);
    grid->addWidget(m_category, 4, 1);
    auto* bodyLabel = TaskLabel(tr("&Body:"), m_body, this);
    grid->addWidget(bodyLabel, 5, 0, Qt::AlignTop);
    auto* bodyColumn = new QVBoxLayout;
    bodyColumn->setSpacing(2);
    bodyColumn->addWidget(m_formatBar);
    bodyColumn->addWidget(m_body, 1);
    grid->addLayout(bodyColumn, 5, 1, 1, 4);
    grid->setRowStretch(5, 1);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid, 1);
    layout->addWidget(buttons);
    m_subject->setFocus();
}

// Fills a combo box whose item data is the stored number and whose text is the label, so accept()
// can read the number back whatever the order of the entries.
QComboBox* CTaskDialog::AddChoiceBox(TaskField field, int value, const char* objectName)
{
    auto* box = new QComboBox(this);
    box->setObjectName(QLatin1String(objectName));
    for (const TaskChoice& choice : GetTaskChoices(field))
        box->addItem(QString::fromWCharArray(choice.text), choice.value);
    int index = box->findData(value);
    // A value the list does not offer shows as the task lists show it and
    // is saved back as it is, unless the user picks another entry.
    if (index < 0) {
        // In a list of five choices, a stored 9 is not found, is added at index 5 and becomes the
        // current entry.
        box->addItem(GetTaskFieldText(field, value).q(), value);
        index = box->count() - 1;
        box->setItemData(index, tr("Stored value %1").arg(value), Qt::ToolTipRole);
    }
    box->setCurrentIndex(index);
    return box;
}

// Text that ParseTaskDate does not accept counts as no date. The disabled box then holds today, a
// sensible start if the user clears the check.
void CTaskDialog::SetDate(const CString& text, QDateEdit* edit, QCheckBox* noDate)
{
    QDate date;
    const bool dated = ParseTaskDate(text, date);
    edit->setDate(dated ? date : QDate::currentDate());
    noDate->setChecked(!dated);
    // Set directly because toggled fires only on a change: a new check box is already unchecked,
    // so setChecked(false) would signal nothing.
    edit->setEnabled(dated);
}

CString CTaskDialog::ReadDate(const QDateEdit* edit, const QCheckBox* noDate) const
{
    if (noDate->isChecked())
        return CString(L"");
    return FormatTaskDate(edit->date());
}

bool CTaskDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::ContextMenu && (watched == m_body || watched == m_body->viewport())) {
        auto* menuEvent = static_cast<QContextMenuEvent*>(event);
        ShowRichEditContextMenu(*m_body, menuEvent->globalPos(), menuEvent->reason() == QContextMenuEvent::Keyboard);
        // Handled here, so the editor's built-in menu does not open as well.
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

// Checks the subject, then the percentage, then tries the save; the first failure shows its
// message and returns with the window and its controls as they were. Subject and body go into
// m_task before the checks, so GetTask() can already show them after a refused OK.
void CTaskDialog::accept()
{
    CString subject(m_subject->text());
    subject.Trim();
    m_task.subject = subject;
    QString body = m_body->toPlainText();
    // Reverses BodyForEditor: "a\r\nb" was shown as "a\nb" and is stored as "a\r\nb" again.
    body.replace(u'\n', QLatin1String("\r\n"));
    m_task.body = CString(body);
    if (subject.IsEmpty()) {
        ShowRecordMessage(this, CString(L"Subject is required."));
        m_subject->setFocus();
        return;
    }
    bool number = false;
    const uint percent = m_complete->Text().toUInt(&number);
    // The cap lets the number fit an int. It does not hide a bad entry, since the test below uses
    // the uncapped value.
    if (number)
        m_task.percent_complete = static_cast<int>(std::min<uint>(percent, 1000000000u));
    if (!number || percent > 100) {
        ShowRecordMessage(this, CString(L"Percent complete must be between 0 and 100."));
        m_complete->setFocus();
        return;
    }
    // The fallback serves a box with no current entry; otherwise the item data is the value,
    // including one AddChoiceBox added itself.
    auto read = [](const QComboBox* box, int fallback) {
        return box->currentIndex() < 0 ? fallback : box->currentData().toInt();
    };
    m_task.task_type = read(m_type, 1);
    m_task.priority = read(m_priority, 1);
    m_task.status = read(m_status, 0);
    m_task.category = read(m_category, 0);
    m_task.start_date = ReadDate(m_startDate, m_startNoDate);
    m_task.due_date = ReadDate(m_dueDate, m_dueNoDate);

    CString error;
    // On failure neither notice below goes out, and the user can correct the input and press OK
    // again.
    if (!SaveTask(m_task, error)) {
        ShowRecordMessage(this, error);
        return;
    }
    PostMainWindowCommand(kStatusRefreshCommand);
    CTaskChangeNotice::Instance().NotifyTasksChanged();
    QDialog::accept();
}

// Shows the window without waiting for it, so the return value says nothing about a save; callers
// learn of that through the task change notice. The dialog gets no Qt parent, and the caller's
// widget goes to MakeTopLevelRecordWindow instead.
bool OpenTaskDialog(const TaskRecord& task, QWidget* parent)
{
    auto* dialog = new CTaskDialog(task, nullptr);
    MakeTopLevelRecordWindow(*dialog, parent, 850, 520);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    return true;
}
