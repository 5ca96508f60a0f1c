/*
 * Puts a password on the system clipboard and takes it off again by timer or when the application
 * quits. One shared object does this: Copy() sets the data, remembers its SHA-256 digest and
 * starts a single-shot timer, and ClearIfStillOurs() runs on timeout or quit. The clipboard is
 * cleared only when its current text hashes to that digest; an empty digest means nothing is
 * waiting.
 */
#include "records/ui/PasswordClipboard.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QCryptographicHash>
#include <QtCore/QMimeData>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>

#include <memory>

namespace {

const int kPasswordClipboardClearMs = 30000;

QByteArray DigestOf(const QString& text)
{
    return QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256);
}

} // namespace

CPasswordClipboard& CPasswordClipboard::Instance()
{
    // Owned by the application, so it goes before the clipboard does.
    static QPointer<CPasswordClipboard> instance;
    if (!instance)
        instance = new CPasswordClipboard(QCoreApplication::instance());
    return *instance;
}

CPasswordClipboard::CPasswordClipboard(QObject* parent) : QObject(parent)
{
    m_clearTimer = new QTimer(this);
    m_clearTimer->setSingleShot(true);
    m_clearTimer->setInterval(kPasswordClipboardClearMs);
    connect(m_clearTimer, &QTimer::timeout, this, &CPasswordClipboard::ClearIfStillOurs);
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &CPasswordClipboard::ClearIfStillOurs);
}

bool CPasswordClipboard::Copy(const CString& text)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (text.IsEmpty() || !clipboard)
        return false;
    auto mime = std::make_unique<QMimeData>();
    mime->setText(text.q());
    // KDE's Klipper and the clipboard managers that follow it keep no copy
    // of data marked so.
    mime->setData(QStringLiteral("x-kde-passwordManagerHint"), QByteArrayLiteral("secret"));
    // The clipboard takes ownership of the mime data, hence the release().
    clipboard->setMimeData(mime.release(), QClipboard::Clipboard);
    // Digest and timer follow the latest copy: a second Copy() after 20 s replaces the digest and
    // starts the full 30 s again.
    m_digest = DigestOf(text.q());
    m_clearTimer->start();
    return true;
}

bool CPasswordClipboard::HoldsOurText() const
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    return clipboard && !m_digest.isEmpty() && DigestOf(clipboard->text(QClipboard::Clipboard)) == m_digest;
}

bool CPasswordClipboard::ClearPending() const
{
    return m_clearTimer->isActive();
}

void CPasswordClipboard::ClearIfStillOurs()
{
    if (HoldsOurText())
        QGuiApplication::clipboard()->clear(QClipboard::Clipboard);
    // Forgotten even when other text was found, so HoldsOurText() stays false until the next
    // Copy().
    m_digest.clear();
    m_clearTimer->stop();
}

void CPasswordClipboard::SetClearDelayForTesting(int milliseconds)
{
    m_clearTimer->setInterval(milliseconds);
}

int CPasswordClipboard::ClearDelay() const
{
    return m_clearTimer->interval();
}

bool CopyTextToClipboard(QWidget* /*window*/, const CString& text)
{
    return CPasswordClipboard::Instance().Copy(text);
}
