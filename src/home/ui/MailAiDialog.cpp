/*
 * Runs a chosen AI action on one e-mail and shows the answer as a page. OnRun builds a prompt and
 * hands it to a job; the answer comes back as a message to the dialog, and its request number
 * decides whether it is still wanted. m_resultText holds the latest answer or failure text, and
 * the follow-up buttons are enabled from it. Those buttons leave the e-mail alone: they close the
 * dialog with an outcome, which RunMailAiDialog returns together with the answer for its caller to
 * act on.
 */
#include "home/ui/MailAiDialog.h"

#include "core/ApplicationDefaults.h"
#include "home/MailAiJob.h"
#include "home/MailAiText.h"
#include "mail/ui/MailPublic.h"

#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

#include <algorithm>
#include <exception>

namespace {

// The size the dialog opens with at least. It is not set as a minimum on the window, so the layout
// has to cope with less.
constexpr int kMailAiMinWidth = 760;
constexpr int kMailAiMinHeight = 600;
constexpr int kMailAiMargin = 12;
constexpr int kMailAiGap = 8;

const wchar_t* const kMailAiWorkingText =
    L"Ollama is working locally. The first request after loading a model can take a while...";
const wchar_t* const kMailAiDisabledText =
    L"Ollama is disabled. Enable Remote AI (Ollama) or Local AI (Ollama) in Options.";

CString MailAiExceptionText(const wchar_t* prefix, const std::exception& e)
{
    return CString(prefix) + CString(e.what());
}

QPushButton* MakeMailAiButton(const QString& text, const QString& name, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    // Only Run is the default: Enter never presses the focused button.
    button->setAutoDefault(false);
    return button;
}

} // namespace

