// The ride log's natives: the phone's position feed, and the sync of the open ride when the
// activity pauses (Android may end a paused app without a word).
#include <jni.h>

#include "trips/PositionFeed.h"
#include "trips/RideLog.h"

extern "C" {

// A fix from the activity's location listener (any thread): degrees WGS 84, metres above the
// ellipsoid (NaN: unknown), horizontal accuracy in metres (negative: unknown), the fix's time in
// ms since 1970.
JNIEXPORT jboolean JNICALL Java_org_ridedeck_app_RideDeckNative_nativePosition(JNIEnv*, jclass, jdouble latitude,
                                                                                jdouble longitude, jdouble altitude,
                                                                                jfloat accuracy, jlong timeMs) {
  return trips::deliverPosition(latitude, longitude, altitude, accuracy, timeMs) ? JNI_TRUE : JNI_FALSE;
}

// From onPause (UI thread): what the open ride has reaches the disk before this returns.
JNIEXPORT void JNICALL Java_org_ridedeck_app_RideDeckNative_nativeSyncRides(JNIEnv*, jclass) {
  trips::RideLog::syncForPause();
}

}  // extern "C"
