// The camera and microphone chooser's pictures.
#include "skins.h"

void CameraSkins() {}
