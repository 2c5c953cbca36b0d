// JniStrings: text across the JNI boundary as standard UTF-8. JNI's own UTF functions speak
// modified UTF-8 (NUL and characters beyond the BMP are encoded differently, and CheckJNI aborts
// on anything else), so every string that comes from or goes to outside is converted here.
#pragma once

#include <jni.h>

#include <cstddef>
#include <string>
#include <vector>

namespace jniutil {

// Standard UTF-8 to UTF-16 units for NewString; malformed sequences become U+FFFD.
std::vector<jchar> utf8ToUtf16(const std::string& s);

// The string as standard UTF-8, at most maxBytes long, never cutting a character in two.
// Unpaired surrogates become U+FFFD. A null string gives "".
std::string utf8Prefix(JNIEnv* env, jstring s, size_t maxBytes);

// The whole string as standard UTF-8 ("" for null).
inline std::string toUtf8(JNIEnv* env, jstring s) {
  return s ? utf8Prefix(env, s, static_cast<size_t>(env->GetStringLength(s)) * 3) : std::string();
}

}  // namespace jniutil
