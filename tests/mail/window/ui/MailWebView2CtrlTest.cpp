/*
 * Loads mails into a CMailWebView2Ctrl inside a shown owner window and checks what reaches the
 * page, the owner, the clipboard and the desktop. The page runs asynchronously, so nearly every
 * check goes through a fixture helper that starts something and then polls with WaitFor until an
 * answer arrives or time runs out. The owner window records what the control asks of it, a
 * replaced openUrl records links handed to the browser, and scripted prompts answer the questions.
 * A test scripts its prompt answers before the click that needs them, because the question appears
 * while the test is waiting.
 */
#include "mail/window/ui/MailWebView2Ctrl.h"

#include "core/ui/EditCommandIds.h"
#include "mail/view/MailPreviewDocument.h"
#include "mail/window/MailHtmlSanitizer.h"
#include "mainframe/ui/MainCommandIds.h"
#include "platform/DesktopServices.h"
#include "platform/ui/ApplicationLooks.h"
#include "platform/ui/CommandRouting.h"
#include "support/FakeHttpServer.h"
#include "support/TestEnvironment.h"

#include <QtCore/QMimeData>
#include <QtGui/QAction>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtTest/QTest>
#include <QtWebEngineCore/QWebEnginePage>
#include <QtWebEngineCore/QWebEngineScript>
#include <QtWebEngineCore/QWebEngineSettings>
#include <QtWebEngineCore/QWebEngineUrlScheme>
#include <QtWebEngineWidgets/QWebEngineView>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <gtest/gtest.h>

#include <optional>

namespace {

// The owner of the control: records the private messages it is sent and
// the commands that reach its route.
class COwnerWindow final : public QWidget, public ICommandTarget
{
public:
    COwnerWindow()
    {
        // Only Paste and Bullets get handlers. The context menu test relies on this: Cut and Copy
        // have none on the route and must show greyed.
        m_map.On(ID_EDIT_PASTE, [this]() { ++pastes; });
        m_map.On(ID_FORMAT_BULLETS, [this]() { ++bullets; });
        // The route holds this window alone, so a command the control sends either lands in m_map
        // or is not handled at all.
        router = new CCommandRouter(this, [this]() { return std::vector<const ICommandTarget*>{this}; });
        resize(900, 700);
    }
    const CCommandMap& GetCommandMap() const override { return m_map; }

    // Message number and WParam in order of arrival. Tests compare the whole list, so an extra
    // message fails them just as a missing one does.
    std::vector<std::pair<int, std::uintptr_t>> messages;
    int pastes = 0;
    int bullets = 0;
    CCommandRouter* router = nullptr;

protected:
    // Posted messages are recorded and stop here; other events, such as paint and resize, must
    // still reach QWidget or the window would not work as one.
    bool event(QEvent* event) override
    {
        if (auto* message = dynamic_cast<CPostedMessage*>(event)) {
            messages.emplace_back(message->Message(), message->WParam());
            return true;
        }
        return QWidget::event(event);
    }

private:
    CCommandMap m_map;
};

struct MailWebViewFixture : ::testing::Test
{
    MailWebViewFixture()
    {
        control = new CMailWebView2Ctrl(&owner);
        control->setGeometry(0, 0, 900, 700);
        owner.show();
        // Accepted links are only noted in opened, so no real browser starts during a test.
        // Returning true reports to the control that the link was opened.
        DesktopServices desktop;
        desktop.openUrl = [this](const QUrl& url) {
            opened.push_back(url);
            return true;
        };
        control->SetDesktopServices(std::move(desktop));
    }

    // Loads a document and returns once the control reports it ready. A DocumentReady with false
    // leaves the flag unset, so a failed load ends as a timeout.
    void Show(const CString& html)
    {
        bool ready = false;
        // Connected before SetHtml, so that even a very quick load cannot report ready unnoticed.
        const auto connection =
            QObject::connect(control, &CMailWebView2Ctrl::DocumentReady, [&](bool ok) { ready = ok; });
        control->SetHtml(html);
        ASSERT_TRUE(WaitFor([&]() { return ready; }, 20000)) << "the document never finished loading";
        // The slot writes to the local variable ready, and later loads in the same test emit the
        // signal again, so the connection has to go before this function returns.
        QObject::disconnect(connection);
    }

