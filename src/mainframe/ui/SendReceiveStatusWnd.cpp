/*
 * Shows a mail run as a table of progress rows, an overall bar and a list of errors.
 * StartStatusDialog empties what the last run left and adds the rows, UpdateStatusRow looks a row
 * up by kind and account id and recomputes the overall bar from the stored percentages, and
 * FinishStatusDialog ends the run. A report that comes before its row exists changes no row. The
 * finished flag decides whether closing the window also asks for a cancel, and the same window
 * object serves one run after another.
 */
#include "mainframe/ui/SendReceiveStatusWnd.h"

#include "mainframe/SendReceiveJob.h"
#include "mainframe/ui/DetailsMessageDialog.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

namespace {

// Each column is a heading with a width in pixels. The width given for stretchColumn has no
// lasting effect, because that section takes whatever space the others leave.
QTableWidget* MakeList(QWidget* parent, const char* name, const std::vector<std::pair<QString, int>>& columns,
                       int stretchColumn)
{
    auto* list = new QTableWidget(0, static_cast<int>(columns.size()), parent);
    list->setObjectName(QLatin1String(name));
    QStringList labels;
    for (const auto& column : columns)
        labels << column.first;
    list->setHorizontalHeaderLabels(labels);
    for (int i = 0; i < static_cast<int>(columns.size()); ++i)
        list->setColumnWidth(i, columns[static_cast<std::size_t>(i)].second);
    // One column gives way, so the columns fit the window without a
    // horizontal scroll bar.
    list->horizontalHeader()->setSectionResizeMode(stretchColumn, QHeaderView::Stretch);
    list->horizontalHeader()->setStretchLastSection(false);
    list->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    list->verticalHeader()->hide();
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setShowGrid(true);
    list->setWordWrap(false);
    list->setTextElideMode(Qt::ElideRight);
    return list;
}

// Items hold mail and server text as plain text; the full text is the tip.
QTableWidgetItem* TextItem(const QString& text)
{
    auto* item = new QTableWidgetItem(text);
    // The qt tag makes the tip rich text, so long text wraps, and escaping keeps any markup inside
    // the text visible as characters.
    item->setToolTip(QStringLiteral("<qt>%1</qt>").arg(text.toHtmlEscaped()));
    return item;
}

// A range of 0 to 0 makes QProgressBar show its busy animation instead of a share; the range of 0
// to 100 brings percentages back.
void SetMarquee(QProgressBar* bar, bool marquee)
{
    if (marquee)
        bar->setRange(0, 0);
    else
        bar->setRange(0, 100);
}

} // namespace

CSendReceiveStatusWnd::CSendReceiveStatusWnd(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("SendReceiveStatusWnd"));
    setWindowTitle(QStringLiteral("Send/Receive"));
    setModal(false);
    setSizeGripEnabled(true);

    m_label = new QLabel(QStringLiteral("Working on your mail. Please wait..."), this);
    m_label->setObjectName(QStringLiteral("SendReceiveLabel"));
    m_label->setTextFormat(Qt::PlainText);
    m_overall = new QProgressBar(this);
    m_overall->setObjectName(QStringLiteral("SendReceiveOverallProgress"));
    m_overall->setTextVisible(false);
    m_overall->setFixedHeight(18);
    SetMarquee(m_overall, true);

    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("SendReceiveTabs"));
    m_progressList = MakeList(m_tabs, "SendReceiveProgressList",
                              {{QStringLiteral("Operation"), 78},
                               {QStringLiteral("Account"), 220},
                               {QStringLiteral("Progress"), 130},
                               {QStringLiteral("Status"), 170}},
                              1);
    m_errorList = MakeList(
        m_tabs, "SendReceiveErrorList",
        {{QStringLiteral("Operation"), 78}, {QStringLiteral("Account"), 220}, {QStringLiteral("Error"), 280}}, 2);
    m_tabs->addTab(m_progressList, QStringLiteral("Progress"));
    m_tabs->addTab(m_errorList, QStringLiteral("Errors"));
    connect(m_errorList, &QTableWidget::cellDoubleClicked, this, [this](int row, int) { ShowErrorDetails(row); });

    m_button = new QPushButton(QStringLiteral("Close"), this);
    m_button->setObjectName(QStringLiteral("SendReceiveCloseButton"));
    m_button->setFixedSize(84, 28);
    // Before the first StartStatusDialog there is no run to cancel, so the button stays off until
    // then.
    m_button->setEnabled(false);
    // One connection serves both captions: accept leads to done(), where the finished flag and not
    // the caption decides whether a cancel is requested.
    connect(m_button, &QPushButton::clicked, this, &QDialog::accept);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(6);
    layout->addWidget(m_label);
    layout->addWidget(m_overall);
    layout->addWidget(m_tabs, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_button);
    layout->addLayout(buttons);
    resize(620, 360);
}

