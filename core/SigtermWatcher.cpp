/*
 * Turns SIGTERM into a call of the current action on an ordinary thread. The handler passes a byte
 * through the pipe to watch(), which reads it and calls whatever currentAction holds at that
 * moment. Installing and uninstalling serialise on installMutex, while the handler takes no lock
 * and reaches the descriptor through an atomic.
 */
#include "core/SigtermWatcher.h"

#include <wx/log.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

constexpr char WAKE_SIGNAL = 'T';
constexpr char WAKE_QUIT = 'Q';

// Written by the signal handler; -1 while not installed.
std::atomic<int> signalWriteFd{-1};
std::atomic<SigtermWatcher::Action> currentAction{nullptr};

std::mutex installMutex;
int pipeFds[2] = {-1, -1};
std::thread* watcher = nullptr;

extern "C" void onSigterm(int) {
    // The write may change errno, which the interrupted code may be about to read.
    const int savedErrno = errno;
    const int fd = signalWriteFd.load();
    if (fd >= 0) {
        const char byte = WAKE_SIGNAL;
        // A full pipe already holds a wake-up; nothing is lost.
        ssize_t ignored = ::write(fd, &byte, 1);
        (void)ignored;
    }
    errno = savedErrno;
}

void watch(int readFd) {
    for (;;) {
        char byte = 0;
        const ssize_t got = ::read(readFd, &byte, 1);
        // An interrupted read is simply repeated; end of file or another error ends the thread.
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0 || byte == WAKE_QUIT)
            return;
        if (SigtermWatcher::Action action = currentAction.load())
            action();
    }
}

} // namespace

bool SigtermWatcher::install(Action action) {
    std::lock_guard<std::mutex> lock(installMutex);
    // Stored before the check below, so a repeated call swaps the action while the same thread
    // keeps running.
    currentAction.store(action);
    if (watcher)
        return true;
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        wxLogError("Cannot watch for SIGTERM, pipe failed, error %d (%s)", errno, strerror(errno));
        return false;
    }
    // The handler must never block on a full pipe.
    ::fcntl(pipeFds[1], F_SETFL, ::fcntl(pipeFds[1], F_GETFL) | O_NONBLOCK);
    try {
        watcher = new std::thread(watch, pipeFds[0]);
    } catch (const std::exception& error) {
        wxLogError("Cannot watch for SIGTERM, %s", error.what());
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        pipeFds[0] = pipeFds[1] = -1;
        return false;
    }
    // Published before sigaction(), so the handler finds an open descriptor from its first run.
    signalWriteFd.store(pipeFds[1]);
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = onSigterm;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, nullptr);
    return true;
}

void SigtermWatcher::uninstall() {
    std::lock_guard<std::mutex> lock(installMutex);
    if (!watcher)
        return;
    std::signal(SIGTERM, SIG_DFL);
    signalWriteFd.store(-1);
    const char byte = WAKE_QUIT;
    // Blocking for this one byte is fine: the watcher drains the pipe.
    ::fcntl(pipeFds[1], F_SETFL, ::fcntl(pipeFds[1], F_GETFL) & ~O_NONBLOCK);
    // Wake-ups already in the pipe are read before this byte, so their actions still run before
    // join() returns. Only then may the descriptors be closed and the action cleared.
    while (::write(pipeFds[1], &byte, 1) < 0 && errno == EINTR) {
    }
    watcher->join();
    delete watcher;
    watcher = nullptr;
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    pipeFds[0] = pipeFds[1] = -1;
    currentAction.store(nullptr);
}

bool SigtermWatcher::isInstalled() {
    std::lock_guard<std::mutex> lock(installMutex);
    return watcher != nullptr;
}