CMailAiDialog::CMailAiDialog(const CString& sender, const CString& subject, const CString& mailText, QWidget* parent)
    : QDialog(parent), m_sender(sender), m_subject(subject), m_mailText(mailText)
{
    setObjectName(QStringLiteral("MailAiDialog"));
    setWindowTitle(QStringLiteral("Ollama"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint
                   | Qt::WindowCloseButtonHint);
    setSizeGripEnabled(true);
    CreateControls();
    resize(std::max(width(), kMailAiMinWidth), std::max(height(), kMailAiMinHeight));
    // Called directly, because Qt holds back the resize event of a hidden widget until it is
    // shown.
    LayoutMailAiDialog();
    // m_resultText is still empty here, so Copy and Use as Reply start disabled.
    UpdateMailAiControls(false);
    const QString sent = m_sender.q().isEmpty() ? QStringLiteral("(unknown sender)") : m_sender.q();
    const QString about = m_subject.q().isEmpty() ? QStringLiteral("(no subject)") : m_subject.q();
    // The introduction is shown without being stored in m_resultText, so it does not count as an
    // answer that can be copied or sent.
    ShowMailAiText(CString(QStringLiteral("Selected e-mail\r\n\r\nFrom: %1\r\n\r\nSubject: %2\r\n\r\nChoose an AI "
                                          "action and click Run.")
                               .arg(sent, about)));
    m_run->setFocus();
    // Enter runs from every control of the dialog, the page included.
    qApp->installEventFilter(this);
}

CMailAiDialog::~CMailAiDialog()
{
    // Taken off first, so that no key press reaches a dialog that is being destroyed.
    qApp->removeEventFilter(this);
    // Covers a dialog destroyed without reject(). The job shares ownership of the flag, so it can
    // still read it when the dialog is gone.
    CancelRunningRequest();
}

void CMailAiDialog::CreateControls()
{
    m_actionLabel = new QLabel(QStringLiteral("AI action:"), this);
    m_actionLabel->setObjectName(QStringLiteral("MailAiActionLabel"));
    m_action = new QComboBox(this);
    m_action->setObjectName(QStringLiteral("MailAiAction"));
    // Added in the order of the action numbers: the index in the box is the action number
    // SelectedAction() returns.
    for (int action = 0; action < kMailAiActionCount; ++action)
        m_action->addItem(MailAiActionName(action).q());
    m_action->setMaxVisibleItems(kMailAiActionCount);
    m_actionLabel->setBuddy(m_action);
    m_inputLabel = new QLabel(QStringLiteral("Question or instructions (optional):"), this);
    m_inputLabel->setObjectName(QStringLiteral("MailAiInputLabel"));
    m_input = new QLineEdit(this);
    m_input->setObjectName(QStringLiteral("MailAiInput"));
    m_inputLabel->setBuddy(m_input);
    m_result = new CMailWebView2Ctrl(this);
    m_result->setObjectName(QStringLiteral("MailAiResult"));
    m_result->SetEditable(false);
    // The page is white in every look; so is what shows before it loads.
    m_result->SetPageBackground(Qt::white);
    m_run = MakeMailAiButton(QStringLiteral("Run"), QStringLiteral("MailAiRun"), this);
    m_copy = MakeMailAiButton(QStringLiteral("Copy"), QStringLiteral("MailAiCopy"), this);
    m_useAsReply = MakeMailAiButton(QStringLiteral("Use as Reply"), QStringLiteral("MailAiUseAsReply"), this);
    m_applyCategory = MakeMailAiButton(QStringLiteral("Apply Category"), QStringLiteral("MailAiApplyCategory"), this);
    m_markAsSpam = MakeMailAiButton(QStringLiteral("Mark as Spam"), QStringLiteral("MailAiMarkSpam"), this);
    m_close = MakeMailAiButton(QStringLiteral("Close"), QStringLiteral("MailAiClose"), this);
    // The follow-ups are grey until an answer allows them: each says when.
    m_run->setToolTip(QStringLiteral("Send the chosen action and the e-mail to Ollama (Enter)."));
    m_copy->setToolTip(QStringLiteral("Copy the answer to the clipboard. Available once an answer is shown."));
    m_useAsReply->setToolTip(QStringLiteral("Open a reply to the sender with the answer as its text. Available "
                                            "when the answer comes from \"Draft a reply\"."));
    m_applyCategory->setToolTip(QStringLiteral("Give the e-mail the category the answer names. Available when the "
                                               "answer names one of the six mail categories."));
    m_markAsSpam->setToolTip(QStringLiteral("Mark the e-mail as spam. Available when the answer begins with "
                                            "\"SPAM: YES\" (\"Analyze for spam\")."));
    m_close->setToolTip(QStringLiteral("Close the dialog; an answer still on its way is dropped."));
    m_run->setDefault(true);
    m_action->setCurrentIndex(0);
    // Sets the first label by hand, since the box is connected only below; that way, filling it
    // triggers no handler.
    OnActionChanged();

    connect(m_action, &QComboBox::currentIndexChanged, this, [this]() { OnActionChanged(); });
    connect(m_run, &QPushButton::clicked, this, [this]() { OnRun(); });
    connect(m_copy, &QPushButton::clicked, this, [this]() { OnCopy(); });
    connect(m_useAsReply, &QPushButton::clicked, this, [this]() { Finish(kOutcomeUseAsReply); });
    connect(m_applyCategory, &QPushButton::clicked, this, [this]() { Finish(kOutcomeApplyCategory); });
    connect(m_markAsSpam, &QPushButton::clicked, this, [this]() { Finish(kOutcomeMarkAsSpam); });
    // Goes through reject(), as Escape does, so a running request is cancelled on this way too.
    connect(m_close, &QPushButton::clicked, this, [this]() { reject(); });
}

// The box reports -1 when nothing is chosen; the summary stands in for it, so callers get a valid
// action.
int CMailAiDialog::SelectedAction() const
{
    const int action = m_action->currentIndex();
    return action < 0 ? kMailAiSummarize : action;
}

void CMailAiDialog::OnActionChanged()
{
    m_inputLabel->setText(MailAiInputLabel(SelectedAction()).q());
}

int CMailAiDialog::FindSuggestedCategory() const
{
    // The leading :: picks the free function; without it the name would mean this method. A
    // negative result means the text names no category.
    return ::FindSuggestedCategory(m_resultText, CurrentMailAiCategoryNames());
}

void CMailAiDialog::OnRun()
{
    // One request at a time: a second call while an answer is awaited is ignored.
    if (m_busy)
        return;
    const CApplicationDefaults& defaults = GetApplicationDefaults();
    // Read at each run, so a change in the options counts without reopening the dialog.
    if (!defaults.IsOllamaEnabled()) {
        m_resultText = kMailAiDisabledText;
        ShowMailAiText(m_resultText);
        UpdateMailAiControls(false);
        return;
    }
    try {
        MailAiJob job;
        job.baseUrl = defaults.GetEffectiveOllamaBaseUrl();
        job.model = defaults.GetEffectiveOllamaModel();
        job.apiKey = defaults.GetOllamaApiKey();
        job.prompt = BuildMailAiPrompt(SelectedAction(), CString(m_input->text()), m_sender, m_subject, m_mailText,
                                       CurrentMailAiCategoryNames());
        CancelRunningRequest();
        // From here on, answers to earlier requests no longer match. If the last number was 4,
        // this run is 5, and a late result numbered 4 is dropped by OnResult.
        ++m_requestNumber;
        m_resultText.Empty();
        UpdateMailAiControls(true);
        job.window = WindowHandle(this);
        job.requestNumber = m_requestNumber;
        // A new flag for each request: an earlier job keeps its own, already set to true, and is
        // not revived by this run.
        m_cancel = std::make_shared<std::atomic<bool>>(false);
        job.cancel = m_cancel;
        StartMailAiJob(std::move(job));
    } catch (const std::exception& e) {
        // The controls may be busy already when the start fails, and no result would come to free
        // them; ShowFailure does so.
        ShowFailure(MailAiExceptionText(L"Ollama request failed: ", e));
    } catch (...) {
        ShowFailure(CString(L"Ollama request failed because an unexpected error occurred."));
    }
}

// The common end of the failed paths in OnRun and OnResult. It runs inside their catch handlers,
// so an exception while showing the text is swallowed instead of leaving them.
void CMailAiDialog::ShowFailure(const CString& text)
{
    m_resultText = text;
    try {
        ShowMailAiText(m_resultText);
    } catch (...) {
        // The controls still go idle, so the user can try again.
    }
    UpdateMailAiControls(false);
}

void CMailAiDialog::OnResult(const MailAiResult* result)
{
    // The number goes up with each new request and in reject(), so an outdated answer ends here
    // without touching the text or the controls.
    if (!result || result->requestNumber != m_requestNumber)
        return;
    // Let go without being set: the job has reported, so there is nothing left to stop.
    m_cancel.reset();
    try {
        m_resultText = NormalizeMailAiText(result->success ? result->answer : result->error);
        // An answer or error that comes out empty is replaced by a notice, so the page does not
        // stay blank.
        if (m_resultText.IsEmpty())
            m_resultText = L"Ollama did not return a result.";
        ShowMailAiText(m_resultText);
        // Has to follow the last change of m_resultText, from which the buttons are worked out.
        UpdateMailAiControls(false);
    } catch (const std::exception& e) {
        ShowFailure(MailAiExceptionText(L"The Ollama response could not be displayed: ", e));
    } catch (...) {
        ShowFailure(CString(L"The Ollama response could not be displayed because an unexpected error occurred."));
    }
}

void CMailAiDialog::OnCopy()
{
    if (m_resultText.IsEmpty())
        return;
    // Copies the normalized text, not the HTML of the page shown.
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setText(m_resultText.q());
}

void CMailAiDialog::Finish(int outcome)
{
    // Stored before accept() ends exec(), because RunMailAiDialog reads it right afterwards.
    m_outcome = outcome;
    accept();
}

void CMailAiDialog::reject()
{
    // Raised before cancelling: the flag cannot call back an answer that is already posted, but
    // the new number makes OnResult ignore it.
    ++m_requestNumber;
    CancelRunningRequest();
    QDialog::reject();
}

// Nobody waits for the answer any more: the client ends the request soon
// instead of holding a worker until the model finishes.
void CMailAiDialog::CancelRunningRequest()
{
    // The job sees the change through its own share of the flag; the reset gives up the dialog's
    // share. A second call finds a null pointer and does nothing.
    if (m_cancel)
        m_cancel->store(true);
    m_cancel.reset();
}

void CMailAiDialog::UpdateMailAiControls(bool busy)
{
    m_busy = busy;
    m_run->setEnabled(!busy);
    // Locked during a run, so that SelectedAction() still names the action that was run when Use
    // as Reply is decided below.
    m_action->setEnabled(!busy);
    m_input->setEnabled(!busy);
    if (busy) {
        // Close is left out on purpose: the user can leave while a request is running.
        for (QPushButton* button : {m_copy, m_useAsReply, m_applyCategory, m_markAsSpam})
            button->setEnabled(false);
        ShowMailAiText(CString(kMailAiWorkingText));
        return;
    }
    const bool hasResult = !m_resultText.IsEmpty();
    m_copy->setEnabled(hasResult);
    m_useAsReply->setEnabled(hasResult && SelectedAction() == kMailAiDraftReply);
    // This button and the next go by the text alone, whichever action produced it.
    m_applyCategory->setEnabled(FindSuggestedCategory() >= 0);
    m_markAsSpam->setEnabled(IsMailAiSpamVerdict(m_resultText));
    m_run->setDefault(true);
    m_close->setDefault(false);
}

void CMailAiDialog::ShowMailAiText(const CString& text)
{
    m_shownPage = BuildMailAiPage(text);
    m_result->SetHtml(m_shownPage);
}

bool CMailAiDialog::event(QEvent* event)
{
    if (event->type() == static_cast<QEvent::Type>(UM_MAIL_AI_RESULT)) {
        // Qt delivers events on the thread the dialog belongs to, so OnResult may work on its
        // controls directly.
        OnResult(static_cast<CPostedMessage*>(event)->Record<MailAiResult>());
        return true;
    }
    return QDialog::event(event);
}

bool CMailAiDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool held = (key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier)).toInt() != 0;
        auto* widget = qobject_cast<QWidget*>(watched);
        // The filter sees the key presses of the whole application, so the window test limits it
        // to this dialog. The open list of the action box is a window of its own, and Enter there
        // still picks an entry. The keypad modifier is not among those tested, so the keypad's
        // Enter works as well.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && !held && widget && widget->window() == this
            && isVisible()) {
            if (!m_busy)
                OnRun();
            // Swallowed while busy too, so that Enter does not reach the focused control.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void CMailAiDialog::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    LayoutMailAiDialog();
}

