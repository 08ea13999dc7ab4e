#pragma once

// What the process entry decides before the toolkit starts: the platform
// defaults and which application shell the factory builds.

// Set by main before the toolkit's entry point runs; read by the factory.
extern bool consoleShellRequested;
extern bool serviceFrontEndRequested;

// Fills PlatformDefaults: Android detection and the paths of the local text
// API pipes. Called once, before any thread and any log target exist.
void detectPlatform();

// The decision of detectPlatform for a kernel version text and whether
// "/data/data" exists (Android when the upper-cased version holds
// "ANDROID", or else when that directory exists).
void applyPlatformIdentity(const char* kernelVersion, bool dataDirectoryExists);

// True when any argument after the program name selects the console shell:
// the daemon and the one-shot command in their short and long forms ("-n",
// "--daemon", "-t", "--control", also with the value joined as in "-tLIST"
// or "--control=LIST"), the help ("-h", "--help"), which needs no display,
// and "-d", "--drivers", "-i", "--install-service", "-w", "-u",
// "--uninstall-service", which the console's parser then rejects; so is any
// argument that is not an entry of the command line (a mistyped option, a
// missing value, a stray word): the parser's error comes first, with or
// without a display.
bool preScanConsoleOptions(int argc, char** argv);
