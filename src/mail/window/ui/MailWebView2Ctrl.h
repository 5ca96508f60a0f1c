#pragma once

#include "mail/view/MailMessageOperations.h"
#include "platform/CString.h"
#include "platform/DesktopServices.h"
#include "platform/PostedMessage.h"

#include <QtCore/QPointer>
#include <QtCore/QUrl>
#include <QtGui/QColor>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <vector>

class QAction;
class QBoxLayout;
class QHBoxLayout;
class QLabel;
class QFrame;
class QMenu;
class QPrinter;
class QVariant;
class QWebEngineLoadingInfo;
class QWebEngineProfile;
class QWebEngineView;
class CMailWebPage;
class CMailDocumentSchemeHandler;
class CMailRequestInterceptor;
class CSanitizedMailDocument;

// Sent (synchronously) to the owner: the reader asked for the message's
// remote pictures; wParam 0 downloads them, 1 trusts the sender first.
constexpr int UM_DOWNLOAD_REMOTE_PICTURES = WM_APP + 0x13F;
// Sent to the owner around the link question: wParam 1 before, 0 after.
constexpr int UM_SUSPEND_PREVIEW = WM_APP + 0x140;

// Clipboard formats the paste command understands besides files and text:
// the ones the mail view's Copy writes.
inline constexpr const char* kEmlFileMimeType = kCopiedEmlFileMimeType;
inline constexpr const char* kImapMessageMimeType = kCopiedMessageMimeType;

// The one HTML surface of the program: shows one document at a time, read
// only (a received message, the preview pane, assistant answers) or as the
// editor of a message being written.
//
// Every document passes SanitizeMailHtml and is served from memory by the
// view's own "tavmora-mail:" scheme handler in a private (off-the-record)
// profile. A request interceptor lets through only that scheme and data:,
// the only page that may load is the exact document shown now, no window
// ever opens, and the page's own JavaScript never runs: the program's
// script runs in an isolated world. Links go out only after a question, to
// the desktop's browser, and only for http, https and mailto; no link runs
// a command of the program.
//
// What the reader or writer asks for reaches the owner (the nearest
// ancestor that handles it) as UM_DOWNLOAD_REMOTE_PICTURES and
// UM_SUSPEND_PREVIEW messages and as ID_EDIT_PASTE through the window's
// command route.
class CMailWebView2Ctrl : public QWidget
{
    Q_OBJECT

public:
    using HtmlCallback = std::function<void(bool ok, const CString& html)>;
    // Shows a context menu and returns the chosen action (null: none).
    using MenuRunner = std::function<QAction*(QMenu& menu, const QPoint& globalPos)>;

    explicit CMailWebView2Ctrl(QWidget* parent = nullptr);
    ~CMailWebView2Ctrl() override;

    // Shows a document. In read mode the same document twice loads once.
    // Always false: the web view exists from construction on.
    bool SetHtml(const CString& html);
    // The same for a document sanitised already (on a worker thread).
    bool SetHtml(const CSanitizedMailDocument& document);
    void SetEditable(bool editable);
    // What the view shows where the document paints nothing (before it
    // loads, beyond its end).
    void SetPageBackground(const QColor& color);
    bool IsEditable() const { return m_editable; }
    // The desktop that opens the links the reader agreed to follow.
    void SetDesktopServices(DesktopServices desktop) { m_desktop = std::move(desktop); }

    // Reads the document's HTML without waiting: done runs later on this
    // thread with the result, or with ok false when the page gives none
    // within 5000 ms of being asked (a document still loading is waited for,
    // up to a minute). It never runs once this control or the receiver (when
    // given) has been destroyed.
    void GetHtml(QObject* receiver, HtmlCallback done);

