// The package constants of this build, generated from the key directory it was configured with.
#pragma once

#include "package/package_reader.h"

extern const PackageConstants kBuiltInPackageConstants;

// True when the constants come from the public development key set: the updater then accepts
// packages that anyone can sign, and says so when it starts.
extern const bool kBuiltInKeysAreDevelopmentKeys;
