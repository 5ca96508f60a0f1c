// The editing commands of the message window's HTML body (Cut, Copy, Undo,
// Redo, Select All on the page's own edit actions, Find, Replace and Repeat
// through the editors' Find window) and the window's shortcuts.
#include "mail/window/ui/MailFrame.h"

#include "core/ui/EditCommandIds.h"
#include "core/ui/EditFindDialog.h"
#include "mail/window/MailHtmlSanitizer.h"
#include "mail/window/ui/MailWebView2Ctrl.h"

#include <QtCore/QPointer>
#include <QtWebEngineCore/QWebEnginePage>
#include <QtWebEngineCore/QWebEngineScript>
#include <QtWebEngineWidgets/QWebEngineView>

namespace {

QString ScriptText(const QString& text)
{
    return JsonEscapeForScript(CString(text)).q();
}

// Find and Replace in the page through its own window.find, which selects a
// match inside the editable body; replacing types over the selection, so the
// page's undo takes it back.
class CWebEditorFindTarget final : public IEditFindTarget
{
public:
    CWebEditorFindTarget(CMailFrame& frame, std::function<CMailWebView2Ctrl*()> view)
        : m_frame(frame), m_view(std::move(view))
    {}

    void FindNext(const EditFindRequest& request, std::function<void(bool found)> done) override
    {
        Run(QStringLiteral("window.find(%1,%2,%3,true)").arg(FindArguments(request)),
            [done](const QVariant& v) { done(v.toBool()); });
    }

    void ReplaceNext(const EditFindRequest& request, std::function<void(bool found)> done) override
    {
        const QString script = QStringLiteral("(function(f,r,cs,up){var s=String(window.getSelection());"
                                              "if(s.length&&(cs?s===f:s.toLowerCase()===f.toLowerCase()))"
                                              "document.execCommand('insertText',false,r);"
                                              "return window.find(f,cs,up,true);})(%1,%2,%3,%4)")
                                   .arg(ScriptText(request.text), ScriptText(request.replacement),
                                        request.matchCase ? QStringLiteral("true") : QStringLiteral("false"),
                                        request.backwards ? QStringLiteral("true") : QStringLiteral("false"));
        Run(script, [done](const QVariant& v) { done(v.toBool()); });
    }

    void ReplaceAll(const EditFindRequest& request, std::function<void(int replaced)> done) override
    {
        // From the start, forwards and without wrapping, so a replacement
        // that holds the text is not replaced again.
        const QString script = QStringLiteral("(function(f,r,cs){var n=0,s=window.getSelection();"
                                              "if(document.body){s.collapse(document.body,0);}"
                                              "while(n<100000&&window.find(f,cs,false,false)){"
                                              "document.execCommand('insertText',false,r);++n;}return n;})(%1,%2,%3)")
                                   .arg(ScriptText(request.text), ScriptText(request.replacement),
                                        request.matchCase ? QStringLiteral("true") : QStringLiteral("false"));
        Run(script, [done](const QVariant& v) { done(v.toInt()); });
    }

    bool CanReplace() const override { return m_frame.IsComposeMode(); }

private:
    static QString FindArguments(const EditFindRequest& request)
    {
        return QStringLiteral("%1,%2,%3")
            .arg(ScriptText(request.text), request.matchCase ? QStringLiteral("true") : QStringLiteral("false"),
                 request.backwards ? QStringLiteral("true") : QStringLiteral("false"));
    }

    void Run(const QString& script, std::function<void(const QVariant&)> done)
    {
        CMailWebView2Ctrl* view = m_view();
        if (!view || !view->WebView()) {
            done(QVariant());
            return;
        }
        // The page's own scripts are off (mail is outside content); ours
        // run in the application's world, where the DOM is the same.
        view->WebView()->page()->runJavaScript(script, QWebEngineScript::ApplicationWorld,
                                               [done](const QVariant& result) { done(result); });
    }

    CMailFrame& m_frame;
    std::function<CMailWebView2Ctrl*()> m_view;
};

} // namespace

