// <cstringt.h>: CString and the text conversion classes.
#pragma once
#include "mfc/cstring.h"
