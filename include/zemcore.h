/* zemcore.h: the engine library's public C interface.
 *
 * Conventions for every export:
 * - Results: 0 (or a count, a handle) on success, a negative engine error -n on
 *   failure. The last error's code and German message (CP1252) are kept until
 *   fetched with ZemGetLastError.
 * - Texts are zero-terminated CP1252. The caller owns every buffer it passes.
 * - Text out: a stated length n means at most n characters followed by a
 *   terminating zero, so the caller's buffer holds n + 1 bytes. A length of 0
 *   or less, or a null buffer, writes nothing.
 * - No C++ exception crosses this interface.
 */
#ifndef ZEMCORE_H
#define ZEMCORE_H

#include <stdint.h>

#if defined(ZEM_BUILDING_LIBRARY)
#define ZEM_EXPORT __attribute__((visibility("default")))
#else
#define ZEM_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Errors ------------------------------------------------------------------ */

/* Returns the last error code (0 when none is pending), copies its message
 * into buffer (at most size characters and a zero) and clears both. */
ZEM_EXPORT int16_t ZemGetLastError(char* buffer, int32_t size);

#ifdef __cplusplus
}
#endif

#endif /* ZEMCORE_H */