CMailWebView2Ctrl* CMailFrame::EditableHtmlView() const
{
    return m_htmlViewInUse && m_htmlView && m_htmlView->WebView() ? m_htmlView : nullptr;
}

void CMailFrame::TriggerHtmlEditAction(int action)
{
    CMailWebView2Ctrl* view = EditableHtmlView();
    if (!view)
        return;
    view->setFocus(Qt::OtherFocusReason);
    // Select All, Undo and Redo are the editor's own commands, which work
    // whether or not the page has the focus; the clipboard needs the
    // browser's actions.
    switch (action) {
    case QWebEnginePage::SelectAll:
        view->ExecCommand(CString(L"selectAll"));
        break;
    case QWebEnginePage::Undo:
        view->ExecCommand(CString(L"undo"));
        break;
    case QWebEnginePage::Redo:
        view->ExecCommand(CString(L"redo"));
        break;
    default:
        view->WebView()->page()->triggerAction(static_cast<QWebEnginePage::WebAction>(action));
        break;
    }
}

void CMailFrame::InstallEditingCommands()
{
    // With the HTML body in use there is no rich-text view in the route:
    // these handlers are the body's. Without it the view answers them first.
    const auto html = [this]() { return EditableHtmlView() != nullptr; };
    const auto selection = [this]() {
        CMailWebView2Ctrl* view = EditableHtmlView();
        return view && view->WebView()->hasSelection();
    };
    m_commands.On(ID_EDIT_CUT, [this]() { TriggerHtmlEditAction(QWebEnginePage::Cut); });
    m_commands.OnUpdate(ID_EDIT_CUT, [this, selection](CCmdUI& ui) { ui.Enable(IsComposeMode() && selection()); });
    m_commands.On(ID_EDIT_COPY, [this]() { TriggerHtmlEditAction(QWebEnginePage::Copy); });
    m_commands.OnUpdate(ID_EDIT_COPY, [selection](CCmdUI& ui) { ui.Enable(selection()); });
    m_commands.On(ID_EDIT_SELECT_ALL, [this]() { TriggerHtmlEditAction(QWebEnginePage::SelectAll); });
    m_commands.OnUpdate(ID_EDIT_SELECT_ALL, [html](CCmdUI& ui) { ui.Enable(html()); });
    // Undo takes back the assistant's answer while it is kept, else the
    // page's last edit.
    m_commands.On(ID_EDIT_UNDO, [this]() {
        if (m_assistantUndo.kept)
            UndoComposeAssistant();
        else
            TriggerHtmlEditAction(QWebEnginePage::Undo);
    });
    m_commands.OnUpdate(ID_EDIT_UNDO,
                        [this, html](CCmdUI& ui) { ui.Enable(IsComposeMode() && (m_assistantUndo.kept || html())); });
    m_commands.On(ID_EDIT_REDO, [this]() { TriggerHtmlEditAction(QWebEnginePage::Redo); });
    m_commands.OnUpdate(ID_EDIT_REDO, [this, html](CCmdUI& ui) { ui.Enable(IsComposeMode() && html()); });

    m_findTarget = std::make_unique<CWebEditorFindTarget>(*this, [this]() { return EditableHtmlView(); });
    m_find = std::make_unique<CEditFindCommands>(*m_findTarget, this);
    m_find->Install(m_commands, html);
}

void CMailFrame::WatchHtmlSelection()
{
    // A selection made with the mouse settles after the click that the
    // router saw; Cut and Copy follow it.
    if (m_htmlView && m_htmlView->WebView())
        connect(m_htmlView->WebView(), &QWebEngineView::selectionChanged, m_router, &CCommandRouter::RequestIdleUpdate);
}

std::vector<CFrameDialog::Accelerator> CMailFrame::GetAccelerators() const
{
    std::vector<Accelerator> keys = CEditFrameDialog::GetAccelerators();
    keys.push_back({ID_MAIL_SEND, QKeySequence(Qt::CTRL | Qt::Key_S)});
    keys.push_back({ID_MAIL_USE_TEMPLATE, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_T)});
    return keys;
}
