// The link's native callbacks for test binaries that run the simulated host without the link.
// The host tests set their own delivery target; these only satisfy the default binding.
#include "link/HostBridge.h"

void rdDeliverReceivedBytes(const uint8_t*, int) {}
void rdDeliverAccuracyChanged(int, int) {}
