#pragma once

#include "platform/ui/CommandRouting.h"

#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtWidgets/QDialog>

#include <functional>
#include <memory>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTextEdit;

// What Find and Replace look for.
struct EditFindRequest
{
    QString text;
    QString replacement;
    bool matchCase = false;
    bool backwards = false;
};

// The text a Find or Replace works on. Answers may come later (a web page
// answers its scripts asynchronously), so each call reports through done.
class IEditFindTarget
{
public:
    virtual ~IEditFindTarget() = default;
    // Selects the next match from the selection on, wrapping at the end.
    virtual void FindNext(const EditFindRequest& request, std::function<void(bool found)> done) = 0;
    // Replaces the selection when it is a match, then selects the next one.
    virtual void ReplaceNext(const EditFindRequest& request, std::function<void(bool found)> done) = 0;
    virtual void ReplaceAll(const EditFindRequest& request, std::function<void(int replaced)> done) = 0;
    // False while the text cannot be changed (a read window).
    virtual bool CanReplace() const = 0;
};

// The small Find / Replace window of the editors: modeless over its editor,
// one per editor, the last search kept for Repeat.
class CEditFindDialog : public QDialog
{
    Q_OBJECT

public:
    CEditFindDialog(IEditFindTarget& target, bool replace, QWidget* parent);
    void SetRequest(const EditFindRequest& request);
    EditFindRequest Request() const;

Q_SIGNALS:
    void RequestUsed(const EditFindRequest& request);

private:
    void OnFindNext();
    void OnReplace();
    void OnReplaceAll();
    void ShowResult(const QString& text);

    IEditFindTarget& m_target;
    QLineEdit* m_find = nullptr;
    QLineEdit* m_replace = nullptr;
    QCheckBox* m_matchCase = nullptr;
    QCheckBox* m_backwards = nullptr;
    QLabel* m_result = nullptr;
};

// Find (57636), Replace (57641) and Repeat (57640) of one editor on a target.
// Repeat finds the last searched text again.
class CEditFindCommands
{
public:
    CEditFindCommands(IEditFindTarget& target, QWidget* owner);
    void Install(CCommandMap& commands, std::function<bool()> available);
    void ShowDialog(bool replace);
    void Repeat();
    bool HasLastRequest() const { return !m_last.text.isEmpty(); }
    CEditFindDialog* Dialog() const { return m_dialog; }

private:
    IEditFindTarget& m_target;
    QWidget* m_owner;
    EditFindRequest m_last;
    QPointer<CEditFindDialog> m_dialog;
};

// A QTextEdit as the target of Find and Replace.
class CTextEditFindTarget final : public IEditFindTarget
{
public:
    explicit CTextEditFindTarget(QTextEdit& editor) : m_editor(editor) {}
    void FindNext(const EditFindRequest& request, std::function<void(bool found)> done) override;
    void ReplaceNext(const EditFindRequest& request, std::function<void(bool found)> done) override;
    void ReplaceAll(const EditFindRequest& request, std::function<void(int replaced)> done) override;
    bool CanReplace() const override;

private:
    bool Find(const EditFindRequest& request);
    QTextEdit& m_editor;
};
