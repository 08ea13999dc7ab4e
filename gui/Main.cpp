// The process entry of kdclient: the desktop client, the daemon (-n) and
// the one-shot controller (-t) in one executable. A standard start never
// builds the front end over the local API.
#include "core/ProcessEntry.h"
#include "gui/ApplicationEntry.h"

int main(int argc, char** argv) {
    serviceFrontEndRequested = false;
    return enterApplication(argc, argv);
}
