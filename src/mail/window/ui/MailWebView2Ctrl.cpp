#include "mail/window/ui/MailWebView2Ctrl.h"

#include "core/ApplicationDefaults.h"
#include "mail/window/MailHtmlSanitizer.h"
#include "core/ui/CommandIds.h"
#include "core/ui/EditCommandIds.h"
#include "platform/Prompter.h"
#include "platform/ui/CommandRouting.h"

#include <QtCore/QBuffer>
#include <QtCore/QCoreApplication>
#include <QtCore/QMimeData>
#include <QtCore/QTimer>
#include <QtGui/QClipboard>
#include <QtGui/QContextMenuEvent>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QKeyEvent>
#include <QtPrintSupport/QPrintDialog>
#include <QtPrintSupport/QPrinter>
#include <QtWebEngineCore/QWebEngineDownloadRequest>
#include <QtWebEngineCore/QWebEngineLoadingInfo>
#include <QtWebEngineCore/QWebEngineNewWindowRequest>
#include <QtWebEngineCore/QWebEnginePage>
#include <QtWebEngineCore/QWebEngineProfile>
#include <QtWebEngineCore/QWebEngineScript>
#include <QtWebEngineCore/QWebEngineSettings>
#include <QtWebEngineCore/QWebEngineUrlRequestInterceptor>
#include <QtWebEngineCore/QWebEngineUrlRequestJob>
#include <QtWebEngineCore/QWebEngineUrlScheme>
#include <QtWebEngineCore/QWebEngineUrlSchemeHandler>
#include <QtWebEngineWidgets/QWebEngineView>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <mutex>
#include <utility>

#include <cstdlib>
#include <unistd.h>

namespace {

const QByteArray kMailScheme = QByteArrayLiteral("tavmora-mail");
constexpr int kGetHtmlTimeoutMs = 5000;
// How long GetHtml waits for a document that is still loading.
constexpr int kGetHtmlLoadTimeoutMs = 60000;

bool StartsWithNoCase(const QString& text, const char* prefix)
{
    return text.startsWith(QLatin1String(prefix), Qt::CaseInsensitive);
}

} // namespace

// Serves the control's current document, and nothing else, from memory.
class CMailDocumentSchemeHandler final : public QWebEngineUrlSchemeHandler
{
public:
    CMailDocumentSchemeHandler(CMailWebView2Ctrl* control, std::shared_ptr<bool> alive, QObject* parent)
        : QWebEngineUrlSchemeHandler(parent), m_control(control), m_alive(std::move(alive))
    {}

    void requestStarted(QWebEngineUrlRequestJob* job) override
    {
        // The profile, and this handler with it, outlives the control's own
        // members: a request that comes while the control is being destroyed
        // must not read its document.
        if (!*m_alive || job->requestMethod() != "GET" || job->requestUrl() != m_control->m_documentUrl) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        auto* buffer = new QBuffer(job);
        buffer->setData(m_control->m_document);
        job->reply(QByteArrayLiteral("text/html;charset=utf-8"), buffer);
    }

private:
    CMailWebView2Ctrl* m_control;
    std::shared_ptr<bool> m_alive;
};

// Lets through only the control's own scheme and data: URLs.
class CMailRequestInterceptor final : public QWebEngineUrlRequestInterceptor
{
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;

    void interceptRequest(QWebEngineUrlRequestInfo& info) override
    {
        const QString scheme = info.requestUrl().scheme().toLower();
        if (scheme == QLatin1String(kMailScheme) || scheme == QLatin1String("data"))
            return;
        info.block(true);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_refused.push_back(info.requestUrl());
    }

    std::vector<QUrl> Refused() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_refused;
    }

private:
    mutable std::mutex m_mutex; // guards m_refused
    std::vector<QUrl> m_refused;
};

// The page: every navigation passes the control's filter and no window opens.
class CMailWebPage final : public QWebEnginePage
{
public:
    CMailWebPage(QWebEngineProfile* profile, CMailWebView2Ctrl* control)
        : QWebEnginePage(profile, control), m_control(control)
    {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override
    {
        return m_control && m_control->HandleHostNavigation(url, isMainFrame, type == NavigationTypeLinkClicked);
    }

    QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }

    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int, const QString&) override {}

