// <atltypes.h>: CPoint, CSize, CRect.
#pragma once
#include "mfc/types.h"
