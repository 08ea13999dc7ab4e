#pragma once

class wxAppConsole;

// The entry of the executables that carry the core and the desktop: kdclient
// and the front-end test program.

// The application factory: the console shell when consoleShellRequested,
// else the front end over the local API when serviceFrontEndRequested,
// else the desktop with the core. Both flags are set before the toolkit
// starts (core/ProcessEntry.h).
wxAppConsole* createApplication();

// Fills the platform defaults, decides the shell from the arguments and runs
// the toolkit with the factory; answers the process exit status.
// serviceFrontEndRequested is left as the caller set it.
int enterApplication(int argc, char** argv);
