/*
 * Checks where InsertSignature puts a signature in a compose window: into the HTML editor when
 * that is usable, otherwise as text at the end of the plain body. A small target class implements
 * the insertion interface with a real web editor and a text edit, and keeps the text and HTML it
 * is handed. An HTML test has to load a document before it inserts, and reads the result back
 * through an asynchronous call.
 */
#include "mail/window/ui/MailWebView2Ctrl.h"
#include "mail/window/ui/SignatureDialog.h"
#include "support/TestEnvironment.h"

#include <QtGui/QTextCursor>
#include <QtWidgets/QTextEdit>

#include <gtest/gtest.h>

#include <optional>

namespace {

// A compose window as a signature sees it: the real HTML editor and a
// rich-edit body.
class CComposeStandIn final : public ISignatureInsertionTarget
{
public:
    CComposeStandIn()
    {
        window.resize(800, 600);
        editor = new CMailWebView2Ctrl(&window);
        editor->setGeometry(0, 0, 800, 300);
        body = new QTextEdit(&window);
        body->setGeometry(0, 300, 800, 300);
        // isVisible stays false for the child editor until its window is shown, and
        // IsHtmlEditorUsable relies on it.
        window.show();
    }

    void KeepSignature(const CString& text, const CString& html) override
    {
        keptText = text;
        keptHtml = html;
    }
    bool IsHtmlEditorUsable() const override { return editor->isVisible(); }
    bool AppendEditorHtml(const CString& html) override
    {
        editor->setFocus();
        return editor->AppendHtml(html);
    }
    void InsertBodyTextAtEnd(const CString& text) override
    {
        // The cursor is a copy, so moving it leaves the widget's caret alone until setTextCursor.
        QTextCursor cursor = body->textCursor();
        cursor.movePosition(QTextCursor::End);
        QString plain = text.q();
        plain.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        cursor.insertText(plain);
        body->setTextCursor(cursor);
    }

    void Load(const CString& html)
    {
        // The handler is connected before SetHtml, so the signal cannot be missed.
        bool ready = false;
        const auto connection =
            QObject::connect(editor, &CMailWebView2Ctrl::DocumentReady, [&](bool ok) { ready = ok; });
        editor->SetHtml(html);
        ASSERT_TRUE(WaitFor([&]() { return ready; }, 20000)) << "the document never finished loading";
        QObject::disconnect(connection);
    }

    CString Html()
    {
        // An empty optional means no answer yet, which an empty document could not express.
        std::optional<CString> html;
        editor->GetHtml(&window, [&](bool ok, const CString& text) { html = ok ? text : CString(L"<failed>"); });
        EXPECT_TRUE(WaitFor([&]() { return html.has_value(); }, 10000));
        return html.value_or(CString(L""));
    }

    QWidget window;
    CMailWebView2Ctrl* editor = nullptr;
    QTextEdit* body = nullptr;
    CString keptText;
    CString keptHtml;
};

TEST(SignatureInsertionTest, HtmlLandsAfterTheQuotedOriginal)
{
    CComposeStandIn compose;
    compose.editor->SetEditable(true);
    compose.Load(CString(L"<p>Thanks, see below.</p><blockquote><p>The quoted original</p></blockquote>"));
    const CString html(L"<div class=\"tavmora-signature\"><p><b>Jane Doe</b></p></div>");
    InsertSignature(compose, CString(L"Jane Doe"), html);
    EXPECT_EQ(compose.keptHtml, html);
    EXPECT_EQ(compose.keptText, CString(L"Jane Doe"));
    // The editor may apply the insertion late, so the document is fetched again until the
    // signature appears.
    ASSERT_TRUE(WaitFor([&]() { return compose.Html().Find(L"tavmora-signature") >= 0; }));
    const CString document = compose.Html();
    EXPECT_GT(document.Find(L"tavmora-signature"), document.Find(L"The quoted original")) << document.ToStdString();
    EXPECT_TRUE(compose.body->toPlainText().isEmpty());
}

TEST(SignatureInsertionTest, TextGoesAfterTheBodysTextWithoutAnHtmlEditor)
{
    CComposeStandIn compose;
    compose.editor->hide();
    compose.body->setPlainText(QStringLiteral("Hello Bob,\n\n> quoted line"));
    // With the caret at the start, text inserted at the caret would land before "Hello Bob,". The
    // expected text has it last, on a new line.
    compose.body->moveCursor(QTextCursor::Start);
    InsertSignature(compose, CString(L"Jane Doe\r\nAcme"), CString(L"<div class=\"tavmora-signature\">x</div>"));
    EXPECT_EQ(compose.body->toPlainText(), QStringLiteral("Hello Bob,\n\n> quoted line\nJane Doe\nAcme"));

    // A signature without text and without a usable editor adds nothing.
    InsertSignature(compose, CString(L""), CString(L"<div>x</div>"));
    EXPECT_EQ(compose.body->toPlainText(), QStringLiteral("Hello Bob,\n\n> quoted line\nJane Doe\nAcme"));
}

} // namespace
