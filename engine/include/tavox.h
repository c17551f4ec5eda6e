// tavox: the IAX2 engine of Pelora behind a flat C interface.
//
// Every export takes 32-bit integers and zero-terminated 8-bit texts owned by
// the caller. The program binds these functions by name at first use.
#ifndef TAVOX_H
#define TAVOX_H

#if defined(TAVOX_BUILDING)
#define TAVOX_API __attribute__((visibility("default")))
#else
#define TAVOX_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Kept for the program's debug switch; the engine's texts always flow.
TAVOX_API void IAX_EnableDebug(void);
TAVOX_API void IAX_DisableDebug(void);

#ifdef __cplusplus
}
#endif

#endif  // TAVOX_H
