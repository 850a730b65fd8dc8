/* Export marker for the C interface of a deliverable library.
 * Deliverables are compiled with hidden visibility; a function their callers
 * use carries TLM_EXPORT and is listed in the library's version script. */
#ifndef TLM_EXPORT_H
#define TLM_EXPORT_H

#define TLM_EXPORT __attribute__((visibility("default")))

#endif
