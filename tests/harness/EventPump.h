#pragma once

#include <functional>

namespace testutil {

// Runs the application's event loop on the calling (main) thread until the
// condition holds or the time limit passes; answers whether it held.
bool pumpUntil(const std::function<bool()>& condition, int timeoutMs = 5000);

// Runs the event loop for the given time.
void pumpFor(int ms);

// Frees the loop that the helpers made; the test main calls it before the
// application object goes.
void releasePump();

} // namespace testutil
