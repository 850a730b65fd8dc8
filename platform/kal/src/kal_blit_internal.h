/* Between the commit of kal_hal.cpp and the events of kal_blit.cpp. */
#ifndef KAL_BLIT_INTERNAL_H
#define KAL_BLIT_INTERNAL_H

namespace kalblit {

/* The GPU reached every event scheduled so far: fires their fences. */
void reachEvents();

} // namespace kalblit

#endif
