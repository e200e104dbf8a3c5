#include "base/services.h"

namespace tarnix {

HostServices services;

}  // namespace tarnix
