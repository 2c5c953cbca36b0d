package org.ridedeck.app;

/**
 * The natives of libridedeck.so. Every method is static; the library binds them by their JNI
 * names, so this class keeps its package and name in every host app.
 *
 * <p>Threads: the settings and {@link #nativePause}/{@link #nativeResume} may be called on any
 * thread (normally the UI thread); the surface, frame, touch and key natives belong to the GL
 * thread, where {@link RideDeckSurface} queues them. Calls made before the library is loaded
 * fully, or before the first surface, do nothing.
 */
public final class RideDeckNative {
    private RideDeckNative() {}

    /**
     * Loads libridedeck.so and hands it the locale. Its JNI_OnLoad finds the host activity class
     * on this thread.
     */
    public static void load() {
        System.loadLibrary("ridedeck");
        nativeSetLocale(java.util.Locale.getDefault().toLanguageTag());
    }

    // ---- settings: any thread, before the first surface ----

    /** The folder for saved files (the persisted settings, downloads, ride logs). */
    public static native void nativeSetWritableDirectory(String dir);

    /** The folder where the host extracted the content of res/ (scenes, texts, images, fonts). */
    public static native void nativeSetResourceDirectory(String dir);

    /** The update server's base address; an empty string keeps the built-in one. */
    public static native void nativeSetUpdateServer(String base);

    /**
     * The activity's locale as a language tag (Locale.getDefault().toLanguageTag(), which
     * {@link #load} passes): Chinese tags choose the Chinese pages, others the English ones. Taken
     * before the first surface only; the pages keep the language they started in.
     */
    public static native void nativeSetLocale(String languageTag);

    /**
     * Host tests only: every frame advances a simulated clock by one frame interval instead of
     * reading the real clock. False when the app has already started.
     */
    public static native boolean nativeUseSteppedTime();

    // ---- GL thread ----

    /** A surface and its GL context exist; the first call starts the app. */
    public static native void nativeSurfaceCreated();

    /** The surface's size in pixels. */
    public static native void nativeSurfaceChanged(int width, int height);

    /** One frame: link, pages, actions, then drawing. False once the app has ended. */
    public static native boolean nativeDrawFrame();

    /** Touches in surface pixels, top-left origin. Only the first finger down is followed. */
    public static native void nativeTouchBegan(int pointerId, float x, float y);

    public static native void nativeTouchMoved(int pointerId, float x, float y);

    public static native void nativeTouchEnded(int pointerId, float x, float y);

    public static native void nativeTouchCancelled(int pointerId, float x, float y);

    /** Android key codes: KEYCODE_BACK and KEYCODE_0..9 are used, others ignored. */
    public static native void nativeKeyDown(int keyCode);

    public static native void nativeKeyUp(int keyCode);

    // ---- any thread ----

    /**
     * The activity goes to the background. Nothing is paused; the touch in progress is cancelled and
     * the open ride's records reach the disk before this returns.
     */
    public static native void nativePause();

    /** Back in the foreground: the next frame's time step is one frame, not the time away. */
    public static native void nativeResume();

    // ---- render-when-dirty: GL thread ----

    /** {@link #nativeStepFrame} answers: the app has ended (finish the activity). */
    public static final int FRAME_APP_ENDED = -1;
    /** {@link #nativeStepFrame} answers: nothing on the surface changed; do not draw. */
    public static final int FRAME_NOT_NEEDED = 0;
    /** {@link #nativeStepFrame} answers: the surface must be drawn (call requestRender()). */
    public static final int FRAME_NEEDED = 1;

    /**
     * One frame tick without drawing: link, pages, actions, on every vsync. Answers whether the
     * surface must be drawn: FRAME_NEEDED when what it shows changed since the last
     * {@link #nativeRenderFrame} (and after a new surface, a new size or a resume),
     * FRAME_NOT_NEEDED when nothing changed (and before the first surface), FRAME_APP_ENDED once
     * the app has ended.
     */
    public static native int nativeStepFrame();

    /**
     * Draws what the app shows now, without a tick (onDrawFrame in RENDERMODE_WHEN_DIRTY). False
     * once the app has ended.
     */
    public static native boolean nativeRenderFrame();

    /**
     * A position fix for the ride log, from the activity's location listener: degrees WGS 84,
     * metres above the ellipsoid (NaN: unknown), horizontal accuracy in metres (negative: unknown),
     * the fix's time in ms since 1970. False when refused (out of range).
     */
    public static native boolean nativePosition(double latitude, double longitude, double altitude, float accuracy,
                                                long timeMs);
}
