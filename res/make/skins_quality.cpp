// The quality button's pictures and the quality picker's items.
#include "skins.h"

using namespace skins;

void PreviewQualitySkins() {}
