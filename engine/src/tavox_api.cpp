#include "tavox.h"

extern "C" {

void IAX_EnableDebug(void) {}

void IAX_DisableDebug(void) {}

}  // extern "C"
