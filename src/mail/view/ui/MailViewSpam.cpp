#include "mail/view/ui/MailView.h"

#include "core/ApplicationDefaults.h"
#include "core/Journal.h"
#include "mail/backend/MailAccount.h"
#include "mail/security/ClamAvDriver.h"
#include "mail/security/SpamAssassinDriver.h"
#include "mail/view/SpamAnalysisRun.h"
#include "mail/view/ui/MailPane.h"
#include "mail/view/ui/MailReportCtrl.h"
#include "mail/view/ui/MailReportModel.h"
#include "mail/view/ui/MailSpamAnalysisDialog.h"
#include "mainframe/BackgroundOperation.h"
#include "mainframe/ui/MainFrame.h"
#include "platform/Prompter.h"

namespace {

constexpr int ID_MAIL_ANALYZE_SPAM = 33230;

PromptResult ShowBox(QWidget* owner, const CString& text, PromptIcon icon, PromptButtons buttons = PromptButtons::Ok,
                     PromptResult defaultResult = PromptResult::Ok)
{
    PromptRequest request;
    request.caption = CString(kApplicationTitle);
    request.text = text;
    request.icon = icon;
    request.buttons = buttons;
    request.defaultResult = defaultResult;
    request.owner = owner;
    return ShowPrompt(request);
}

void RefreshFolderPaneCounts()
{
    if (CMainFrame* frame = CMainFrame::GetMainFrame())
        if (CMailPane* pane = frame->GetMailPane())
            pane->RefreshUnreadCounts();
}

} // namespace

void CMailView::BuildSpamCommands()
{
    m_commands.On(ID_MAIL_ANALYZE_SPAM, [this]() { OnAnalyzeForSpam(); });
    m_messages.On(UM_SPAM_ANALYSIS_PROGRESS, [this](CPostedMessage& message) -> std::intptr_t {
        if (auto* progress = message.Record<SpamAnalysisProgress>())
            OnSpamAnalysisProgress(*progress);
        return 0;
    });
    m_messages.On(UM_SPAM_ANALYSIS_DONE, [this](CPostedMessage& message) -> std::intptr_t {
        if (auto* result = message.Record<SpamAnalysisResult>())
            OnSpamAnalysisDone(*result);
        return 0;
    });
}

// --- Spam analysis run -------------------------------------------------------------------