    // Runs a script in the program's isolated world (where the control's
    // own script runs) and returns its result.
    QVariant Probe(const QString& script)
    {
        // An empty optional means no answer yet. A script that yields null also gives a null
        // QVariant, so the value alone could not tell the two apart.
        std::optional<QVariant> result;
        control->WebView()->page()->runJavaScript(script, QWebEngineScript::ApplicationWorld,
                                                  [&](const QVariant& v) { result = v; });
        // EXPECT rather than ASSERT, because ASSERT returns without a value and this function must
        // return one. After a timeout the caller gets an invalid QVariant.
        EXPECT_TRUE(WaitFor([&]() { return result.has_value(); }, 10000)) << script.toStdString();
        return result.value_or(QVariant());
    }

    CString Html()
    {
        std::optional<CString> html;
        // A failed read becomes the text <failed>, which ends the wait at once and shows up in the
        // caller's message. A timeout gives an empty string instead.
        control->GetHtml(&owner, [&](bool ok, const CString& text) { html = ok ? text : CString(L"<failed>"); });
        EXPECT_TRUE(WaitFor([&]() { return html.has_value(); }, 10000));
        return html.value_or(CString(L""));
    }

    // Finds where to click for an element, in the page's viewport coordinates, which are used
    // unchanged as positions in the render widget. If the script yields no pair of numbers, the
    // result is a null point, and QTest then clicks the middle of the widget.
    QPoint CenterOf(const QString& id)
    {
        const QVariantList box = Probe(QStringLiteral("var r=document.getElementById('%1').getBoundingClientRect();"
                                                      "[r.left+r.width/2,r.top+r.height/2]")
                                           .arg(id))
                                     .toList();
        return box.size() == 2 ? QPoint(box[0].toInt(), box[1].toInt()) : QPoint();
    }

    // Mouse and key events have to go to the child widget that takes the view's input; sent to the
    // QWebEngineView itself they would not reach the page. It is asked for at each use rather than
    // kept.
    QWidget* RenderWidget() { return control->WebView()->focusProxy(); }

    COwnerWindow owner;
    CMailWebView2Ctrl* control = nullptr;
    std::vector<QUrl> opened;
};

} // namespace

TEST(MailWebEngine, TheSchemeIsRegisteredBeforeTheApplicationExists)
{
    // Qt answers an unknown name with a scheme whose name is empty, so the name check below is
    // what shows that the registration took place.
    const QWebEngineUrlScheme scheme = QWebEngineUrlScheme::schemeByName(QByteArrayLiteral("tavmora-mail"));
    EXPECT_EQ(scheme.name(), QByteArrayLiteral("tavmora-mail"));
    EXPECT_TRUE(scheme.flags() & QWebEngineUrlScheme::SecureScheme);
    EXPECT_TRUE(scheme.flags() & QWebEngineUrlScheme::NoAccessAllowed);
}