private:
    QPointer<CMailWebView2Ctrl> m_control;
};

// The view: its context menu is the control's.
class CMailDocumentView final : public QWebEngineView
{
public:
    CMailDocumentView(CMailWebView2Ctrl* control) : QWebEngineView(control), m_control(control) {}

protected:
    void contextMenuEvent(QContextMenuEvent* event) override
    {
        if (m_control)
            m_control->ShowContextMenu(event->globalPos());
        event->accept();
    }

private:
    QPointer<CMailWebView2Ctrl> m_control;
};

void PrepareMailWebEngine()
{
    static bool prepared = false;
    if (prepared)
        return;
    prepared = true;
    // The web engine's sandbox cannot start for root; for anyone else it stays on.
    if (::geteuid() == 0)
        ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    if (QCoreApplication::instance())
        return; // too late to register; the scheme then works without its flags
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QWebEngineUrlScheme scheme(kMailScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
    // Documents of this scheme get an opaque origin of their own: they can
    // reach no storage and no other document.
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::NoAccessAllowed);
    QWebEngineUrlScheme::registerScheme(scheme);
}
Q_CONSTRUCTOR_FUNCTION(PrepareMailWebEngine)

CMailWebView2Ctrl::CMailWebView2Ctrl(QWidget* parent) : QWidget(parent), m_alive(std::make_shared<bool>(true))
{
    setObjectName(QStringLiteral("mailWebView"));

    // A private profile: nothing of what a message shows is kept on disk.
    m_profile = new QWebEngineProfile(this);
    m_profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    m_profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    m_profile->setSpellCheckEnabled(false);
    m_schemeHandler = new CMailDocumentSchemeHandler(this, m_alive, m_profile);
    m_profile->installUrlSchemeHandler(kMailScheme, m_schemeHandler);
    m_interceptor = new CMailRequestInterceptor(m_profile);
    m_profile->setUrlRequestInterceptor(m_interceptor);
    connect(m_profile, &QWebEngineProfile::downloadRequested, this,
            [](QWebEngineDownloadRequest* download) { download->cancel(); });

    m_view = new CMailDocumentView(this);
    m_view->setObjectName(QStringLiteral("mailWebViewBrowser"));
    m_page = new CMailWebPage(m_profile, this);
    QWebEngineSettings* settings = m_page->settings();
    settings->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    settings->setAttribute(QWebEngineSettings::LocalStorageEnabled, false);
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    settings->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
    settings->setAttribute(QWebEngineSettings::WebGLEnabled, false);
    settings->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    settings->setAttribute(QWebEngineSettings::HyperlinkAuditingEnabled, false);
    settings->setAttribute(QWebEngineSettings::DnsPrefetchEnabled, false);
    settings->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
    settings->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, false);
    settings->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, false);
    settings->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
    connect(m_page, &QWebEnginePage::featurePermissionRequested, m_page,
            [page = m_page](const QUrl& origin, QWebEnginePage::Feature feature) {
                page->setFeaturePermission(origin, feature, QWebEnginePage::PermissionDeniedByUser);
            });
    // A link that asks for a new window is asked about like any other.
    connect(m_page, &QWebEnginePage::newWindowRequested, this, [this](QWebEngineNewWindowRequest& request) {
        HandleHostNavigation(request.requestedUrl(), true, request.isUserInitiated());
    });
    connect(m_page, &QWebEnginePage::loadingChanged, this, &CMailWebView2Ctrl::OnLoadingChanged);
    m_view->setPage(m_page);
    m_view->installEventFilter(this);

    m_banner = new QFrame(this);
    m_banner->setObjectName(QStringLiteral("picturesBanner"));
    m_banner->setAutoFillBackground(true);
    // The bar keeps its own colours in every look, so its text stays readable.
    // Its buttons too: light buttons on the light bar in a dark look as well.
    QPalette bannerPalette = m_banner->palette();
    bannerPalette.setColor(QPalette::Window, QColor(0xff, 0xf7, 0xd6));
    bannerPalette.setColor(QPalette::WindowText, QColor(0x2b, 0x2b, 0x2b));
    bannerPalette.setColor(QPalette::Button, QColor(0xfb, 0xfb, 0xf8));
    bannerPalette.setColor(QPalette::ButtonText, QColor(0x2b, 0x2b, 0x2b));
    m_banner->setPalette(bannerPalette);
    m_banner->setFrameShape(QFrame::StyledPanel);
    m_bannerLayout = new QBoxLayout(QBoxLayout::LeftToRight, m_banner);
    m_bannerLayout->setContentsMargins(10, 6, 10, 6);
    m_bannerText = new QLabel(tr("Pictures in this message were not downloaded."), m_banner);
    m_bannerText->setObjectName(QStringLiteral("picturesBannerText"));
    m_bannerText->setWordWrap(true);
    auto* download = new QPushButton(tr("&Download pictures"), m_banner);
    download->setObjectName(QStringLiteral("downloadPicturesButton"));
    auto* trust = new QPushButton(tr("&Always show pictures from this sender"), m_banner);
    trust->setObjectName(QStringLiteral("trustSenderPicturesButton"));
    m_bannerButtons = new QHBoxLayout;
    m_bannerButtons->addWidget(download);
    m_bannerButtons->addWidget(trust);
    m_bannerButtons->addStretch(0);
    m_bannerLayout->addWidget(m_bannerText, 1);
    m_bannerLayout->addLayout(m_bannerButtons);
    m_banner->installEventFilter(this);
    connect(download, &QPushButton::clicked, this, [this]() { SendToOwner(UM_DOWNLOAD_REMOTE_PICTURES, 0); });
    connect(trust, &QPushButton::clicked, this, [this]() { SendToOwner(UM_DOWNLOAD_REMOTE_PICTURES, 1); });
    m_banner->hide();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_banner);
    layout->addWidget(m_view, 1);
}

