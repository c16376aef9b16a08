// A phone's display state (PlayState), declared beside the record that keeps
// the last one as its displayStatus.
#pragma once

#include "common/cef/DeviceInfo.h"
