// <shellapi.h>: the shell and COM subset.
#pragma once
#include <windows.h>
