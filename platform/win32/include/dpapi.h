#pragma once
#include "win32/dpapi.h"