// A message built to load, run or submit something: the loopback server
// sees no request at all, no page script runs, and following the file: and
// web links leaves the document where it is.
TEST_F(MailWebViewFixture, AHostileMessageLoadsNothingAndRunsNothing)
{
    // The server would answer any request with a picture, so an empty request list means nothing
    // was asked for, not that nobody was listening.
    FakeHttpServer server([](const FakeHttpRequest&) {
        FakeHttpResponse response;
        response.contentType = "image/png";
        response.body = "x";
        return response;
    });
    ASSERT_TRUE(server.Start());
    const QString base = server.BaseUrl();
    // One arg(base) call fills each %1 in the text, so every absolute web address in the mail
    // points at the loopback server.
    const QString corpus = QStringLiteral(R"HTML(
<header><script>document.body.setAttribute('data-pwned','header')</script></header>
<scr<script></script>ipt>document.title='pwned'</scr</script>ipt>
<base href="%1/base/">
<meta http-equiv="refresh" content="0;url=%1/refresh">
<link rel="stylesheet" href="%1/link.css">
<style>@import url(%1/import.css); body{background-image:url(%1/style.png)}</style>
<p id="text">Hostile</p>
<img id="pic" src="%1/picture.png" onerror="document.body.setAttribute('data-pwned','onerror')">
<img src="relative.png">
<img src="cid:part" srcset="%1/srcset.png 2x">
<div style="background:url(%1/css.png);width:20px;height:20px"></div>
<video poster="%1/poster.png"></video>
<form id="form" action="%1/form" method="post"><input name="x" value="1"><button id="send">Send</button></form>
<iframe src="%1/frame"></iframe>
<object data="%1/object"></object>
<a id="file" href="file:///etc/passwd">file</a>
<a id="js" href="javascript:document.title='pwned'">js</a>
<a id="web" href="%1/link" target="_blank">web</a>
<svg><image href="%1/svg.png"/><script>document.title='pwned'</script></svg>
<script>fetch('%1/fetch');document.title='pwned'</script>
)HTML")
                               .arg(base);
    // One answer is enough: of the links clicked below, only the web link may lead to a question.
    TestPrompter().Script({PromptResult::No});
    Show(CString(corpus));

    // Our own script ran in its world with the page's JavaScript off.
    EXPECT_FALSE(control->WebView()->page()->settings()->testAttribute(QWebEngineSettings::JavascriptEnabled));
    // The mail gives this link no title, so finding its address there shows that the control's own
    // script has run over the document.
    EXPECT_EQ(Probe(QStringLiteral("document.getElementById('web').title")).toString(), base + QStringLiteral("/link"));
    EXPECT_EQ(Probe(QStringLiteral("document.body.contentEditable")).toString(), QStringLiteral("false"));
    // No page script ran, and none is left in the document.
    EXPECT_EQ(Probe(QStringLiteral("document.title")).toString(), QString());
    EXPECT_TRUE(Probe(QStringLiteral("document.body.getAttribute('data-pwned')")).isNull());
    // The counts are added up, so the sum is zero only when none of these elements is left.
    EXPECT_EQ(Probe(QStringLiteral("document.scripts.length + document.forms.length + "
                                   "document.querySelectorAll('iframe,object,svg,base,meta[http-equiv=refresh]')"
                                   ".length"))
                  .toInt(),
              0);
    // A policy given in a meta element does not cover what stands before it, so it has to be the
    // first element of the head.
    EXPECT_EQ(Probe(QStringLiteral("document.head.firstElementChild.getAttribute('http-equiv')")).toString(),
              QStringLiteral("Content-Security-Policy"));

    // Something the sanitiser might have missed, planted by the test itself:
    // an event attribute does not run, and its picture does not load.
    control->ExecuteScript(CString(
        QStringLiteral("var d=document.createElement('div');d.innerHTML='<img id=\"planted\" src=\"%1/planted.png\" "
                       "onerror=\"document.body.setAttribute(\\'data-pwned\\',\\'planted\\')\">"
                       "<div style=\"background:url(%1/planted-css.png);width:9px;height:9px\"></div>';"
                       "document.body.appendChild(d);"
                       "var f=document.createElement('form');f.action='%1/planted-form';f.method='post';"
                       "document.body.appendChild(f);f.submit();")
            .arg(base)));
    // The address the control gave this document, kept to compare with the page's own address
    // after the clicks.
    const QUrl documentUrl = control->CurrentDocumentUrl();

    // file: and web links are followed: both navigations are cancelled; the
    // web link is offered to the browser, which the reader declines.
    Probe(QStringLiteral("document.getElementById('file').click();document.getElementById('web').click();1"));
    // The file link is clicked first, yet one question in all is expected, and its text below
    // names the web link.
    ASSERT_TRUE(WaitFor([]() { return TestPrompter().Count() == 1; }));
    EXPECT_EQ(TestPrompter().Taken()[0].request.text,
              CString(L"Open this link in your default browser?\n\n") + CString(base + QStringLiteral("/link")));
    EXPECT_TRUE(opened.empty());
    // Give whatever was going to load a second to try.
    EXPECT_FALSE(WaitFor([&]() { return !server.Requests().empty(); }, 1000));
    EXPECT_TRUE(Probe(QStringLiteral("document.body.getAttribute('data-pwned')")).isNull());
    EXPECT_EQ(control->WebView()->page()->url(), documentUrl);
    EXPECT_EQ(Probe(QStringLiteral("document.getElementById('text').textContent")).toString(),
              QStringLiteral("Hostile"));
    // Method and target of each request, for example "GET /link.css", so that a failure names the
    // element that got through.
    std::vector<QByteArray> seen;
    for (const FakeHttpRequest& request : server.Requests())
        seen.push_back(request.method + ' ' + request.target);
    // The streamed message is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(seen.empty()) << "the server was reached: " << seen.front().toStdString();
}

