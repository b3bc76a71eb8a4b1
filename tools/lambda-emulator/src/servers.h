#pragma once
// The two HTTP faces of the emulator: the Runtime API for the function and the invocation
// endpoint for callers.
#include <httplib.h>

#include "dispatcher.h"

namespace emulator {

void installRuntimeApi(httplib::Server& server, Dispatcher& dispatcher);
void installInvokeApi(httplib::Server& server, Dispatcher& dispatcher);

}  // namespace emulator