CMailWebView2Ctrl::~CMailWebView2Ctrl()
{
    // Pending script results and queued questions find the control gone.
    *m_alive = false;
    // The page must go before its profile.
    m_view->setPage(nullptr);
    delete m_page;
    m_page = nullptr;
}

bool CMailWebView2Ctrl::SetHtml(const CString& html)
{
    return SetHtml(SanitizeMailDocument(html.IsNull() ? CString(L"") : html));
}

bool CMailWebView2Ctrl::SetHtml(const CSanitizedMailDocument& document)
{
    const CString& sanitized = document.Html();
    if (!m_editable && sanitized == m_lastHtml && !m_documentUrl.isEmpty())
        return false;
    m_lastHtml = sanitized;
    m_document = sanitized.ToUtf8();
    ++m_documentCount;
    // No slash in the path: the page's command links ("tavmora-mail:download-images")
    // are resolved against it as relative paths and must come out unchanged.
    m_documentUrl = QUrl(QStringLiteral("tavmora-mail:document-%1").arg(m_documentCount));
    m_documentReady = false;
    m_page->load(m_documentUrl);
    return false;
}

void CMailWebView2Ctrl::SetPageBackground(const QColor& color)
{
    if (m_page->backgroundColor() != color)
        m_page->setBackgroundColor(color);
}

void CMailWebView2Ctrl::SetEditable(bool editable)
{
    m_editable = editable;
    InstallPageScript();
}

void CMailWebView2Ctrl::InstallPageScript()
{
    RunScript(PageScript());
}

QString CMailWebView2Ctrl::PageScript() const
{
    // Runs in the program's own isolated world: the page's scripts are off,
    // and nothing the page defines can see or change these functions. The
    // body is at least the view's height less what stands above it (its top
    // margin, or a first paragraph's that runs through it) and its bottom
    // margin: a short mail fills the view at every size and gets no scroll
    // bar of its own.
    static const char* const kScript = R"JS(
(function(editable){
var d=document,b=d.body;if(!b)return;
d.documentElement.style.height='100%';
var cs=getComputedStyle(b),bm=b.getBoundingClientRect().top+(window.scrollY||0)+(parseFloat(cs.marginBottom)||0);
b.style.minHeight=bm>0?'calc(100vh - '+bm+'px)':'100vh';b.style.boxSizing='border-box';
b.style.cursor=editable?'text':'default';
b.contentEditable=editable?'true':'false';
b.spellcheck=true;
if(!d.tavmoraClickFocus){d.tavmoraClickFocus=true;
d.addEventListener('mousedown',function(e){var body=d.body;
if(!body||!body.isContentEditable)return;
if(e.target!==d.documentElement&&e.target!==body)return;
body.focus();
if(d.caretRangeFromPoint){var r=d.caretRangeFromPoint(e.clientX,e.clientY);
if(r){var s=getSelection();s.removeAllRanges();s.addRange(r);}}},true);}
var links=d.querySelectorAll('a[href]');
for(var i=0;i<links.length;++i){links[i].title=links[i].getAttribute('href');links[i].target='_self';}
if(editable)b.focus();
})(%1);)JS";
    return QString::fromLatin1(kScript).arg(m_editable ? QLatin1String("true") : QLatin1String("false"));
}