// The rows keep their places as the dialog grows: the action and the input
// on top, the page filling the middle, the buttons along the bottom with
// Close at the right. Labels and buttons are never narrower than their text.
void CMailAiDialog::LayoutMailAiDialog()
{
    // m_result serves as the sign that the controls exist; there is nothing to place before
    // CreateControls has run.
    if (!m_result)
        return;
    const int w = width();
    const int h = height();
    const QFontMetrics metrics(font());
    const int labelHeight = std::max(18, metrics.height() + 2);

    const int actionLabelWidth = std::max(70, metrics.horizontalAdvance(m_actionLabel->text()) + 4);
    const int rowHeight = std::max({24, m_action->sizeHint().height(), m_input->sizeHint().height()});
    const int actionTop = kMailAiMargin;
    // Centres the label on its row: at heights of 18 and 24 it sits 3 pixels lower than the box.
    m_actionLabel->setGeometry(kMailAiMargin, actionTop + (rowHeight - labelHeight) / 2, actionLabelWidth, labelHeight);
    const int actionX = kMailAiMargin + actionLabelWidth + 5;
    // Prefers 260 or the box's own hint, whichever is more, but stops 23 pixels before the right
    // edge and does not go below 100. With a width of 760 and a label of 70, the box starts at 87
    // and has 650 at most, so 260 fits.
    const int actionWidth = std::min(std::max(260, m_action->sizeHint().width()), std::max(100, w - actionX - 23));
    m_action->setGeometry(actionX, actionTop, actionWidth, rowHeight);

    // Wide enough for every action's label, so the input does not move when
    // the action changes.
    int inputLabelWidth = std::max(200, metrics.horizontalAdvance(m_inputLabel->text()) + 4);
    for (int action = 0; action < kMailAiActionCount; ++action)
        inputLabelWidth = std::max(inputLabelWidth, metrics.horizontalAdvance(MailAiInputLabel(action).q()) + 4);
    const int inputTop = actionTop + rowHeight + kMailAiGap;
    m_inputLabel->setGeometry(kMailAiMargin, inputTop + (rowHeight - labelHeight) / 2, inputLabelWidth, labelHeight);
    const int inputX = kMailAiMargin + inputLabelWidth + 5;
    m_input->setGeometry(inputX, inputTop, std::max(100, w - inputX - kMailAiMargin), rowHeight);

    const int buttonHeight = std::max(28, m_run->sizeHint().height());
    const int resultTop = inputTop + rowHeight + kMailAiGap;
    // Along the bottom edge, unless the dialog is too low: then the buttons stay 80 below the top
    // of the page, past the edge if need be. With a height of 600, rows of 24 and buttons of 28,
    // the page starts at 76, the buttons at 560, and the page gets 560 - 8 - 76 = 476.
    const int buttonTop = std::max(resultTop + 80, h - kMailAiMargin - buttonHeight);
    m_result->setGeometry(kMailAiMargin, resultTop, std::max(100, w - 2 * kMailAiMargin),
                          std::max(0, buttonTop - kMailAiGap - resultTop));

    int x = kMailAiMargin;
    const std::pair<QPushButton*, int> row[] = {
        {m_run, 72}, {m_copy, 72}, {m_useAsReply, 96}, {m_applyCategory, 110}, {m_markAsSpam, 105}};
    for (const auto& [button, least] : row) {
        const int buttonWidth = std::max(least, button->sizeHint().width());
        button->setGeometry(x, buttonTop, buttonWidth, buttonHeight);
        x += buttonWidth + kMailAiGap;
    }
    const int closeWidth = std::max(80, m_close->sizeHint().width());
    // x now lies one gap past Mark as Spam. At the least widths that is 507, so in a dialog 760
    // wide Close goes to 668; in a narrow one it follows the other buttons instead of covering
    // them.
    m_close->setGeometry(std::max(w - kMailAiMargin - closeWidth, x), buttonTop, closeWidth, buttonHeight);
}

// Blocks until the dialog closes, then reads the results while it still exists. The answer and the
// category are filled in however it was closed, so a caller has to look at accepted before acting
// on choice.
MailAiDialogOutcome RunMailAiDialog(const CString& sender, const CString& subject, const CString& mailText,
                                    QWidget* parent)
{
    CMailAiDialog dialog(sender, subject, mailText, parent);
    MailAiDialogOutcome outcome;
    outcome.accepted = dialog.exec() == QDialog::Accepted;
    outcome.choice = dialog.GetOutcome();
    outcome.answer = dialog.GetResultText();
    outcome.suggestedCategory = dialog.FindSuggestedCategory();
    return outcome;
}
