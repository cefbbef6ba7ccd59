// The library's groups as start-up installs them.
#include "library/groups.h"

namespace kiv::boot {

namespace {

Tables installed;

}  // namespace

void install_tables(const Tables& tables) { installed = tables; }

const Tables& tables() { return installed; }

}  // namespace kiv::boot
