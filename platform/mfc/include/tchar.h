// <tchar.h>: the wide-text names of a Unicode build.
#pragma once
#include "mfc/cstring.h"