void CMailView::OnAnalyzeForSpam()
{
    if (m_spamAnalysisRunning) {
        if (m_spamAnalysisDialog) {
            m_spamAnalysisDialog->show();
            m_spamAnalysisDialog->raise();
            m_spamAnalysisDialog->activateWindow();
        }
        return;
    }
    const bool spamAssassin = IsSpamAssassinAvailable();
    const bool clamAv = IsClamAvInstalled();
    const CApplicationDefaults& defaults = GetApplicationDefaults();
    const bool ollama = defaults.IsOllamaEnabled();
    if (!m_grid)
        return;

    std::vector<MailGridRow*> rows;
    for (MailGridRow* row : m_grid->Model()->RowsInDisplayOrder())
        if (row->checked)
            rows.push_back(row);
    if (rows.empty())
        if (MailGridRow* focused = m_grid->FocusedRow())
            rows.push_back(focused);
    if (rows.empty()) {
        ShowBox(this, CString(L"Check one or more e-mails to analyze."), PromptIcon::Information);
        return;
    }

    const PromptResult mode =
        ShowBox(this,
                CString(L"Choose how to run spam analysis.\n\nYes: Dry run (analyze only; do not move mail)\nNo: "
                        L"Analyze and move detected spam\nCancel: Do nothing"),
                PromptIcon::Question, PromptButtons::YesNoCancel, PromptResult::Yes);
    if (mode != PromptResult::Yes && mode != PromptResult::No)
        return;
    const bool dryRun = mode == PromptResult::Yes;

    std::vector<SpamAnalysisRow> analysisRows;
    for (const MailGridRow* row : rows) {
        SpamAnalysisRow r;
        r.hasServerData = !row->folderPath.IsEmpty() && !row->message.uid.IsEmpty();
        r.accountId = row->accountId;
        r.folder = row->folderPath;
        r.uid = row->message.uid;
        r.senderAddress = row->senderAddress;
        r.subject = row->message.subject;
        r.to = row->message.recipients;
        r.received = row->message.date;
        analysisRows.push_back(r);
    }
    std::vector<MailAccount> accounts;
    CString error;
    LoadMailAccounts(accounts, error);
    SpamAnalysisSelection selection = SelectSpamAnalysisItems(analysisRows, dryRun, accounts);
    if (selection.items.empty()) {
        ShowBox(this, SpamAnalysisNothingText(selection), PromptIcon::Information);
        return;
    }

    delete m_spamAnalysisDialog.data();
    m_spamAnalysisCancel = std::make_shared<std::atomic<bool>>(false);
    m_spamAnalysisPause = std::make_shared<std::atomic<bool>>(false);
    auto* dialog = new CMailSpamAnalysisDialog(this);
    dialog->setObjectName(QStringLiteral("MailSpamAnalysisDialog"));
    dialog->SetRunFlags(m_spamAnalysisCancel, m_spamAnalysisPause);
    m_spamAnalysisDialog = dialog;
    dialog->show();
    m_spamAnalysisRunning = true;

    auto job = std::make_shared<SpamAnalysisJob>();
    job->window = WindowHandle(this);
    job->items = std::move(selection.items);
    job->dryRun = dryRun;
    job->spamAssassinAvailable = spamAssassin;
    job->clamAvAvailable = clamAv;
    job->ollamaEnabled = ollama;
    job->ollamaBaseUrl = defaults.GetEffectiveOllamaBaseUrl();
    job->ollamaModel = defaults.GetEffectiveOllamaModel();
    job->ollamaApiKey = defaults.GetOllamaApiKey();
    job->cancel = m_spamAnalysisCancel;
    job->pause = m_spamAnalysisPause;
    job->services = m_spamAnalysisServices;
    job->services.mail = m_services;
    try {
        RunBackgroundOperation(CString(L"Analyze e-mail for spam"), [job]() { SpamAnalysisWorker(*job); });
    } catch (...) {
        m_spamAnalysisRunning = false;
        dialog->ShowAnalysisFinished(true);
    }
}

void CMailView::OnSpamAnalysisProgress(const SpamAnalysisProgress& progress)
{
    if (m_closing)
        return;
    if (m_spamAnalysisDialog)
        m_spamAnalysisDialog->ShowAnalysisProgress(progress);
    if (!progress.removeRow || !m_grid)
        return;
    const auto& rows = m_grid->Model()->Rows();
    const MailGridRow* target = nullptr;
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        const MailGridRow& row = **it;
        if (row.accountId == progress.accountId && row.folderPath.CompareNoCase(progress.folder) == 0
            && row.message.uid == progress.uid) {
            target = &row;
            break;
        }
    }
    if (!target)
        return;
    m_grid->Model()->RemoveRowsIf([target](const MailGridRow& row) { return &row == target; });
    if (!m_searchMode && m_shownCount > 0)
        --m_shownCount;
    m_grid->RefreshLayoutKeepingChecks();
    m_grid->viewport()->update();
    UpdateMailCaption();
    RefreshMailStatus();
}

void CMailView::OnSpamAnalysisDone(const SpamAnalysisResult& result)
{
    if (m_closing)
        return;
    m_spamAnalysisRunning = false;
    if (m_spamAnalysisDialog)
        m_spamAnalysisDialog->ShowAnalysisFinished(result.canceled != 0);
    m_grid->ClearCheckedRows();
    ShowPreviewText(CString());
    UpdateMailCaption();
    RefreshMailStatus();
    RefreshFolderPaneCounts();
    m_spamAnalysisCancel.reset();
    m_spamAnalysisPause.reset();
}

void CMailView::StopSpamAnalysis(bool closing)
{
    if (m_spamAnalysisCancel)
        m_spamAnalysisCancel->store(true);
    if (closing) {
        m_spamAnalysisRunning = false;
        return;
    }
    delete m_spamAnalysisDialog.data();
}
