/*
 * Runs Find, Replace and Repeat for one editor. CEditFindCommands opens the dialog and keeps the
 * last request; the dialog turns its fields into a request, announces it with RequestUsed and
 * passes it to the target; the target searches and reports through a callback. That callback may
 * come after the dialog has closed, so it checks a guarded pointer first. CTextEditFindTarget does
 * the work for a QTextEdit and answers before it returns.
 */
#include "core/ui/EditFindDialog.h"

#include "core/ui/EditCommandIds.h"

#include <QtGui/QTextCursor>
#include <QtGui/QTextDocument>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTextEdit>
#include <QtWidgets/QVBoxLayout>

namespace {

// The whole selection has to equal the search text: with "Word" selected, "word" matches unless
// the case counts, while "Words" does not. An empty search text matches nothing.
bool SelectionMatches(const QString& selected, const EditFindRequest& request)
{
    return !request.text.isEmpty()
           && selected.compare(request.text, request.matchCase ? Qt::CaseSensitive : Qt::CaseInsensitive) == 0;
}

} // namespace

// Builds both forms of the window. In the Find form m_replace stays null, which SetRequest and
// Request test for.
CEditFindDialog::CEditFindDialog(IEditFindTarget& target, bool replace, QWidget* parent)
    : QDialog(parent), m_target(target)
{
    setObjectName(QStringLiteral("EditFindDialog"));
    setWindowTitle(replace ? tr("Replace") : tr("Find"));
    // Closing deletes the window, and the QPointers to it turn null; no other code here deletes
    // it.
    setAttribute(Qt::WA_DeleteOnClose);
    m_find = new QLineEdit(this);
    m_find->setObjectName(QStringLiteral("findText"));
    auto* fields = new QFormLayout;
    fields->addRow(tr("Fi&nd what:"), m_find);
    if (replace) {
        m_replace = new QLineEdit(this);
        m_replace->setObjectName(QStringLiteral("replaceText"));
        fields->addRow(tr("Re&place with:"), m_replace);
    }
    m_matchCase = new QCheckBox(tr("Match &case"), this);
    m_matchCase->setObjectName(QStringLiteral("matchCase"));
    m_backwards = new QCheckBox(tr("Search &up"), this);
    m_backwards->setObjectName(QStringLiteral("searchUp"));
    m_result = new QLabel(this);
    m_result->setObjectName(QStringLiteral("findResult"));

    auto* findNext = new QPushButton(tr("&Find Next"), this);
    findNext->setObjectName(QStringLiteral("findNextButton"));
    // Makes Enter in a text field search.
    findNext->setDefault(true);
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(findNext);
    connect(findNext, &QPushButton::clicked, this, &CEditFindDialog::OnFindNext);
    if (replace) {
        auto* one = new QPushButton(tr("&Replace"), this);
        one->setObjectName(QStringLiteral("replaceButton"));
        auto* all = new QPushButton(tr("Replace &All"), this);
        all->setObjectName(QStringLiteral("replaceAllButton"));
        // Read once, as the window is built; CTextEditFindTarget asks again at each replacement.
        one->setEnabled(m_target.CanReplace());
        all->setEnabled(m_target.CanReplace());
        buttons->addWidget(one);
        buttons->addWidget(all);
        connect(one, &QPushButton::clicked, this, &CEditFindDialog::OnReplace);
        connect(all, &QPushButton::clicked, this, &CEditFindDialog::OnReplaceAll);
    }
    auto* close = new QPushButton(tr("Close"), this);
    close->setObjectName(QStringLiteral("closeButton"));
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    buttons->addWidget(close);
    buttons->addStretch(1);

    auto* left = new QVBoxLayout;
    left->addLayout(fields);
    left->addWidget(m_matchCase);
    left->addWidget(m_backwards);
    left->addWidget(m_result);
    left->addStretch(1);
    auto* layout = new QHBoxLayout(this);
    layout->addLayout(left, 1);
    layout->addLayout(buttons);
}

void CEditFindDialog::SetRequest(const EditFindRequest& request)
{
    m_find->setText(request.text);
    // Selected so that typing replaces the old search text.
    m_find->selectAll();
    if (m_replace)
        m_replace->setText(request.replacement);
    m_matchCase->setChecked(request.matchCase);
    m_backwards->setChecked(request.backwards);
}

EditFindRequest CEditFindDialog::Request() const
{
    EditFindRequest request;
    request.text = m_find->text();
    // A request from the Find form carries an empty replacement.
    request.replacement = m_replace ? m_replace->text() : QString();
    request.matchCase = m_matchCase->isChecked();
    request.backwards = m_backwards->isChecked();
    return request;
}

void CEditFindDialog::ShowResult(const QString& text)
{
    m_result->setText(text);
}

void CEditFindDialog::OnFindNext()
{
    const EditFindRequest request = Request();
    if (request.text.isEmpty())
        return;
    // Announced before the search, so a text that was not found can still be repeated.
    Q_EMIT RequestUsed(request);
    // The target may answer after the window is gone; the guarded pointer is null then and the
    // answer is dropped.
    const QPointer<CEditFindDialog> self(this);
    m_target.FindNext(request, [self](bool found) {
        if (self)
            self->ShowResult(found ? QString() : tr("The text was not found."));
    });
}

