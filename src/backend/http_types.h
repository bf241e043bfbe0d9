#pragma once
// The label program's requests and answers are the shared HTTP core's types.
#include "protocols/http_types.h"

namespace velquor::backend {

using protocols::header_name_equal;
using protocols::HttpRequest;
using protocols::HttpResponse;

}  // namespace velquor::backend