void CMailWebView2Ctrl::RunScript(const QString& script, ScriptDone done, std::function<void()> sent)
{
    if (m_documentReady) {
        if (done)
            m_page->runJavaScript(script, QWebEngineScript::ApplicationWorld, std::move(done));
        else
            m_page->runJavaScript(script, QWebEngineScript::ApplicationWorld);
        if (sent)
            sent();
        return;
    }
    // Until a document has loaded, the page has no frame to run a script
    // in: the engine drops it silently. A window that shows no message (a
    // new mail) gets an empty document, unless a document of its own comes
    // before the events that are waiting now have run.
    m_pendingScripts.push_back({script, std::move(done), std::move(sent)});
    if (m_documentUrl.isEmpty())
        QTimer::singleShot(0, this, [this]() {
            if (m_documentUrl.isEmpty())
                SetHtml(CString(L""));
        });
}

void CMailWebView2Ctrl::RunPendingScripts()
{
    std::vector<PendingScript> scripts;
    scripts.swap(m_pendingScripts);
    for (PendingScript& pending : scripts)
        RunScript(pending.script, std::move(pending.done), std::move(pending.sent));
}

void CMailWebView2Ctrl::OnLoadingChanged(const QWebEngineLoadingInfo& info)
{
    // Loads of documents shown before the current one end too (stopped when
    // the next one replaced them): only the current one makes the page ready.
    if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus || info.url() != m_documentUrl)
        return;
    OnDocumentLoaded(info.status() == QWebEngineLoadingInfo::LoadSucceededStatus);
}

void CMailWebView2Ctrl::OnDocumentLoaded(bool ok)
{
    WatchFocusProxy();
    if (!ok) {
        // What waits runs on whatever the page shows, as it would have
        // without waiting.
        m_documentReady = true;
        RunPendingScripts();
        Q_EMIT DocumentReady(false);
        return;
    }
    m_page->runJavaScript(PageScript(), QWebEngineScript::ApplicationWorld);
    // Ready once the page script has run, so whoever waits for the signal,
    // and every script that waited, finds the page ready.
    m_page->runJavaScript(QStringLiteral("1"), QWebEngineScript::ApplicationWorld,
                          [this, alive = m_alive, document = m_documentCount](const QVariant&) {
                              if (!*alive || document != m_documentCount)
                                  return;
                              m_documentReady = true;
                              RunPendingScripts();
                              Q_EMIT DocumentReady(true);
                          });
}

void CMailWebView2Ctrl::WatchFocusProxy()
{
    if (QWidget* proxy = m_view->focusProxy())
        proxy->installEventFilter(this);
}

void CMailWebView2Ctrl::ArrangePicturesBanner()
{
    // The text and its buttons side by side where they fit on one line;
    // in a narrow pane the buttons go below the text rather than squeeze it
    // into a column.
    const QMargins margins = m_bannerLayout->contentsMargins();
    const int oneLine = margins.left() + margins.right() + m_bannerLayout->spacing()
                        + m_bannerText->fontMetrics().horizontalAdvance(m_bannerText->text())
                        + m_bannerButtons->sizeHint().width();
    const QBoxLayout::Direction direction =
        m_banner->width() < oneLine ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight;
    if (m_bannerLayout->direction() != direction)
        m_bannerLayout->setDirection(direction);
}

