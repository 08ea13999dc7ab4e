/*
 * Defines the process-wide values with constant initialisers, ready before dynamic initialisation.
 */
#include "foundation/PlatformDefaults.h"

uint32_t PlatformDefaults::isAndroid = 0;
char PlatformDefaults::requestPipePath[64] = {};
char PlatformDefaults::responsePipePath[64] = {};
int32_t PlatformDefaults::exitCode = 0;
