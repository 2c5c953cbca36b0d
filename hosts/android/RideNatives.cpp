// The ride log's native: the phone's position feed (the sync of the open ride on a pause is the
// session's, HostSession::pause).
#include <jni.h>

#include "trips/PositionFeed.h"

extern "C" {

// A fix from the activity's location listener (any thread): degrees WGS 84, metres above the
// ellipsoid (NaN: unknown), horizontal accuracy in metres (negative: unknown), the fix's time in
// ms since 1970.
JNIEXPORT jboolean JNICALL Java_org_ridedeck_app_RideDeckNative_nativePosition(JNIEnv*, jclass, jdouble latitude,
                                                                                jdouble longitude, jdouble altitude,
                                                                                jfloat accuracy, jlong timeMs) {
  return trips::deliverPosition(latitude, longitude, altitude, accuracy, timeMs) ? JNI_TRUE : JNI_FALSE;
}

}  // extern "C"