bool CMailWebView2Ctrl::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_banner && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
        ArrangePicturesBanner();
    if (watched == m_view && event->type() == QEvent::ChildAdded)
        QTimer::singleShot(0, this, &CMailWebView2Ctrl::WatchFocusProxy);
    if (m_editable && watched == m_view->focusProxy()
        && (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride)) {
        auto* key = static_cast<QKeyEvent*>(event);
        const Qt::KeyboardModifiers modifiers =
            key->modifiers() & (Qt::ControlModifier | Qt::MetaModifier | Qt::ShiftModifier | Qt::AltModifier);
        // Ctrl+V pastes through the owner, which knows messages, files and
        // pictures; Ctrl+Shift+V stays the browser's plain-text paste.
        if (key->key() == Qt::Key_V && (modifiers == Qt::ControlModifier || modifiers == Qt::MetaModifier)) {
            event->accept();
            if (event->type() == QEvent::KeyPress)
                SendCommandToOwner(ID_EDIT_PASTE);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

bool CMailWebView2Ctrl::HandleHostNavigation(const QUrl& url, bool isMainFrame, bool linkClicked)
{
    // Only the document the control is showing may load.
    if (isMainFrame && url == m_documentUrl && !m_documentUrl.isEmpty())
        return true;
    const QString text = url.toString(QUrl::FullyEncoded);
    // No link inside a mail runs a command of the program ("tavmora-mail:"
    // addresses included): the mail could carry any of them. The commands
    // come from the control's own bar and the window's.
    if (linkClicked
        && (StartsWithNoCase(text, "http://") || StartsWithNoCase(text, "https://")
            || StartsWithNoCase(text, "mailto:"))) {
        // Asked after the navigation has been refused, not inside the
        // engine's call. Forms, refreshes and redirects are refused silently.
        QTimer::singleShot(0, this, [this, url]() { AskToOpenLink(url); });
    }
    return false;
}

void CMailWebView2Ctrl::AskToOpenLink(const QUrl& url)
{
    const CString target(url.toString(QUrl::FullyEncoded));
    SendToOwner(UM_SUSPEND_PREVIEW, 1);
    PromptRequest request;
    request.caption = CString(kApplicationTitle);
    request.text = CString(L"Open this link in your default browser?\n\n") + target;
    request.icon = PromptIcon::Question;
    request.buttons = PromptButtons::YesNo;
    request.defaultResult = PromptResult::Yes;
    request.owner = this;
    const std::shared_ptr<bool> alive = m_alive;
    const PromptResult answer = ShowPrompt(request);
    if (!*alive)
        return;
    SendToOwner(UM_SUSPEND_PREVIEW, 0);
    if (answer == PromptResult::Yes)
        OpenUrlInBrowser(target, GetApplicationDefaults(), m_desktop);
}

void CMailWebView2Ctrl::ShowContextMenu(const QPoint& globalPos)
{
    QAction* chosen = nullptr;
    if (m_editable) {
        // The editors' menu; each item is the owner's command, so without
        // an owner there is nothing to offer.
        CCommandRouter* router = OwnerRouter();
        if (!router)
            return;
        QMenu menu(this);
        menu.setObjectName(QStringLiteral("mailWebEditorMenu"));
        const std::pair<int, QString> items[] = {{ID_EDIT_CUT, tr("Cu&t")},
                                                 {ID_EDIT_COPY, tr("&Copy")},
                                                 {ID_EDIT_PASTE, tr("&Paste")},
                                                 {0, QString()},
                                                 {ID_FORMAT_BULLETS, tr("&Bullets")}};
        std::vector<std::pair<QAction*, int>> actions;
        for (const auto& [id, label] : items) {
            if (id == 0) {
                menu.addSeparator();
                continue;
            }
            QAction* action = menu.addAction(label);
            action->setEnabled(router->QueryState(id).IsEnabled());
            actions.emplace_back(action, id);
        }
        const QMimeData* clip = QGuiApplication::clipboard()->mimeData();
        const bool canPaste =
            clip
            && (clip->hasFormat(QLatin1String(kEmlFileMimeType)) || clip->hasFormat(QLatin1String(kImapMessageMimeType))
                || clip->hasUrls() || clip->hasText() || clip->hasHtml() || clip->hasImage());
        actions[2].first->setEnabled(actions[2].first->isEnabled() && canPaste);
        chosen = m_menuRunner ? m_menuRunner(menu, globalPos) : menu.exec(globalPos);
        for (const auto& [action, id] : actions)
            if (chosen == action && action->isEnabled())
                router->Execute(id);
        return;
    }
    // Read mode: the browser's menu without what would load, save, open or
    // show the source of anything.
    std::unique_ptr<QMenu> menu(m_view->createStandardContextMenu());
    const QList<QAction*> allowed = {
        m_page->action(QWebEnginePage::Copy), m_page->action(QWebEnginePage::CopyLinkToClipboard),
        m_page->action(QWebEnginePage::CopyImageToClipboard), m_page->action(QWebEnginePage::SelectAll)};
    for (QAction* action : menu->actions()) {
        if (!action->isSeparator() && !allowed.contains(action))
            menu->removeAction(action);
    }
    bool previousSeparator = true;
    for (QAction* action : menu->actions()) {
        if (action->isSeparator() && previousSeparator)
            menu->removeAction(action);
        else
            previousSeparator = action->isSeparator();
    }
    if (menu->isEmpty())
        return;
    chosen = m_menuRunner ? m_menuRunner(*menu, globalPos) : menu->exec(globalPos);
    if (chosen && m_menuRunner)
        chosen->trigger();
}

bool CMailWebView2Ctrl::SendToOwner(int message, std::uintptr_t wParam)
{
    for (QWidget* owner = parentWidget(); owner; owner = owner->parentWidget()) {
        CPostedMessage event(message, wParam, nullptr);
        if (QCoreApplication::sendEvent(owner, &event))
            return true;
    }
    return false;
}

// The command route of the nearest window that has one, or null.
CCommandRouter* CMailWebView2Ctrl::OwnerRouter() const
{
    for (QWidget* owner = parentWidget(); owner; owner = owner->parentWidget()) {
        if (auto* router = owner->findChild<CCommandRouter*>(QString(), Qt::FindDirectChildrenOnly))
            return router;
    }
    return nullptr;
}

// Runs a command through the owner's route; id 0 only asks whether there
// is such a window.
bool CMailWebView2Ctrl::SendCommandToOwner(int id)
{
    CCommandRouter* router = OwnerRouter();
    return router && (id == 0 || router->Execute(id));
}

void CMailWebView2Ctrl::GetHtml(QObject* receiver, HtmlCallback done)
{
    struct Pending
    {
        bool finished = false;
        HtmlCallback done;
        QPointer<QObject> receiver;
        bool hasReceiver = false;
    };
    auto pending = std::make_shared<Pending>();
    pending->done = std::move(done);
    pending->receiver = receiver;
    pending->hasReceiver = receiver != nullptr;
    const std::shared_ptr<bool> alive = m_alive;
    auto finish = [pending, alive](bool ok, const CString& html) {
        if (pending->finished)
            return;
        pending->finished = true;
        HtmlCallback callback = std::move(pending->done);
        if (!*alive || (pending->hasReceiver && !pending->receiver) || !callback)
            return;
        callback(ok, html);
    };
    RunScript(
        QStringLiteral("document.documentElement.outerHTML"),
        [finish](const QVariant& result) {
            if (result.typeId() == QMetaType::QString)
                finish(true, CString(result.toString()));
            else
                finish(false, CString(L""));
        },
        [this, finish]() { QTimer::singleShot(kGetHtmlTimeoutMs, this, [finish]() { finish(false, CString(L"")); }); });
    QTimer::singleShot(kGetHtmlLoadTimeoutMs, this, [finish]() { finish(false, CString(L"")); });
}

bool CMailWebView2Ctrl::ExecuteScript(const CString& script)
{
    if (script.IsEmpty())
        return false;
    RunScript(script.q());
    return true;
}

bool CMailWebView2Ctrl::ExecCommand(const CString& command, const CString& value)
{
    if (command.IsEmpty())
        return false;
    if (command.CompareNoCase(CString(L"Paste")) == 0) {
        const QMimeData* clip = QGuiApplication::clipboard()->mimeData();
        if (!clip)
            return false;
        if (clip->hasHtml()) {
            if (!SanitizeMailHtmlFragment(CString(clip->html())).IsEmpty())
                return InsertHtml(CString(clip->html()));
        }
        if (clip->hasImage()) {
            const QImage image = qvariant_cast<QImage>(clip->imageData());
            QByteArray png;
            QBuffer buffer(&png);
            if (!image.isNull() && buffer.open(QIODevice::WriteOnly) && image.save(&buffer, "PNG"))
                return InsertHtml(CString(
                    QStringLiteral("<img src=\"data:image/png;base64,%1\">").arg(QString::fromLatin1(png.toBase64()))));
        }
        const QString text = clip->text();
        if (text.isEmpty())
            return false;
        return InsertHtml(PlainTextToHtml(CString(text)));
    }
    return ExecuteScript(CString(L"document.execCommand(") + JsonEscapeForScript(command) + L",false,"
                         + (value.IsNull() ? CString(L"null") : JsonEscapeForScript(value)) + L")");
}

bool CMailWebView2Ctrl::InsertHtml(const CString& html)
{
    return ExecuteScript(CString(L"document.execCommand('insertHTML',false,")
                         + JsonEscapeForScript(SanitizeMailHtmlFragment(html)) + L")");
}

bool CMailWebView2Ctrl::AppendHtml(const CString& html)
{
    return ExecuteScript(CString(L"document.body.insertAdjacentHTML('beforeend',")
                         + JsonEscapeForScript(SanitizeMailHtmlFragment(html))
                         + L");window.scrollTo(0,document.body.scrollHeight)");
}

bool CMailWebView2Ctrl::ApplyPageStyle(const CString& fontFamily, const CString& textColor,
                                       const CString& backgroundColor, const CString& textShadow)
{
    CString script(L"if(document.body){");
    const std::pair<const wchar_t*, const CString*> parts[] = {
        {L"document.body.style.fontFamily=", &fontFamily},
        {L"document.body.style.color=", &textColor},
        {L"document.body.style.backgroundColor=", &backgroundColor},
        {L"document.body.style.textShadow=", &textShadow},
    };
    for (const auto& [property, value] : parts) {
        if (!value->IsEmpty())
            script += CString(property) + JsonEscapeForScript(*value) + L";";
    }
    script += L"document.body.contentEditable='true';document.body.focus();}";
    return ExecuteScript(script);
}

bool CMailWebView2Ctrl::MoveCaretToStart()
{
    m_view->setFocus();
    return ExecuteScript(
        CString(L"document.body.focus();var r=document.createRange();r.selectNodeContents(document.body);"
                L"r.collapse(true);var s=getSelection();s.removeAllRanges();s.addRange(r)"));
}

bool CMailWebView2Ctrl::FocusElementById(const CString& id)
{
    if (id.IsEmpty())
        return false;
    m_view->setFocus();
    return ExecuteScript(CString(L"var e=document.getElementById(") + JsonEscapeForScript(id)
                         + L");if(e){e.focus();var r=document.createRange();r.selectNodeContents(e);r.collapse(false);"
                           L"var s=getSelection();s.removeAllRanges();s.addRange(r)}");
}

void CMailWebView2Ctrl::ScrollToEnd()
{
    ExecuteScript(CString(L"window.scrollTo(0,document.body.scrollHeight)"));
}

bool CMailWebView2Ctrl::Print()
{
    auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    QPrintDialog dialog(printer.get(), this);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    // The printer must live until the engine has finished with it.
    m_printer = std::move(printer);
    connect(
        m_view, &QWebEngineView::printFinished, this, [this]() { m_printer.reset(); }, Qt::SingleShotConnection);
    m_view->print(m_printer.get());
    return true;
}

void CMailWebView2Ctrl::ShowPicturesBanner(bool show, bool offerTrust)
{
    if (auto* trust = m_banner->findChild<QPushButton*>(QStringLiteral("trustSenderPicturesButton")))
        trust->setVisible(offerTrust);
    m_banner->setVisible(show);
    ArrangePicturesBanner();
}

bool CMailWebView2Ctrl::IsPicturesBannerShown() const
{
    return !m_banner->isHidden();
}

std::vector<QUrl> CMailWebView2Ctrl::RefusedRequests() const
{
    return m_interceptor->Refused();
}
