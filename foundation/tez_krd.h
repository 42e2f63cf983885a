// The GPU runtime loader's seam: the same load from any module file name, so
// that tests can point it at a missing module or one without the entries.
#ifndef TEZ_FOUNDATION_KRD_H
#define TEZ_FOUNDATION_KRD_H

#include "tez.h"

// The runtime module's file name. It is looked for by that name where the
// system finds libraries, then in the folder of the module that holds the
// loader (next to libtez64.so).
#define TEZ_KRD_LIBRARY_NAME "kxrt64.dll"

tez_err tez_krd_load_library(tez_krd_context_t* ctx, const char* file_name);

#endif
