#include "foundation/DeviceEvent.h"
