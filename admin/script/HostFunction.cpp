/*
 * Runs the stored body, hands back its result and reports success, so dispatch ends there.
 */
#include "admin/script/HostFunction.h"

#include "admin/script/Interpreter.h"

namespace harlune::script {

bool HostFunction::invoke(Interpreter& in, std::vector<Value>& args, Value& result) {
    result = body_(in, args);
    if (watched && in.watchdog) in.watchdog();
    return true;
}

} // namespace harlune::script
