#pragma once
// The label program's API works on the shared HTTP request and response types.
#include "protocols/http_types.h"

namespace velquor::backend {

using protocols::header_name_equal;
using protocols::HttpRequest;
using protocols::HttpResponse;

}  // namespace velquor::backend