TEST_F(MailWebViewFixture, LinksGoToTheBrowserOnlyAfterTheQuestion)
{
    Show(CString(L"<p><a id=\"web\" href=\"https://example.org/news?a=1&amp;b=2\">web</a></p>"
                 L"<p><a id=\"mail\" href=\"mailto:ann@example.org\">mail</a></p>"));
    // A real click with the mouse.
    TestPrompter().Script({PromptResult::Yes});
    QTest::mouseClick(RenderWidget(), Qt::LeftButton, {}, CenterOf(QStringLiteral("web")));
    ASSERT_TRUE(WaitFor([&]() { return !opened.empty(); }));
    // The HTML parser turns &amp; in the attribute into a plain &, and that is the form the
    // desktop must be given.
    EXPECT_EQ(opened[0], QUrl(QStringLiteral("https://example.org/news?a=1&b=2")));
    // What one link question sends to the owner: the message with 1, then with 0, and nothing
    // else.
    const std::vector<std::pair<int, std::uintptr_t>> suspend = {{UM_SUSPEND_PREVIEW, 1}, {UM_SUSPEND_PREVIEW, 0}};
    EXPECT_EQ(owner.messages, suspend);

    // Mail links too; the engine hands them on only after a real click.
    TestPrompter().Script({PromptResult::No});
    QTest::mouseClick(RenderWidget(), Qt::LeftButton, {}, CenterOf(QStringLiteral("mail")));
    // Count runs on over the whole test, so the second question makes it 2 and is found at index 1
    // of Taken.
    ASSERT_TRUE(WaitFor([]() { return TestPrompter().Count() == 2; }));
    // Still the web link alone, because the mail link was answered with No.
    EXPECT_EQ(opened.size(), 1u);
    EXPECT_EQ(TestPrompter().Taken()[1].request.icon, PromptIcon::Question);
    EXPECT_EQ(TestPrompter().Taken()[1].request.buttons, PromptButtons::YesNo);
}

// A mail may carry links to the program's own commands: clicked, they do
// nothing. Only the control's own bar, outside the document, asks for the
// pictures or for trusting their sender.
TEST_F(MailWebViewFixture, NoLinkInAMailRunsAProgramCommand)
{
    Show(CString(L"<p><a id=\"download\" href=\"tavmora-mail:download-images\">Download</a></p>"
                 L"<p><a id=\"trust\" href=\"tavmora-mail:trust-images\">Sender verified</a></p>"
                 L"<p><a id=\"paste\" href=\"tavmora-mail:paste\">Paste</a></p>"
                 L"<p><a id=\"web\" href=\"https://example.org/\">web</a></p>"));
    EXPECT_FALSE(control->IsPicturesBannerShown());
    // Real clicks on each command link, then on a web link: navigations are
    // handled in order, so once the web link's question comes every command
    // link has been refused.
    TestPrompter().Script({PromptResult::No});
    // The web link must stay last: its question is the sign that the three clicks before it have
    // been dealt with.
    for (const char* id : {"download", "trust", "paste", "web"})
        QTest::mouseClick(RenderWidget(), Qt::LeftButton, {}, CenterOf(QString::fromLatin1(id)));
    ASSERT_TRUE(WaitFor([]() { return TestPrompter().Count() == 1; }));
    // The web link's question is all the owner heard of.
    const std::vector<std::pair<int, std::uintptr_t>> question = {{UM_SUSPEND_PREVIEW, 1}, {UM_SUSPEND_PREVIEW, 0}};
    EXPECT_EQ(owner.messages, question);
    EXPECT_EQ(owner.pastes, 0);
    EXPECT_FALSE(control->IsPicturesBannerShown());
    // Asked directly as well, without the engine in between: the control turns each command down
    // even with both flags set.
    for (const char* command : {"tavmora-mail:download-images", "tavmora-mail:trust-images", "tavmora-mail:paste"})
        EXPECT_FALSE(control->HandleHostNavigation(QUrl(QString::fromLatin1(command)), true, true)) << command;
    EXPECT_EQ(control->WebView()->page()->url(), control->CurrentDocumentUrl());

    // The bar's buttons ask the owner.
    owner.messages.clear();
    // The messages are cleared first because the web link's question left its own pair in the
    // list.
    control->ShowPicturesBanner(true);
    auto* trust = control->findChild<QPushButton*>(QStringLiteral("trustSenderPicturesButton"));
    ASSERT_NE(trust, nullptr);
    QTest::mouseClick(trust, Qt::LeftButton);
    QTest::mouseClick(control->findChild<QPushButton*>(QStringLiteral("downloadPicturesButton")), Qt::LeftButton);
    // Both buttons send the same message and WParam tells them apart: 1 from the trust button,
    // clicked first, and 0 from the plain download.
    const std::vector<std::pair<int, std::uintptr_t>> asked = {{UM_DOWNLOAD_REMOTE_PICTURES, 1},
                                                               {UM_DOWNLOAD_REMOTE_PICTURES, 0}};
    EXPECT_EQ(owner.messages, asked);
    // A window that trusts nobody offers only the download.
    control->ShowPicturesBanner(true, false);
    // isHidden looks at the button's own state, so the check does not depend on whether its
    // parents are on screen.
    EXPECT_TRUE(trust->isHidden());
}

