/* Between the commit of kal_hal.cpp and the events of kal_blit.cpp. */
#ifndef KAL_BLIT_INTERNAL_H
#define KAL_BLIT_INTERNAL_H

namespace kalblit {

/* The GPU reached every event scheduled so far: fires their fences. */
void reachEvents();
/* A signal was set or destroyed: the fences made on it that wait for a
 * scheduled event are dropped (the set fired them through the signal; a
 * destroyed signal's address may come back as another signal). */
void forgetSignal(const void *signal);

} // namespace kalblit

#endif