// The colon keeps pairs apart that would otherwise run together: kind 1 with account 23 gives
// "1:23", kind 12 with account 3 gives "12:3".
QString CSendReceiveStatusWnd::RowKey(int kind, int accountId)
{
    return QStringLiteral("%1:%2").arg(kind).arg(accountId);
}

void CSendReceiveStatusWnd::CenterOn(QWidget* owner)
{
    if (!owner)
        return;
    const QRect area = owner->frameGeometry();
    // Subtracting half this window's size from the owner's centre makes the centres meet: with the
    // centre at (500, 400) and a size of 620 by 360, the corner goes to (190, 220).
    move(area.center() - QPoint(width() / 2, height() / 2));
}

void CSendReceiveStatusWnd::StartStatusDialog(const std::vector<MailAccount>& accounts)
{
    // Both maps hold row numbers, so they must be emptied together with the table; a stale entry
    // would steer reports to the wrong row and distort the average.
    m_rows.clear();
    m_percents.clear();
    m_progressList->setRowCount(0);
    m_errorList->setRowCount(0);
    // A new pass opens on its progress, whichever list the last one showed.
    m_tabs->setCurrentWidget(m_progressList);
    // From here on closing the window counts as a cancel again, also when the window is reused
    // after a finished run.
    m_finished = false;
    m_label->setText(QStringLiteral("Working on your mail. Please wait..."));
    SetMarquee(m_overall, true);
    m_button->setEnabled(true);
    m_button->setText(QStringLiteral("Cancel"));
    for (const MailAccount& account : accounts) {
        AddProgressRow(QStringLiteral("Send"), account, kSendReceiveSend);
        AddProgressRow(QStringLiteral("Receive"), account, kSendReceiveReceive);
    }
}

// Account ids must differ within a run: a repeated id would point the key at the later row and
// leave the earlier one at zero in the average.
void CSendReceiveStatusWnd::AddProgressRow(const QString& operation, const MailAccount& account, int kind)
{
    const int row = m_progressList->rowCount();
    m_progressList->insertRow(row);
    m_progressList->setItem(row, 0, TextItem(operation));
    m_progressList->setItem(row, 1, TextItem(account.emailAddress.q()));
    m_progressList->setItem(row, 3, TextItem(QStringLiteral("Waiting")));
    auto* bar = new QProgressBar;
    bar->setObjectName(QStringLiteral("SendReceiveRowProgress%1").arg(row));
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->setFormat(QStringLiteral("%p%"));
    bar->setTextVisible(true);
    // The holder widget gives the bar its margins. The table takes ownership of it, and the layout
    // makes the bar its child, which is how UpdateStatusRow finds the bar again.
    auto* cell = new QWidget;
    auto* cellLayout = new QHBoxLayout(cell);
    cellLayout->setContentsMargins(4, 4, 4, 4);
    cellLayout->addWidget(bar);
    m_progressList->setCellWidget(row, 2, cell);
    m_rows[RowKey(kind, account.id)] = row;
    // Waiting rows count as zero from the start, so the overall bar does not jump ahead when only
    // the first rows have reported.
    m_percents[row] = 0;
}

