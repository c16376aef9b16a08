// The key-mapping overlay's widget pictures.
#include "skins.h"

void KeyboardSkins() {}
