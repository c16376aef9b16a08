// <afxdialogex.h>
#pragma once
#include "afxwin.h"
#include "mfc/dialogex.h"
