// Crashes on purpose in the way its argument names, with the program's crash
// handlers installed; the crash-report tests look at what it leaves behind.
#include "core/CrashReports.h"

#include <QtCore/QCoreApplication>

#include <csignal>
#include <cstring>
#include <stdexcept>

namespace {
struct Base
{
    Base() { CallFromBase(); }
    virtual ~Base() = default;
    virtual void Pure() = 0;
    void CallFromBase() { Pure(); } // still a Base while constructing
};
struct Derived : Base
{
    void Pure() override {}
};
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    InstallCrashHandlers();
    const char* how = argc > 1 ? argv[1] : "";
    if (std::strcmp(how, "segv") == 0) {
        volatile int* p = nullptr;
        *p = 1;
    } else if (std::strcmp(how, "throw") == 0) {
        throw std::runtime_error("escaped on purpose");
    } else if (std::strcmp(how, "throw-int") == 0) {
        throw 42;
    } else if (std::strcmp(how, "pure") == 0) {
        Derived d;
    }
    return 0;
}
