package org.ridedeck.app;

import java.nio.file.Files;
import java.nio.file.Path;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.AtomicInteger;

import org.ridedeck.hosttest.TestSupport;

/**
 * Plays an Android host whose view renders when dirty, through the reference glue: every vsync
 * the glue queues one frame tick to the GL thread (nativeStepFrame), which asks the view for a
 * frame (requestRender) only when the app's picture changed; the view then calls onDrawFrame
 * (nativeRenderFrame), as GLSurfaceView does in RENDERMODE_WHEN_DIRTY, and once by itself after
 * a new surface.
 *
 * Journey: the app starts on the first surface and connects to the only vehicle in range; the
 * dashboard is drawn; a tap opens the settings page, which once settled draws no frame at all
 * while the ticks go on polling the vehicle; pause, a new surface and resume draw the page
 * again; the back key twice ends the app through the glue.
 *
 * Arguments: resource directory, writable directory. Exits 0 when every check held.
 */
public final class DirtyJourney {
    static final int WIDTH = 450;
    static final int HEIGHT = 900;
    static final String VEHICLE = "Vorda-7";  // family 1
    static final String READ_CONNECTED = "55 AA 03 0A 01 ED 02";
    static final String READ_SETTINGS = "55 AA 03 0A 01 D3 1E";
    static final String READ_BLOCK_98 = "55 AA 03 0A 01 62 02";  // the settings page's 0.3 s read

    static final ExecutorService glThread = Executors.newSingleThreadExecutor(r -> new Thread(r, "GLThread"));
    static final AtomicBoolean renderRequested = new AtomicBoolean(false);
    static final AtomicInteger drawn = new AtomicInteger();
    static RideDeckSurface surface;
    static volatile boolean endedCallback = false;
    static int vsyncs = 0;
    static int sentTotal = 0;
    static int block98 = 0;

    public static void main(String[] args) throws Exception {
        if (args.length != 2) throw new IllegalArgumentException("usage: DirtyJourney RESOURCE_DIR WRITABLE_DIR");
        Files.createDirectories(Path.of(args[1]));
        try {
            journey(args[0], args[1]);
        } catch (Throwable t) {
            System.out.println("render-when-dirty journey FAILED after " + vsyncs + " vsyncs: " + t);
            t.printStackTrace(System.out);
            System.exit(1);
        }
        System.out.println("render-when-dirty journey passed (" + vsyncs + " vsyncs, " + drawn.get() + " frames drawn)");
        System.exit(0);
    }

    static void journey(String resDir, String dataDir) throws Exception {
        RideDeckNative.load();
        TestSupport.load();
        AppActivity.placeVehicle(VEHICLE);
        surface = new RideDeckSurface(glThread::execute, () -> endedCallback = true);
        surface.useRenderWhenDirty(() -> renderRequested.set(true));
        check(surface.rendersWhenDirty(), "the glue did not take the render mode");
        onGl(() -> check(RideDeckNative.nativeStepFrame() == RideDeckNative.FRAME_NOT_NEEDED,
                         "a tick before the surface asks for a frame"));
        RideDeckNative.nativeSetWritableDirectory(dataDir);
        RideDeckNative.nativeSetResourceDirectory(resDir);
        RideDeckNative.nativeSetUpdateServer("http://127.0.0.1:9");
        check(RideDeckNative.nativeUseSteppedTime(), "stepped time refused before the start");

        createSurface();
        vsync(8 * 60);
        check(seen(READ_CONNECTED), "the app did not connect within 8 s");
        vsync(60);
        check(drawn.get() > 0, "nothing drawn on the dashboard");
        int[] dashboard = pixels();

        // Settings, by tap (queued to the GL thread, as the glue queues touches).
        float[] settings = screenPoint(resDir, "rootPageView/MainPage/nav/toSetting");
        surface.onTouch(RideDeckSurface.ACTION_DOWN, 0, settings[0], settings[1]);
        vsync(2);
        surface.onTouch(RideDeckSurface.ACTION_UP, 0, settings[0], settings[1]);
        vsync(3 * 60);
        check(seen(READ_SETTINGS), "the settings page was not opened");
        int[] settingsPage = pixels();
        check(differing(dashboard, settingsPage) > 0.05, "the settings page looks like the dashboard");

        // Settled: ticks go on (the page's 0.3 s read keeps its pace), but nothing is drawn.
        int drawnBefore = drawn.get();
        int block98Before = block98;
        vsync(5 * 60);
        check(drawn.get() == drawnBefore, (drawn.get() - drawnBefore) + " frames drawn on a settled page in 5 s");
        int reads = block98 - block98Before;
        check(reads >= 14 && reads <= 18, reads + " reads of block 98 in 5 s, not one every 0.3 s");
        check(differing(settingsPage, pixels()) == 0, "the settled page's picture changed");

        // Background and a new surface: the view draws once by itself, the tick after the resume
        // asks for a frame too, and the page is shown on the new surface.
        surface.onPause();
        onGl(TestSupport::loseGlSurface);
        surface.onResume();
        drawnBefore = drawn.get();
        createSurface();
        vsync(30);
        check(drawn.get() - drawnBefore >= 1, "nothing drawn on the new surface");
        check(differing(settingsPage, pixels()) < 0.01, "the new surface does not show the settings page");

        // Back to the dashboard, back again: the app ends and the glue tells the host once.
        surface.onKeyDown(RideDeckSurface.KEYCODE_BACK);
        surface.onKeyUp(RideDeckSurface.KEYCODE_BACK);
        vsync(60);
        surface.onKeyDown(RideDeckSurface.KEYCODE_BACK);
        surface.onKeyUp(RideDeckSurface.KEYCODE_BACK);
        for (int i = 0; i < 10 && !surface.hasEnded(); i++) vsync(1);
        check(surface.hasEnded() && endedCallback, "the back key on the main page did not end the app");
        onGl(() -> check(RideDeckNative.nativeStepFrame() == RideDeckNative.FRAME_APP_ENDED,
                         "a tick after the end does not say so"));
        onGl(() -> check(!RideDeckNative.nativeRenderFrame(), "a frame after the end reports a running app"));
        glThread.shutdown();
        glThread.awaitTermination(10, TimeUnit.SECONDS);
    }

