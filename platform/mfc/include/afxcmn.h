// <afxcmn.h>
#pragma once
#include "afxwin.h"
#include "mfc/cmnctrl.h"
