// The preview's background and its status overlays.
#include "skins.h"

using namespace skins;

void PreviewFrameSkins() {}
