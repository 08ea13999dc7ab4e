#pragma once

// SIGTERM as a request to exit. The signal handler does only what a handler
// may safely do: it writes one byte into a pipe. A watcher thread reads the
// pipe and runs the action on its own, ordinary thread, where posting an
// application event is allowed; the event then wakes the main loop.
//
// Process-wide: install and uninstall run on the main thread, in pairs.
class SigtermWatcher {
public:
    using Action = void (*)();

    // Installs the handler and starts the watcher thread; false (with the
    // reason logged) when the pipe or the thread cannot be made. Calling it
    // again while installed only replaces the action.
    static bool install(Action action);

    // Restores the default disposition of SIGTERM and ends the watcher
    // thread. Nothing happens when it is not installed.
    static void uninstall();

    static bool isInstalled();
};
