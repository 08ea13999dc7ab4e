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

// True when any argument after the program name is exactly one of the
// options that need the console shell: "-d", "--drivers", "-i",
// "--install-service", "-w", "-u", "--uninstall-service", "-t",
// "--control", "-n".
bool preScanConsoleOptions(int argc, char** argv);
