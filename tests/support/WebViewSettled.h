#pragma once

#include "support/TestEnvironment.h"

#include <QtCore/QElapsedTimer>
#include <QtGui/QImage>
#include <QtTest/QTest>
#include <QtWebEngineCore/QWebEngineScript>
#include <QtWebEngineWidgets/QWebEngineView>

#include <memory>

// Waits until a web view's page has its view's size and two pictures of it
// a moment apart are the same, so a screenshot shows the page as it stands
// and not a frame the engine made before a resize or a change of look (a
// busy machine can take seconds to draw again). False when it never settles.
inline bool WaitForWebViewSettled(QWebEngineView* view, int timeoutMs = 20000)
{
    if (!view || !view->page())
        return false;
    QElapsedTimer clock;
    clock.start();
    auto sized = std::make_shared<int>(0); // 0 asked, 1 right size, -1 not yet
    auto ask = [view, sized]() {
        *sized = 0;
        // The program's own world: a page's scripts may be off.
        view->page()->runJavaScript(QStringLiteral("[innerWidth,innerHeight]"), QWebEngineScript::ApplicationWorld,
                                    [view, sized](const QVariant& v) {
                                        const QVariantList inner = v.toList();
                                        *sized = inner.size() == 2 && inner[0].toInt() == view->width()
                                                         && inner[1].toInt() == view->height()
                                                     ? 1
                                                     : -1;
                                    });
    };
    ask();
    while (*sized != 1) {
        if (!WaitFor([&]() { return *sized != 0; }, timeoutMs) || clock.elapsed() > timeoutMs)
            return false;
        if (*sized == -1) {
            QTest::qWait(50);
            ask();
        }
    }
    // The engine may replace the widget it draws into while the page loads:
    // ask for it at each picture.
    auto picture = [view]() {
        QWidget* surface = view->focusProxy() ? view->focusProxy() : view;
        return surface->grab().toImage();
    };
    QImage before = picture();
    while (clock.elapsed() < timeoutMs) {
        QTest::qWait(250);
        QImage now = picture();
        if (now == before)
            return true;
        before = std::move(now);
    }
    return false;
}
