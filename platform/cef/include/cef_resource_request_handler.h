// Per-request resource handling; every request keeps the default handling here.
#pragma once
#include "include/cef_base.h"

class CefResourceRequestHandler : public virtual CefBaseRefCounted {};
