#include "module/services.h"

namespace tarnix {

HostServices services;

}  // namespace tarnix