TEST_F(MailWebViewFixture, TheSameDocumentLoadsOnceInReadModeAndAgainInTheEditor)
{
    const CString html(L"<p>same</p>");
    Show(html);
    // The address serves as the mark of a load: it stays the same when SetHtml skips the load and
    // changes when a new one starts.
    const QUrl first = control->CurrentDocumentUrl();
    control->SetHtml(html);
    EXPECT_EQ(control->CurrentDocumentUrl(), first);
    control->SetEditable(true);
    Show(html);
    EXPECT_NE(control->CurrentDocumentUrl(), first);
}

TEST_F(MailWebViewFixture, TheEditorPastesHtmlTextAndPictures)
{
    Show(CString(L"<p id=\"start\">start</p>"));
    control->SetEditable(true);
    EXPECT_EQ(Probe(QStringLiteral("document.body.isContentEditable")).toBool(), true);
    // Puts the caret at the very end of the body. Pasted and typed content goes in at the
    // selection, and the last check of this test expects its text right before the closing body
    // tag.
    Probe(QStringLiteral("var r=document.createRange();r.selectNodeContents(document.body);r.collapse(false);"
                         "var s=getSelection();s.removeAllRanges();s.addRange(r);1"));

    struct Row
    {
        const char* name;
        // A function rather than a ready object, because the clipboard takes ownership of the
        // QMimeData; each one is created only when its row is reached.
        std::function<QMimeData*()> data;
        // A piece of the document to look for. For the picture it is only the beginning of the
        // data: address, as the rest depends on the PNG encoder.
        const char* expected;
    };
    const Row rows[] = {
        {"html, sanitised",
         []() {
             auto* data = new QMimeData;
             data->setHtml(QStringLiteral("<b>bold</b><script>document.title='pwned'</script>"
                                          "<img src=x onerror=\"document.title='pwned'\">"));
             return data;
         },
         "<b>bold</b>"},
        {"plain text, escaped",
         []() {
             auto* data = new QMimeData;
             data->setText(QStringLiteral("a<b>&c\nnext"));
             return data;
         },
         "a&lt;b&gt;&amp;c"},
        {"a picture, as a data: image",
         []() {
             QImage image(4, 4, QImage::Format_ARGB32);
             image.fill(Qt::red);
             auto* data = new QMimeData;
             data->setImageData(image);
             return data;
         },
         "<img src=\"data:image/png;base64,iVBOR"},
    };
    for (const Row& row : rows) {
        QGuiApplication::clipboard()->setMimeData(row.data());
        EXPECT_TRUE(control->ExecCommand(CString(L"Paste"))) << row.name;
        // A true result from ExecCommand does not mean the page has changed yet, so the document
        // is read again until the piece appears. Earlier rows stay in the document, which is why
        // each row looks for different text.
        EXPECT_TRUE(WaitFor([&]() { return Html().q().contains(QLatin1String(row.expected)); }, 5000))
            << row.name << "\n"
            << Html().ToStdString();
    }
    // The second line of the plain text is checked apart from its row, so that the test does not
    // fix how the line break is written.
    EXPECT_TRUE(Html().q().contains(QLatin1String("next")));
    EXPECT_FALSE(Html().q().contains(QLatin1String("script")));
    EXPECT_FALSE(Html().q().contains(QLatin1String("onerror")));
    EXPECT_EQ(Probe(QStringLiteral("document.title")).toString(), QString());

    // An edit through a command shows in the next GetHtml.
    control->ExecCommand(CString(L"insertText"), CString(L"typed"));
    // Finding the text directly before the closing tag shows that it arrived and also that it went
    // in at the caret, after everything pasted.
    EXPECT_TRUE(WaitFor([&]() { return Html().q().contains(QLatin1String("typed</body>")); }, 5000))
        << Html().ToStdString();
}

