/*
 * Holds process-wide decoding flags, all false until other code sets them.
 */
#include "common/preview/DecoderSupport.h"

std::atomic<bool> g_forceSoftwareDecode{false};
std::atomic<bool> g_supportH264{false};
std::atomic<bool> g_supportH265{false};
