// <afxcmn.h>
#pragma once
#include "afxwin.h"
