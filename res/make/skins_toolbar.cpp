// The preview's title-row and toolbar buttons, its latency badges and the floating group's buttons.
#include "skins.h"

using namespace skins;

void PreviewToolbarSkins() {}
