package org.ridedeck.app;

/**
 * The glue between a host's GL view and the natives, without Android classes so that the same
 * source runs in the desktop test that plays the host. An Android host wires it like this:
 *
 * <pre>
 *   GLSurfaceView view = ...;                       // EGL 8/8/8/8, depth 24, stencil 8, ES 2
 *   RideDeckSurface surface = new RideDeckSurface(view::queueEvent, activity::endApp);
 *   view.setRenderer(new GLSurfaceView.Renderer() {
 *       public void onSurfaceCreated(GL10 gl, EGLConfig c) { surface.onSurfaceCreated(); }
 *       public void onSurfaceChanged(GL10 gl, int w, int h) { surface.onSurfaceChanged(w, h); }
 *       public void onDrawFrame(GL10 gl) { surface.onDrawFrame(); }
 *   });
 *   view.setOnTouchListener((v, e) -> {
 *       int action = e.getActionMasked();
 *       if (action == MotionEvent.ACTION_MOVE) {
 *           for (int i = 0; i < e.getPointerCount(); i++)
 *               surface.onTouch(action, e.getPointerId(i), e.getX(i), e.getY(i));
 *       } else {
 *           int i = e.getActionIndex();
 *           surface.onTouch(action, e.getPointerId(i), e.getX(i), e.getY(i));
 *       }
 *       return true;
 *   });
 * </pre>
 *
 * The GLSurfaceView.Renderer callbacks arrive on the GL thread and call the natives at once;
 * touches and keys arrive on the UI thread and are queued to the GL thread. onPause/onResume
 * belong beside the view's own onPause/onResume.
 */
public final class RideDeckSurface {
    /** Runs a task on the GL thread (GLSurfaceView.queueEvent). */
    public interface GlQueue {
        void queueEvent(Runnable task);
    }

    // MotionEvent action codes.
    public static final int ACTION_DOWN = 0;
    public static final int ACTION_UP = 1;
    public static final int ACTION_MOVE = 2;
    public static final int ACTION_CANCEL = 3;
    public static final int ACTION_POINTER_DOWN = 5;
    public static final int ACTION_POINTER_UP = 6;
    // KeyEvent.KEYCODE_BACK
    public static final int KEYCODE_BACK = 4;

    private final GlQueue glQueue;
    private final Runnable onAppEnded;
    private volatile boolean ended = false;

    /**
     * onAppEnded runs once, on the GL thread, after the frame in which the app ended. The core
     * cannot start twice in one process, so the host finishes its activity and ends the process
     * there (finishAndRemoveTask(), then System.exit(0)).
     */
    public RideDeckSurface(GlQueue glQueue, Runnable onAppEnded) {
        this.glQueue = glQueue;
        this.onAppEnded = onAppEnded;
    }

    // ---- GL thread ----

    public void onSurfaceCreated() {
        RideDeckNative.nativeSurfaceCreated();
    }

    public void onSurfaceChanged(int width, int height) {
        RideDeckNative.nativeSurfaceChanged(width, height);
    }

    public void onDrawFrame() {
        if (ended) return;
        if (!RideDeckNative.nativeDrawFrame()) {
            ended = true;
            onAppEnded.run();
        }
    }

    public boolean hasEnded() {
        return ended;
    }

    // ---- UI thread: queued to the GL thread ----

    public void onTouch(int actionMasked, int pointerId, float x, float y) {
        switch (actionMasked) {
            case ACTION_DOWN:
            case ACTION_POINTER_DOWN:
                glQueue.queueEvent(() -> RideDeckNative.nativeTouchBegan(pointerId, x, y));
                break;
            case ACTION_MOVE:
                glQueue.queueEvent(() -> RideDeckNative.nativeTouchMoved(pointerId, x, y));
                break;
            case ACTION_UP:
            case ACTION_POINTER_UP:
                glQueue.queueEvent(() -> RideDeckNative.nativeTouchEnded(pointerId, x, y));
                break;
            case ACTION_CANCEL:
                glQueue.queueEvent(() -> RideDeckNative.nativeTouchCancelled(pointerId, x, y));
                break;
            default:
                break;
        }
    }

    /** True for the keys the app takes (the back key), so the activity does not act on them too. */
    public boolean onKeyDown(int keyCode) {
        glQueue.queueEvent(() -> RideDeckNative.nativeKeyDown(keyCode));
        return keyCode == KEYCODE_BACK;
    }

    public boolean onKeyUp(int keyCode) {
        glQueue.queueEvent(() -> RideDeckNative.nativeKeyUp(keyCode));
        return keyCode == KEYCODE_BACK;
    }

    // ---- the activity's life cycle, UI thread ----

    public void onPause() {
        RideDeckNative.nativePause();
    }

    public void onResume() {
        RideDeckNative.nativeResume();
    }
}
