/*
 * Forks, watches and ends one peer process; m_pid is above zero only while there is a child still
 * to be reaped.
 */
#include "support/PeerFixture.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

bool CPeerFixture::StartPeerProgram(const std::vector<QByteArray>& argv, const QByteArray& stderrLog)
{
    std::vector<char*> args;
    for (const QByteArray& arg : argv)
        args.push_back(const_cast<char*>(arg.constData()));
    args.push_back(nullptr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // Catches a parent that died between fork and prctl, for which no death signal would come.
        if (::getppid() != parent)
            ::_exit(1);
        if (FILE* f = std::freopen(stderrLog.constData(), "w", stderr))
            (void)f;
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    if (pid < 0)
        return false;
    m_pid = pid;
    return true;
}

bool CPeerFixture::PeerProgramEnded()
{
    int status = 0;
    if (m_pid <= 0 || ::waitpid(m_pid, &status, WNOHANG) != m_pid)
        return false;
    // A reaped id can be given to another process, which StopPeerProgram would then signal.
    m_pid = -1;
    return true;
}

void CPeerFixture::StopPeerProgram()
{
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGTERM);
    int status = 0;
    // At most 250 waits of 20 ms, five seconds. Once the loop has reaped the child, the next
    // waitpid returns -1 and not 0, so no SIGKILL follows.
    for (int i = 0; i < 250 && ::waitpid(m_pid, &status, WNOHANG) != m_pid; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (::waitpid(m_pid, &status, WNOHANG) == 0) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, &status, 0);
    }
    m_pid = -1;
}
