#pragma once
// What every libcurl transfer of the program shares with `HttpClient`, for the few that need a handle of their own
// (several requests at once on one multi handle): the guard on the sockets it opens, and the failure a transfer's
// result code is reported as.

#include <curl/curl.h>

#include "quillpost/contracts/http/http_client.hpp"

namespace quillpost::contracts::http {

// Makes the handle open no socket to a link-local address (cloud metadata services among them): no server this
// program talks to is ever there, and a name, a redirect or a document that leads there must not take a request,
// or a password, along. Such a connection fails at once as a connect failure. Every socket it opens is
// close-on-exec. False when libcurl refused the option.
[[nodiscard]] bool guard_sockets(CURL* handle);

// The failure `HttpClient` reports for a transfer libcurl ended with `code` (not CURLE_OK): its kind, libcurl's
// description and the code.
[[nodiscard]] HttpFailure transfer_failure(CURLcode code, int status = 0);

}  // namespace quillpost::contracts::http
