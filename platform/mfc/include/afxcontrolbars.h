// <afxcontrolbars.h>: the extended application object and visual managers.
#pragma once
#include "afxwin.h"
#include "mfc/appex.h"
#include "mfc/dialogex.h"
