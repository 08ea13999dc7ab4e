#pragma once
// A function of the host (or of the standard library), called with the
// script's argument handles.
#include "admin/script/Callable.h"

#include <functional>

namespace harlune::script {

class HostFunction : public Callable {
public:
    using Body = std::function<Value(Interpreter&, std::vector<Value>&)>;

    HostFunction(std::vector<ParamSpec> p, Body body, bool variadic = false)
        : Callable(Origin::Host, variadic ? -1 : static_cast<int>(p.size())), body_(std::move(body)) {
        params = std::move(p);
    }
    bool invoke(Interpreter& in, std::vector<Value>& args, Value& result) override;

    // A function the host added (Engine::add): its time is the host's to
    // judge, so the interpreter's watchdog looks after every call of it, not
    // only every so many steps.
    bool watched = false;

private:
    Body body_;
};

} // namespace harlune::script
