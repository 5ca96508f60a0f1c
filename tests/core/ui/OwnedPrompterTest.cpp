#include "core/ui/OwnedPrompter.h"

#include "core/ui/TavmoraSplashWnd.h"
#include "support/TestEnvironment.h"

#include <QtCore/QCoreApplication>
#include <QtTest/QTest>
#include <QtWidgets/QMainWindow>
#include <gtest/gtest.h>

namespace {

// Notes what was on screen when a box was asked.
class CScreenNotingPrompter final : public IPrompter
{
public:
    explicit CScreenNotingPrompter(const QWidget* splash) : m_splash(splash) {}
    PromptResult Show(const PromptRequest& request) override
    {
        splashVisible.push_back(m_splash->isVisible());
        owners.push_back(request.owner);
        return request.defaultResult;
    }
    std::vector<bool> splashVisible;
    std::vector<void*> owners;

private:
    const QWidget* m_splash;
};

} // namespace

// A result posted to the window while start-up pumps events from a splash
// step asks its question there; the always-on-top splash must be gone by then.
TEST(OwnedPrompter, ABoxDuringASplashStepHidesTheSplashAndLaterBoxesBelongToTheMainWindow)
{
    CTavmoraSplashWnd splash;
    ASSERT_TRUE(splash.CreateSplashWindow());
    QMainWindow frame;
    auto noting = std::make_shared<CScreenNotingPrompter>(&splash);
    const std::shared_ptr<IPrompter> previous = SetPrompter(std::make_shared<COwnedPrompter>(
        noting, [&]() { splash.hide(); }, [&]() -> QWidget* { return &frame; }));

    QMetaObject::invokeMethod(
        qApp, []() { AppMessageBox(CString(L"ClamAV virus definitions are not installed."), PromptIcon::Warning); },
        Qt::QueuedConnection);
    splash.SetStep(95, CString(L"Opening Tavmora..."));
    ASSERT_EQ(noting->splashVisible.size(), 1u);
    EXPECT_FALSE(noting->splashVisible[0]);
    EXPECT_EQ(noting->owners[0], nullptr) << "no hidden window owns a box";

    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    AppMessageBox(CString(L"A newer Tavmora Organizer version is available."));
    ASSERT_EQ(noting->owners.size(), 2u);
    EXPECT_EQ(noting->owners[1], &frame);
    // A box that names its owner keeps it.
    QWidget other;
    PromptRequest owned;
    owned.owner = &other;
    ShowPrompt(owned);
    ASSERT_EQ(noting->owners.size(), 3u);
    EXPECT_EQ(noting->owners[2], &other);
    SetPrompter(previous);
}
