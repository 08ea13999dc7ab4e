#include "foundation/ConnectionEvent.h"