    // Script operations return true when the web view took the script; they
    // never report the script's own outcome. A script given while a document
    // is still loading waits for it and runs once it is ready, in the order
    // given; one given before any document was shown first brings up an
    // empty one.
    bool ExecuteScript(const CString& script);
    // An editing command of the page; "Paste" takes the clipboard (HTML is
    // sanitised, a picture becomes a data: image, text is escaped).
    bool ExecCommand(const CString& command, const CString& value = CString());
    // Both sanitise the piece first, as every shown document is.
    bool InsertHtml(const CString& html);
    bool AppendHtml(const CString& html);
    bool ApplyPageStyle(const CString& fontFamily, const CString& textColor, const CString& backgroundColor,
                        const CString& textShadow);
    bool MoveCaretToStart();
    bool FocusElementById(const CString& id);
    void ScrollToEnd();
    // The print dialog for the shown document.
    bool Print();

    // The native bar offering to download the pictures of the shown message
    // or (with offerTrust) to trust its sender. It is the only place either
    // is asked for: it lies outside the document, where no mail reaches.
    void ShowPicturesBanner(bool show, bool offerTrust = true);
    bool IsPicturesBannerShown() const;

    // The navigation filter; true lets the navigation happen. Only a link
    // the reader followed is offered to the browser.
    bool HandleHostNavigation(const QUrl& url, bool isMainFrame, bool linkClicked);

    // Whether the document shown last has loaded and the page script ran on
    // it (false before any document).
    bool IsDocumentReady() const { return m_documentReady; }

    // For tests and for owners that need the view itself.
    QWebEngineView* WebView() const { return m_view; }
    QUrl CurrentDocumentUrl() const { return m_documentUrl; }
    void SetMenuRunner(MenuRunner runner) { m_menuRunner = std::move(runner); }
    // URLs the interceptor refused, in order (for tests and diagnostics).
    std::vector<QUrl> RefusedRequests() const;

Q_SIGNALS:
    // A document finished loading and the page script ran on it.
    void DocumentReady(bool ok);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class CMailWebPage;
    friend class CMailDocumentView;
    friend class CMailDocumentSchemeHandler;

    using ScriptDone = std::function<void(const QVariant& result)>;
    struct PendingScript
    {
        QString script;
        ScriptDone done;
        std::function<void()> sent; // when the page has been given the script
    };
    void InstallPageScript();
    QString PageScript() const;
    // Runs the script on the current document once it is ready.
    void RunScript(const QString& script, ScriptDone done = {}, std::function<void()> sent = {});
    void RunPendingScripts();
    void OnLoadingChanged(const QWebEngineLoadingInfo& info);
    void OnDocumentLoaded(bool ok);
    void AskToOpenLink(const QUrl& url);
    void ShowContextMenu(const QPoint& globalPos);
    bool SendToOwner(int message, std::uintptr_t wParam);
    bool SendCommandToOwner(int id);
    class CCommandRouter* OwnerRouter() const;
    void WatchFocusProxy();
    void ArrangePicturesBanner();

    std::shared_ptr<bool> m_alive;
    DesktopServices m_desktop;
    QWebEngineProfile* m_profile = nullptr;
    CMailDocumentSchemeHandler* m_schemeHandler = nullptr;
    CMailRequestInterceptor* m_interceptor = nullptr;
    QWebEngineView* m_view = nullptr;
    CMailWebPage* m_page = nullptr;
    QFrame* m_banner = nullptr;
    QBoxLayout* m_bannerLayout = nullptr;
    QHBoxLayout* m_bannerButtons = nullptr;
    QLabel* m_bannerText = nullptr;
    CString m_lastHtml;
    QByteArray m_document;
    QUrl m_documentUrl;
    quint64 m_documentCount = 0;
    bool m_documentReady = false;
    // Scripts given while the current document loads, in order.
    std::vector<PendingScript> m_pendingScripts;
    bool m_editable = false;
    MenuRunner m_menuRunner;
    std::unique_ptr<QPrinter> m_printer;
};

// Before the application object exists: registers the "tavmora-mail" scheme,
// shares OpenGL contexts and, only when running as root, turns off the web
// engine's sandbox (it refuses to start as root otherwise). The library runs
// it when it is loaded; calling it again does nothing.
void PrepareMailWebEngine();
