/* Stands in for the NDK's <android/log.h> when the phone library's sources are compiled in their
   Android configuration on the desktop: only what the library uses. */
#pragma once

enum { ANDROID_LOG_INFO = 4 };

#ifdef __cplusplus
extern "C" {
#endif
int __android_log_write(int priority, const char* tag, const char* text);
#ifdef __cplusplus
}
#endif
