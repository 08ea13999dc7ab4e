/*
 * Builds a quit request holding the sender's choice about confirmation.
 */
#include "foundation/AppExitRequestPayload.h"

AppExitRequestPayload::AppExitRequestPayload(bool confirmIfInUse)
    : confirmIfInUse(confirmIfInUse) {}
