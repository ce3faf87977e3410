// The public development key set (res/keys/dev), known to vqpkg so that it can tell it apart from a
// vendor's own: anyone can sign packages that an updater built with it accepts.
#pragma once

#include "tools/vqpkg/key_set.h"

// True when `keys` shares the package key or the signing key with the development set; either
// alone lets anyone make packages the updater accepts.
bool IsDevelopmentKeySet(const KeySet& keys);