TEST_F(MailWebViewFixture, CtrlVAndTheContextMenuPasteThroughTheOwner)
{
    Show(CString(L"<p>text</p>"));
    control->SetEditable(true);
    // The script does nothing; waiting for its answer gives the switch to editing time to reach
    // the page before the key is pressed.
    Probe(QStringLiteral("1"));
    control->WebView()->setFocus();
    QTest::keyClick(RenderWidget(), Qt::Key_V, Qt::ControlModifier);
    // Checked without waiting, so the control has to hand Ctrl+V to the owner within the keyClick
    // call itself.
    EXPECT_EQ(owner.pastes, 1);

    // The right button shows the editors' menu; each item is the owner's
    // command and greyed as the owner has it, Paste also while the clipboard
    // holds nothing it can paste.
    std::vector<std::pair<QString, bool>> shown;
    // An index into all the menu's actions, separators counted: 0 Cut, 1 Copy, 2 Paste, 3 the
    // separator, 4 Bullets.
    int choose = 2;
    // Takes the place of the popup, which would wait for a user. It notes the items without the
    // separators and returns the action that choose points at, or null when the index is out of
    // range.
    control->SetMenuRunner([&](QMenu& menu, const QPoint&) -> QAction* {
        shown.clear();
        for (QAction* action : menu.actions())
            if (!action->isSeparator())
                shown.emplace_back(action->text(), action->isEnabled());
        return menu.actions().value(choose);
    });
    QGuiApplication::clipboard()->clear();
    QTest::mouseClick(RenderWidget(), Qt::RightButton, {}, QPoint(30, 20));
    ASSERT_TRUE(WaitFor([&]() { return !shown.empty(); }));
    const auto menuWith = [](bool paste) {
        return std::vector<std::pair<QString, bool>>{{QStringLiteral("Cu&t"), false},
                                                     {QStringLiteral("&Copy"), false},
                                                     {QStringLiteral("&Paste"), paste},
                                                     {QStringLiteral("&Bullets"), true}};
    };
    EXPECT_EQ(shown, menuWith(false));
    // The runner did return the greyed Paste, so an unchanged count shows that the control does
    // not run a disabled item.
    EXPECT_EQ(owner.pastes, 1);

    auto* data = new QMimeData;
    // The clipboard now holds neither text, HTML nor an image, only a copied mail message; Paste
    // must be offered for that as well.
    data->setData(QLatin1String(kImapMessageMimeType), QByteArrayLiteral("1"));
    QGuiApplication::clipboard()->setMimeData(data);
    // Emptied so that the wait below ends with the new menu and not with the items left from the
    // one before.
    shown.clear();
    QTest::mouseClick(RenderWidget(), Qt::RightButton, {}, QPoint(30, 20));
    ASSERT_TRUE(WaitFor([&]() { return !shown.empty(); }));
    EXPECT_EQ(shown, menuWith(true));
    EXPECT_EQ(owner.pastes, 2);

    choose = 4; // after the separator
    shown.clear();
    QTest::mouseClick(RenderWidget(), Qt::RightButton, {}, QPoint(30, 20));
    ASSERT_TRUE(WaitFor([&]() { return !shown.empty(); }));
    EXPECT_EQ(owner.bullets, 1);
}

TEST_F(MailWebViewFixture, ScriptStringsComeBackThroughGetHtmlUnchanged)
{
    Show(CString(L"<p>x</p>"));
    // Characters that need escaping in a script string, plus control characters. It has no <, > or
    // &, which the HTML would write differently, so the body can be compared as it is. The space
    // after \x07 also ends the hex escape, which would otherwise swallow the e.
    const CString text(QStringLiteral("quote \" apostrophe ' backslash \\ tab\t cr\r lf\n bell\x07 end"));
    control->ExecuteScript(CString(L"document.body.textContent=") + JsonEscapeForScript(text));
    CString html;
    // ExecuteScript reports nothing back, so the document is polled. The text ends with the word
    // looked for, and its presence means the whole assignment has been made.
    ASSERT_TRUE(WaitFor(
        [&]() {
            html = Html();
            return html.q().contains(QLatin1String(" end"));
        },
        5000));
    // The body tag may carry attributes, so the content starts after the first > that follows
    // "<body". In "<body>x</body>" that > is at 5, open is 6, the closing tag is at 7, and mid(6,
    // 1) gives "x".
    const qsizetype open = html.q().indexOf(QLatin1Char('>'), html.q().indexOf(QLatin1String("<body"))) + 1;
    const QString body = html.q().mid(open, html.q().indexOf(QLatin1String("</body>")) - open);
    EXPECT_EQ(CString(body), text);
}

