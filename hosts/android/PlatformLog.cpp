#include "hosts/android/PlatformLog.h"

#include "engine/Log.h"

#ifdef ANDROID
#include <android/log.h>
#endif

namespace androidhost {

void installPlatformLog() {
#ifdef ANDROID
  engine::setLogSink([](const std::string& line) { __android_log_write(ANDROID_LOG_INFO, kLogTag, line.c_str()); });
  engine::setLogToStderr(false);
#endif
}

}  // namespace androidhost
