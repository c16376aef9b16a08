// The cross-origin allow list: script of a page whose origin is the source
// may read responses of the target protocol and domain (and its sub-domains
// when allowed), which the same-origin rules would keep from it. Browser
// process, any thread, after CefInitialize; the list lasts until CefShutdown.
#pragma once
#include "include/internal/cef_string.h"

// source_origin: "scheme://host[:port]" ("file://" for local pages).
// False when an argument is empty or the origin is not one.
bool CefAddCrossOriginWhitelistEntry(const CefString& source_origin, const CefString& target_protocol,
                                     const CefString& target_domain, bool allow_target_subdomains);
