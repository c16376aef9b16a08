#pragma once

// Whether a phone of this card type offers the 1080p picture quality.
bool SupportsHighDefinition(int cardType);
