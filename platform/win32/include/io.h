// <io.h> of the Microsoft C runtime: the directory search forms.
#pragma once
#include "win32/crt.h"
