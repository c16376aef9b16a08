// <afxext.h>
#pragma once
#include "afxwin.h"
