// Crashes on purpose in the way its argument names, with the program's crash
// handlers installed; the crash-report tests look at what it leaves behind.
#include "core/CrashReports.h"

#include <QtCore/QCoreApplication>

#include <csignal>
#include <cstring>
#include <stdexcept>

#include <sys/mman.h>

// Not in an anonymous namespace: there the optimiser knows every class, sees
// that Derived is the only complete one and binds the call to its Pure.
namespace crash_child {
struct Base;
// The object under construction, read back through a volatile so that no
// optimiser can see which class it is and drop or bind the call below.
Base* volatile g_constructing = nullptr;

struct Base
{
    Base()
    {
        g_constructing = this;
        CallFromBase();
    }
    virtual ~Base() = default;
    virtual void Pure() = 0;
    void CallFromBase() { g_constructing->Pure(); } // still a Base while constructing
};
struct Derived : Base
{
    void Pure() override {}
};
} // namespace crash_child

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    InstallCrashHandlers();
    const char* how = argc > 1 ? argv[1] : "";
    if (std::strcmp(how, "segv") == 0) {
        // A store to a page that allows no access: a real fault, and not a null
        // store, which the undefined-behaviour checker would stop before it lands.
        void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (page == MAP_FAILED)
            return 2;
        *static_cast<volatile int*>(page) = 1;
    } else if (std::strcmp(how, "throw") == 0) {
        throw std::runtime_error("escaped on purpose");
    } else if (std::strcmp(how, "throw-int") == 0) {
        throw 42;
    } else if (std::strcmp(how, "pure") == 0) {
        crash_child::Derived d;
    }
    return 0;
}
