// The HTTP status codes the client tells apart or answers with.
#pragma once

enum HttpStatus : int {
  kHttpBadRequest = 400,
  kHttpForbidden = 403,
  kHttpNotFound = 404,
  kHttpPayloadTooLarge = 413,
  kHttpTooManyRequests = 429,
};

// The success class, 2xx.
constexpr bool IsHttpSuccess(long status) { return status >= 200 && status <= 299; }
// The redirect class, 3xx.
constexpr bool IsHttpRedirect(long status) { return status >= 300 && status <= 399; }
