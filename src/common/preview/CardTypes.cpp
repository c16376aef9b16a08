/*
 * Looks the card type up in a fixed list; a type not listed gets false.
 */
#include "common/preview/CardTypes.h"

namespace {
constexpr int kHighDefinitionCardTypes[] = {1, 14, 15, 18, 19, 32, 51, 52, 71, 72};
}  // namespace

bool SupportsHighDefinition(int cardType) {
  for (int type : kHighDefinitionCardTypes) {
    if (type == cardType) return true;
  }
  return false;
}