void CSendReceiveStatusWnd::UpdateStatusRow(const SendReceiveProgress& progress)
{
    // QProgressBar ignores a value outside its range, so 130 is shown as 100 and -5 as 0 rather
    // than leaving the old value standing.
    const int percent = std::clamp(progress.percent, 0, 100);
    const auto it = m_rows.find(RowKey(progress.kind, progress.accountId));
    if (it != m_rows.end()) {
        const int row = it->second;
        // A row's status text changes now and then, its percentage often:
        // an unchanged text is left alone, as a new item would lay the
        // window out again on every step.
        const QString status = progress.status.q();
        QTableWidgetItem* statusItem = m_progressList->item(row, 3);
        if (!statusItem)
            m_progressList->setItem(row, 3, TextItem(status));
        else if (statusItem->text() != status)
            statusItem->setText(status);
        if (QWidget* cell = m_progressList->cellWidget(row, 2))
            if (auto* bar = cell->findChild<QProgressBar*>())
                bar->setValue(percent);
        m_percents[row] = percent;
    }
    // The overall bar is the plain average of the rows, rounded down: 100, 50, 0 and 0 give 150 /
    // 4 = 37. The check for an empty map also prevents a division by zero.
    if (!m_percents.empty()) {
        int sum = 0;
        for (const auto& [row, value] : m_percents)
            sum += value;
        SetMarquee(m_overall, false);
        m_overall->setValue(sum / static_cast<int>(m_percents.size()));
    }
    // A report with detail text adds an error row even when its key matched no progress row, and a
    // repeated error is listed again.
    if (!progress.detail.IsEmpty()) {
        const int row = m_errorList->rowCount();
        m_errorList->insertRow(row);
        m_errorList->setItem(
            row, 0,
            TextItem(progress.kind == kSendReceiveReceive ? QStringLiteral("Receive") : QStringLiteral("Send")));
        m_errorList->setItem(row, 1, TextItem(progress.account.q()));
        // One line in the list; the whole text on a double click.
        auto* error = TextItem(progress.detail.q().simplified());
        // simplified() folds line breaks and runs of spaces, so the original text travels with the
        // item for ShowErrorDetails.
        error->setData(Qt::UserRole, progress.detail.q());
        m_errorList->setItem(row, 2, error);
    }
}

// The overall bar goes to 100 whatever the rows reached; the rows keep their last percentage and
// status, so a failed account can still be seen.
void CSendReceiveStatusWnd::FinishStatusDialog()
{
    m_finished = true;
    m_label->setText(QStringLiteral("Mail operations are complete."));
    SetMarquee(m_overall, false);
    m_overall->setValue(100);
    m_button->setEnabled(true);
    m_button->setText(QStringLiteral("Close"));
    m_button->setFocus(Qt::OtherFocusReason);
}

// The button, the Escape key and the window's close box all end here through accept or reject, so
// this one check covers them.
void CSendReceiveStatusWnd::done(int result)
{
    // The window is only ever hidden; while mail work runs, closing it
    // cancels the work.
    if (!m_finished)
        Q_EMIT CancelRequested();
    QDialog::done(result);
}

void CSendReceiveStatusWnd::ShowErrorDetails(int row)
{
    const QTableWidgetItem* item = m_errorList->item(row, 2);
    // The untouched text is read from the item's user data, not from the one-line cell text. A
    // missing item or blank text falls through to the fixed sentence below.
    QString text = item ? item->data(Qt::UserRole).toString().trimmed() : QString();
    if (text.isEmpty())
        text = QStringLiteral("No error details are available.");
    CDetailsMessageDialog::Show(this, CString(L"Mail Error Details"), CString(text));
}