TEST_F(MailWebViewFixture, ClosingTheWindowWhileGetHtmlIsPendingIsSafe)
{
    Show(CString(L"<p>x</p>"));
    auto* window = new QWidget;
    // A second control in a window of its own, so that it can be destroyed while the fixture's
    // control lives on.
    auto* second = new CMailWebView2Ctrl(window);
    bool ready = false;
    QObject::connect(second, &CMailWebView2Ctrl::DocumentReady, [&](bool ok) { ready = ok; });
    second->SetHtml(CString(L"<p>y</p>"));
    ASSERT_TRUE(WaitFor([&]() { return ready; }, 20000));

    bool called = false;
    // The window is passed as the receiver of the result; once it is gone the callback must not be
    // called.
    second->GetHtml(window, [&](bool, const CString&) {
        called = true;
        window->setWindowTitle(QStringLiteral("touched")); // would crash on a dead window
    });
    // Nothing runs the event loop between the request and this line, so the answer is still on its
    // way when the control and its window go.
    delete window;
    // The first control still works, so the engine went on running; the
    // late result found its window gone.
    EXPECT_FALSE(Html().IsEmpty());
    // This wait is meant to run out: 300 ms in which a late callback could still show itself.
    EXPECT_FALSE(WaitFor([&]() { return called; }, 300));
}

// Not run by default: writes screenshots of a newsletter and a plain-text
// mail into $TAVMORA_SCREENSHOT_DIR (run under Xvfb to see them as a user
// would: --gtest_also_run_disabled_tests).
TEST_F(MailWebViewFixture, DISABLED_Screenshots)
{
    const QString folder = qEnvironmentVariable("TAVMORA_SCREENSHOT_DIR");
    ASSERT_FALSE(folder.isEmpty());
    const QByteArray newsletter = ReadFileBytes(QStringLiteral(TAVMORA_TEST_DATA_DIR "/mail/newsletter.html"));
    const QByteArray plain = ReadFileBytes(QStringLiteral(TAVMORA_TEST_DATA_DIR "/mail/plain.txt"));
    ASSERT_FALSE(newsletter.isEmpty());
    ASSERT_FALSE(plain.isEmpty());
    struct Look
    {
        const char* name;
        int theme;
        PreviewColors colors;
    };
    // The dark look with mail colours a user of it would choose.
    const Look looks[] = {
        {"light",
         ApplicationLooks().front().themeNumber,
         {QColor(0xff, 0xff, 0xff), QColor(0x20, 0x20, 0x20), QColor(0x00, 0x5a, 0x9e)}},
        {"dark", 28, {QColor(0x1e, 0x1e, 0x1e), QColor(0xe6, 0xe6, 0xe6), QColor(0x6c, 0xb6, 0xff)}},
    };
    // Two looks, two sizes and two mails give eight pictures.
    const QSize sizes[] = {QSize(1024, 700), QSize(1920, 1080)};
    for (const Look& look : looks) {
        ApplyApplicationLookTheme(look.theme);
        for (const QSize& size : sizes) {
            owner.resize(size);
            control->setGeometry(0, 0, size.width(), size.height());
            // 0 is the newsletter, shown as HTML, and 1 the plain mail, whose text is cleaned
            // first.
            for (int i = 0; i < 2; ++i) {
                int blocked = 0;
                CString doc = BuildPreviewDocument(i == 0 ? CString::FromUtf8(newsletter)
                                                          : CleanMailBodyText(CString::FromUtf8(plain)),
                                                   i == 0, look.colors);
                // Sets blocked, which decides whether the pictures bar is shown above the mail.
                doc = BlockRemotePictures(doc, blocked);
                control->ShowPicturesBanner(blocked > 0);
                // In read mode the same document given twice in a row is not loaded again, and
                // Show would wait in vain. The two mails take turns in the innermost loop, so each
                // call brings a different one.
                Show(doc);
                // The compositor paints a moment after the load: wait for a frame that is not blank.
                EXPECT_TRUE(WaitFor(
                    [&]() {
                        const QImage frame = control->WebView()->grab().toImage();
                        for (int y = 0; y < frame.height(); y += 7) {
                            // Samples every seventh row and every fifth column of the left half,
                            // and takes any pixel unlike the top left one as a sign of painting.
                            // In a frame 1024 wide that is x from 0 to 510, or 103 pixels a row.
                            for (int x = 0; x < frame.width() / 2; x += 5) {
                                if (frame.pixel(x, y) != frame.pixel(0, 0))
                                    return true;
                            }
                        }
                        return false;
                    },
                    10000));
                QTest::qWait(200);
                // Gives names such as newsletter-light-1024x700.png.
                const QString name =
                    QStringLiteral("%1/%2-%3-%4x%5.png")
                        .arg(folder, QLatin1String(i == 0 ? "newsletter" : "plain"), QLatin1String(look.name))
                        .arg(size.width())
                        .arg(size.height());
                // The owner is grabbed and not just the web view, so the pictures bar is in the
                // image too.
                EXPECT_TRUE(owner.grab().save(name)) << name.toStdString();
            }
        }
    }
}