// Follows the same path as OnFindNext, but the target may change the selection's text before it
// searches on.
void CEditFindDialog::OnReplace()
{
    const EditFindRequest request = Request();
    if (request.text.isEmpty())
        return;
    Q_EMIT RequestUsed(request);
    const QPointer<CEditFindDialog> self(this);
    m_target.ReplaceNext(request, [self](bool found) {
        if (self)
            self->ShowResult(found ? QString() : tr("The text was not found."));
    });
}

void CEditFindDialog::OnReplaceAll()
{
    const EditFindRequest request = Request();
    if (request.text.isEmpty())
        return;
    Q_EMIT RequestUsed(request);
    const QPointer<CEditFindDialog> self(this);
    m_target.ReplaceAll(request, [self](int replaced) {
        // Qt puts the count in place of %n; zero is reported as well.
        if (self)
            self->ShowResult(tr("%n replacement(s) made.", nullptr, replaced));
    });
}

// Keeps a reference to the target, which therefore has to outlive this object. The owner becomes
// the parent of each dialog.
CEditFindCommands::CEditFindCommands(IEditFindTarget& target, QWidget* owner) : m_target(target), m_owner(owner) {}

// The handlers hold this object's address, so it has to live as long as the command map can call
// them. The update handlers ask available() anew each time.
void CEditFindCommands::Install(CCommandMap& commands, std::function<bool()> available)
{
    commands.On(ID_EDIT_FIND, [this]() { ShowDialog(false); });
    commands.OnUpdate(ID_EDIT_FIND, [available](CCmdUI& ui) { ui.Enable(available()); });
    commands.On(ID_EDIT_REPLACE, [this]() { ShowDialog(true); });
    commands.OnUpdate(ID_EDIT_REPLACE,
                      [this, available](CCmdUI& ui) { ui.Enable(available() && m_target.CanReplace()); });
    commands.On(ID_EDIT_REPEAT, [this]() { Repeat(); });
    commands.OnUpdate(ID_EDIT_REPEAT, [this, available](CCmdUI& ui) { ui.Enable(available() && HasLastRequest()); });
}

void CEditFindCommands::ShowDialog(bool replace)
{
    // One window per editor: a Find open when Replace is asked for makes way.
    if (m_dialog)
        m_dialog->close();
    // m_dialog moves to the new window at once, so Dialog() never returns the one just closed.
    m_dialog = new CEditFindDialog(m_target, replace, m_owner);
    // Fills in the last search, which carries over from Find to Replace and back; before the first
    // search the fields are empty.
    m_dialog->SetRequest(m_last);
    // The lambda writes to m_last, so this object has to live as long as the dialog.
    QObject::connect(m_dialog, &CEditFindDialog::RequestUsed,
                     [this](const EditFindRequest& request) { m_last = request; });
    m_dialog->show();
    m_dialog->raise();
    m_dialog->activateWindow();
}

// Searches with the last text, case and direction. There may be no dialog open, so the answer is
// ignored.
void CEditFindCommands::Repeat()
{
    if (HasLastRequest())
        m_target.FindNext(m_last, [](bool) {});
}

// Searches from the cursor, then once more from the opposite end, so a match behind the cursor is
// found too. If the second search fails as well, the cursor stays at that end and the old
// selection is gone.
bool CTextEditFindTarget::Find(const EditFindRequest& request)
{
    QTextDocument::FindFlags flags;
    if (request.matchCase)
        flags |= QTextDocument::FindCaseSensitively;
    if (request.backwards)
        flags |= QTextDocument::FindBackward;
    if (m_editor.find(request.text, flags))
        return true;
    // Once more from the other end.
    QTextCursor cursor = m_editor.textCursor();
    cursor.movePosition(request.backwards ? QTextCursor::End : QTextCursor::Start);
    m_editor.setTextCursor(cursor);
    return m_editor.find(request.text, flags);
}

void CTextEditFindTarget::FindNext(const EditFindRequest& request, std::function<void(bool found)> done)
{
    done(Find(request));
}

// Replaces just what is already selected as a match. With no match selected, the first call finds
// one and the next call replaces it.
void CTextEditFindTarget::ReplaceNext(const EditFindRequest& request, std::function<void(bool found)> done)
{
    QTextCursor cursor = m_editor.textCursor();
    // The inserted text takes the place of the selection and the editor's cursor ends up behind
    // it, so a forward search goes on after the replacement.
    if (CanReplace() && SelectionMatches(cursor.selectedText(), request))
        cursor.insertText(request.replacement);
    done(Find(request));
}

// Works through the document from its start, whatever the cursor position or the search direction.
// A read-only editor or an empty search text gives a count of zero.
void CTextEditFindTarget::ReplaceAll(const EditFindRequest& request, std::function<void(int replaced)> done)
{
    int replaced = 0;
    if (CanReplace() && !request.text.isEmpty()) {
        QTextDocument::FindFlags flags;
        if (request.matchCase)
            flags |= QTextDocument::FindCaseSensitively;
        QTextCursor edit(m_editor.document());
        // The edit block joins all the replacements into one step for Undo.
        edit.beginEditBlock();
        QTextCursor found = m_editor.document()->find(request.text, 0, flags);
        while (!found.isNull()) {
            found.insertText(request.replacement);
            ++replaced;
            // The cursor stands behind the inserted text, so replacements are not searched again:
            // "a" to "aa" in "aba" gives "aabaa" and a count of 2, and the loop ends.
            found = m_editor.document()->find(request.text, found, flags);
        }
        edit.endEditBlock();
    }
    done(replaced);
}

bool CTextEditFindTarget::CanReplace() const
{
    return !m_editor.isReadOnly();
}