    interface GlTask {
        void run() throws Exception;
    }

    static void onGl(GlTask task) throws Exception {
        glThread.submit(() -> {
            task.run();
            return null;
        }).get(60, TimeUnit.SECONDS);
    }

    // GLSurfaceView draws once by itself after a surface is made or changes size.
    static void createSurface() throws Exception {
        onGl(() -> {
            check(TestSupport.makeGlSurface(WIDTH, HEIGHT), "no EGL pbuffer with a GL ES 2 context");
            surface.onSurfaceCreated();
            surface.onSurfaceChanged(WIDTH, HEIGHT);
        });
        renderRequested.set(true);
    }

    // n vsyncs: the glue queues a tick; the GL thread runs it, then draws if a render was asked.
    static void vsync(int n) throws Exception {
        for (int i = 0; i < n && !surface.hasEnded(); i++) {
            AppActivity.awaitRadioIdle();
            surface.onVsync();
            onGl(() -> {
                if (renderRequested.getAndSet(false)) {
                    surface.onDrawFrame();
                    drawn.incrementAndGet();
                }
            });
            vsyncs++;
            collectSent();
        }
    }

    static final java.util.List<String> sent = new java.util.ArrayList<>();

    static void collectSent() throws Exception {
        AppActivity.awaitRadioIdle();
        for (String f : TestSupport.vehicleFramesFromApp(AppActivity.vehicle)) {
            sent.add(f);
            if (f.startsWith(READ_BLOCK_98)) block98++;
        }
    }

    static boolean seen(String prefix) {
        for (String f : sent) {
            if (f.startsWith(prefix)) return true;
        }
        return false;
    }

    static float[] screenPoint(String resDir, String nodePath) {
        float[] c = TestSupport.designCentre(resDir, "CarScene_EN.csb", nodePath);
        check(c.length == 2, "no node " + nodePath);
        return new float[] {c[0] * WIDTH / 640f, (1136f - c[1]) * HEIGHT / 1136f};
    }

    static int[] pixels() throws Exception {
        int[][] out = new int[1][];
        onGl(() -> {
            byte[] rgba = TestSupport.readPixels(WIDTH, HEIGHT);
            check(rgba.length == WIDTH * HEIGHT * 4, "read " + rgba.length + " bytes of pixels");
            int[] p = new int[WIDTH * HEIGHT];
            for (int i = 0; i < p.length; i++) {
                p[i] = (rgba[4 * i] & 0xFF) << 16 | (rgba[4 * i + 1] & 0xFF) << 8 | (rgba[4 * i + 2] & 0xFF);
            }
            out[0] = p;
        });
        return out[0];
    }

    static double differing(int[] a, int[] b) {
        int n = 0;
        for (int i = 0; i < a.length; i++) {
            if (a[i] != b[i]) n++;
        }
        return (double) n / a.length;
    }

    static void check(boolean ok, String failure) {
        if (!ok) throw new AssertionError(failure);
    }
}