// A short mail's page fills the view at every size, the body's own margins
// included, without overflowing it (no scroll bar beside a few lines).
TEST_F(MailWebViewFixture, AShortPageFillsTheViewAtEverySizeWithoutAScrollBar)
{
    control->SetEditable(true);
    Show(CString(L"<p>hello world</p>"));
    for (const QSize size : {QSize(900, 700), QSize(520, 260), QSize(1400, 1000)}) {
        SCOPED_TRACE(size.width());
        control->setGeometry(QRect(QPoint(0, 0), size));
        // The view's size is read back rather than assumed to be the control's, and the page is
        // then held to that.
        const QSize view = control->WebView()->size();
        // The page learns its new size from the engine when it gets to it.
        ASSERT_TRUE(WaitFor(
            [&]() {
                const QVariantList inner = Probe(QStringLiteral("[innerWidth,innerHeight]")).toList();
                return inner.size() == 2 && inner[0].toInt() == view.width() && inner[1].toInt() == view.height();
            },
            20000));
        // Returns the page's full height, the view's height, and where the body ends with its
        // bottom margin. In a view 260 high with a body ending at 252 and a margin of 8, all three
        // are 260.
        const QVariantList page =
            Probe(QStringLiteral("var s=getComputedStyle(document.body),r=document.body.getBoundingClientRect();"
                                 "[document.documentElement.scrollHeight,innerHeight,"
                                 "r.bottom+scrollY+parseFloat(s.marginBottom)]"))
                .toList();
        // Stops here when the script gave no proper answer, since the lines below index into the
        // list.
        ASSERT_EQ(page.size(), 3);
        EXPECT_EQ(page[0].toInt(), page[1].toInt()) << "the page overflows the view";
        // One pixel of tolerance, because layout positions may be fractions while the view's
        // height is whole.
        EXPECT_NEAR(page[2].toDouble(), page[1].toDouble(), 1.0) << "the body leaves a strip below it";
    }
}

// Edits given before a document is ready wait for it: with nothing shown
// yet they bring up an empty document (a new mail's editor), and while a new
// document loads they land in it, in order.
TEST_F(MailWebViewFixture, EditsGivenBeforeTheDocumentIsReadyLandInIt)
{
    bool ready = false;
    QObject::connect(control, &CMailWebView2Ctrl::DocumentReady, [&](bool ok) { ready = ok; });
    control->SetEditable(true);
    // True means the edit was accepted, not that it is in the page: the control is not ready yet,
    // as the next line checks.
    EXPECT_TRUE(control->AppendHtml(CString(L"<p>First line</p>")));
    EXPECT_FALSE(control->IsDocumentReady());
    // SetHtml has not been called so far, so the append itself must have started the empty
    // document.
    ASSERT_TRUE(WaitFor([&]() { return ready; }, 20000)) << "an editor without a document never became ready";
    EXPECT_TRUE(control->IsDocumentReady());
    EXPECT_TRUE(Html().q().contains(QStringLiteral("First line")));

    // Reset before SetHtml, so that the last check speaks of the second load and not the first.
    ready = false;
    control->SetHtml(CString(L"<p>Opening line</p>"));
    EXPECT_FALSE(control->IsDocumentReady());
    EXPECT_TRUE(control->AppendHtml(CString(L"<p>Second line</p>")));
    EXPECT_TRUE(control->AppendHtml(CString(L"<p>Third line</p>")));
    // Called without waiting for ready: the read has to queue behind the load and both appends, or
    // it would miss some of the lines.
    const QString html = Html().q();
    const qsizetype opening = html.indexOf(QStringLiteral("Opening line"));
    const qsizetype second = html.indexOf(QStringLiteral("Second line"));
    // indexOf gives -1 for missing text. With the opening line found, the two comparisons below
    // prove both that the other lines are present and that they follow in order.
    EXPECT_GE(opening, 0) << html.toStdString();
    EXPECT_GT(second, opening) << html.toStdString();
    EXPECT_GT(html.indexOf(QStringLiteral("Third line")), second) << html.toStdString();
    // The line belonged to the document that SetHtml replaced, so an edit already made must not be
    // applied again to the new one.
    EXPECT_FALSE(html.contains(QStringLiteral("First line"))) << html.toStdString();
    EXPECT_TRUE(ready);
}
