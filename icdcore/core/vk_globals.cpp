/* Process-wide state of the core that the entry layer switches: returning
 * to the no-instance state when the last instance is destroyed. */
#include "vk_instance.h"

/* The entry layer keeps the current dispatch table; until an instance
 * exists again every entry but instance creation reports that none does.
 * The core has no table of its own to reset. */
void __vki_ResetDispatchToNoInstance(void) {}
