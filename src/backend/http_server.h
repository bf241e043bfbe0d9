#pragma once
// The label program serves its API with the shared HTTP core.
#include "backend/http_types.h"
#include "protocols/http_server.h"

namespace velquor::backend {

using protocols::HttpHandler;
using protocols::HttpServer;

}  // namespace velquor::backend
