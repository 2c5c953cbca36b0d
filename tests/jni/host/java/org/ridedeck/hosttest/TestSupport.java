package org.ridedeck.hosttest;

/** Natives of libridedeck_testsupport.so: a virtual vehicle, an EGL pbuffer, scene geometry. */
public final class TestSupport {
    private TestSupport() {}

    public static void load() {
        System.loadLibrary("ridedeck_testsupport");
    }

    /** A virtual vehicle answering as one of the family its device name belongs to. */
    public static native long newVehicle(String deviceName);

    public static native void setVehicleRegister(long vehicle, int address, int value);

    /** Bytes as written to the air (masked); the vehicle's replies, one frame each, masked. */
    public static native byte[][] vehicleReceive(long vehicle, byte[] data, int n);

    /** The app's frames the vehicle took since the last call, unmasked, as "55 AA 03 ...". */
    public static native String[] vehicleFramesFromApp(long vehicle);

    /** An 8/8/8/8, depth 24, stencil 8 pbuffer with a GL ES 2 context current on this thread. */
    public static native boolean makeGlSurface(int width, int height);

    /** Destroys the surface and its context, as the phone does when the activity pauses. */
    public static native void loseGlSurface();

    /** The current surface's pixels, RGBA, top row first. */
    public static native byte[] readPixels(int width, int height);

    /** {x, y} of a node's centre on the design surface (origin bottom left); empty when missing. */
    public static native float[] designCentre(String resourceDir, String sceneFile, String nodePath);
}
