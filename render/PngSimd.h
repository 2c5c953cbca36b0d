// Whether the PNG writer's vector paths are built. RD_PNG_PORTABLE forces the portable forms on a
// machine that has SSE2, so that the tests can check them there too.
#pragma once

#if defined(__SSE2__) && !defined(RD_PNG_PORTABLE)
#define RD_PNG_SSE2 1
#include <emmintrin.h>
#else
#define RD_PNG_SSE2 0
#endif
