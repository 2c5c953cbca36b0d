package org.ridedeck.app;

import com.sun.net.httpserver.HttpServer;

import java.io.OutputStream;
import java.net.InetSocketAddress;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.Set;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicInteger;

import org.ridedeck.hosttest.TestSupport;

/**
 * Plays the Android host on a desktop JVM: loads libridedeck.so, drives it through the reference
 * glue (RideDeckNative, RideDeckSurface) in the order of the activity's life cycle, with frames on
 * a GL thread of its own and touches and keys queued to it, and one virtual vehicle in range.
 *
 * Journey: natives before any surface do nothing; the first surface starts the app, which scans
 * and connects by itself to the only vehicle in range and shows the dashboard, which follows a
 * register the vehicle changes; a tap on the
 * Settings button (a second finger meanwhile is ignored) opens the settings page; the back key
 * returns; pause, surface lost and made again, resume: the frames go on drawing the dashboard;
 * the back key on the main page ends the app.
 *
 * Time is stepped: every frame is 1/60 s of simulated time. Frames wait only for the radio to
 * deliver what the vehicle answered (bounded, real time), never for a specified delay.
 *
 * Other journeys, chosen with -Djourney.mode:
 *  - "zh": in a Chinese Java locale with no LANG, the glue hands the locale over and the Chinese
 *    pages show: the app-update page, which only the Chinese scene has, comes up when the update
 *    server's configuration names a newer app, and its store button reaches the host's openURL.
 *  - "missing": the resource folder is empty: the frames go on, draw the missing-content screen
 *    (text, not a blank surface) and the back key still ends the app.
 *  - "threads": not a test but a measurement for docs/android.md: the app on the real clock at
 *    60 frames a second, as on a phone, until it has polled the dashboard for a few seconds.
 * Each run prints the threads each host method was called on.
 *
 * Arguments: resource directory, writable directory. Exits 0 when every check held.
 */
public final class HostJourney {
    static final int WIDTH = 450;   // not 9:16, so the stretch shows in the touch mapping
    static final int HEIGHT = 900;
    static final float DESIGN_W = 640;
    static final float DESIGN_H = 1136;
    static final String VEHICLE = "Vorda-7";  // family 1
    static String scene = "CarScene_EN.csb";
    static final String SCENE_ZH = "CarScene_CH_KDC.csb";
    static final String STORE = "https://play.google.com/store/apps/details?id=org.ridedeck.app";

    // Reads the app sends (unmasked frame starts): family-1 dashboard block 20..38, the block
    // 237 read once the link is up and a reply was parsed, the settings block 211..225.
    static final String READ_DASHBOARD = "55 AA 03 0A 01 14 26";
    static final String READ_CONNECTED = "55 AA 03 0A 01 ED 02";
    static final String READ_SETTINGS = "55 AA 03 0A 01 D3 1E";

    static final ExecutorService glThread = Executors.newSingleThreadExecutor(r -> new Thread(r, "GLThread"));
    static RideDeckSurface surface;
    static volatile boolean endedCallback = false;
    static final List<String> sent = new ArrayList<>();  // every frame the vehicle took, in order
    static int frames = 0;

    public static void main(String[] args) throws Exception {
        if (args.length != 2) throw new IllegalArgumentException("usage: HostJourney RESOURCE_DIR WRITABLE_DIR");
        String resDir = args[0];
        Path dataDir = Path.of(args[1]);
        Files.createDirectories(dataDir);
        String mode = System.getProperty("journey.mode", "en");
        try {
            switch (mode) {
                case "en": journey(resDir, dataDir.toString()); break;
                case "zh": chineseJourney(resDir, dataDir.toString()); break;
                case "missing": missingContentJourney(dataDir); break;
                case "threads": realTimeThreads(resDir, dataDir.toString()); break;
                default: throw new IllegalArgumentException("unknown journey.mode " + mode);
            }
        } catch (Throwable t) {
            System.out.println("host journey FAILED after " + frames + " frames: " + t);
            t.printStackTrace(System.out);
            System.exit(1);
        }
        System.out.print("host methods called on:\n" + AppActivity.threadReport());
        System.out.println("host journey (" + mode + ") passed (" + frames + " frames)");
        System.exit(0);
    }

    static void journey(String resDir, String dataDir) throws Exception {
        RideDeckNative.load();
        TestSupport.load();
        AppActivity.placeVehicle(VEHICLE);
        surface = new RideDeckSurface(glThread::execute, () -> endedCallback = true);

        // Natives before the first surface: nothing starts, nothing is drawn, nothing breaks.
        onGl(() -> {
            check(RideDeckNative.nativeDrawFrame(), "a frame before the surface reports an ended app");
            RideDeckNative.nativeSurfaceChanged(WIDTH, HEIGHT);
            RideDeckNative.nativeTouchBegan(0, 10, 10);
            RideDeckNative.nativeTouchEnded(0, 10, 10);
            RideDeckNative.nativeKeyUp(RideDeckSurface.KEYCODE_BACK);
        });
        RideDeckNative.nativeResume();
        check(AppActivity.initCalls.get() == 0, "the app started before its surface");

        RideDeckNative.nativeSetWritableDirectory(dataDir);
        RideDeckNative.nativeSetResourceDirectory(resDir);
        RideDeckNative.nativeSetUpdateServer("http://127.0.0.1:9");  // refused at once: no network
        check(RideDeckNative.nativeUseSteppedTime(), "stepped time refused before the start");

        // The surface: the app starts on its first creation.
        createSurface();
        check(!RideDeckNative.nativeUseSteppedTime(), "stepped time accepted after the start");
        runFrames(10);
        check(AppActivity.initCalls.get() == 1, "initBluetooth calls after the start: " + AppActivity.initCalls.get());
        int[] scanPage = pixels();

        // Scan, auto-connect after 3 s alone in the list, first reads once a reply was parsed.
        int connectedAt = framesUntil(READ_CONNECTED, 0, 8.0);
        framesUntil(READ_DASHBOARD, connectedAt + 1, 1.0);
        check(AppActivity.replies.get() > 0, "no reply went through ReadMsg");
        runFrames(60);
        int[] firstDashboard = pixels();
        checkLaidOut(firstDashboard, "dashboard");
        check(differing(scanPage, firstDashboard) > 0.05, "the dashboard looks like the scan page");

        // The dashboard follows the vehicle's registers: the battery (register 34) drops from
        // its start value to 15 %, and its text and arc are drawn anew.
        TestSupport.setVehicleRegister(AppActivity.vehicle, 34, 15);
        runFrames(60);
        int[] dashboard = pixels();
        double batteryChange = differing(firstDashboard, dashboard);
        check(batteryChange > 0.002 && batteryChange < 0.05,
              "a new battery value changed " + batteryChange + " of the dashboard");

        // Tap Settings where the scene puts it, mapped through the stretch; a second finger on the
        // information button meanwhile must be ignored.
        float[] settings = screenPoint(resDir, "rootPageView/MainPage/nav/toSetting");
        float[] info = screenPoint(resDir, "rootPageView/MainPage/ViceMeter/CarStatus");
        int beforeTap = sent.size();
        surface.onTouch(RideDeckSurface.ACTION_DOWN, 0, settings[0], settings[1]);
        surface.onTouch(RideDeckSurface.ACTION_POINTER_DOWN, 1, info[0], info[1]);
        runFrames(2);
        surface.onTouch(RideDeckSurface.ACTION_POINTER_UP, 1, info[0], info[1]);
        surface.onTouch(RideDeckSurface.ACTION_UP, 0, settings[0], settings[1]);
        framesUntil(READ_SETTINGS, beforeTap, 1.0);
        runFrames(60);  // the page scroll ends
        int onSettings = sent.size();
        runFrames(30);
        check(noneSince(onSettings, READ_DASHBOARD), "the dashboard is still polled on the settings page");
        int[] settingsPage = pixels();
        checkLaidOut(settingsPage, "settings page");
        check(differing(dashboard, settingsPage) > 0.05, "the settings page looks like the dashboard");

        // The back key returns to the dashboard, which is polled again.
        int beforeBack = sent.size();
        check(surface.onKeyDown(RideDeckSurface.KEYCODE_BACK), "the glue does not take the back key");
        surface.onKeyUp(RideDeckSurface.KEYCODE_BACK);
        framesUntil(READ_DASHBOARD, beforeBack, 1.0);
        runFrames(60);
        int[] back = pixels();
        check(differing(back, dashboard) < differing(back, settingsPage), "back did not return to the dashboard");

        // Background: the host stops calling for frames and the surface goes; back in the
        // foreground a new surface is made: the GL objects are rebuilt, the app is not started again.
        surface.onPause();
        onGl(TestSupport::loseGlSurface);
        surface.onResume();
        createSurface();
        check(AppActivity.initCalls.get() == 1, "the app started again on the new surface");
        int beforeResume = sent.size();
        runFrames(30);
        check(!noneSince(beforeResume, READ_DASHBOARD), "the dashboard is not polled after the resume");
        int[] again = pixels();
        checkLaidOut(again, "dashboard on the new surface");
        check(differing(again, dashboard) < differing(again, settingsPage),
              "the new surface does not show the dashboard");

        // The back key on the main page ends the app; the glue tells the host once.
        surface.onKeyDown(RideDeckSurface.KEYCODE_BACK);
        surface.onKeyUp(RideDeckSurface.KEYCODE_BACK);
        for (int i = 0; i < 10 && !surface.hasEnded(); i++) runFrames(1);
        check(surface.hasEnded() && endedCallback, "the back key on the main page did not end the app");
        onGl(() -> check(!RideDeckNative.nativeDrawFrame(), "a frame after the end reports a running app"));

        glThread.shutdown();
        glThread.awaitTermination(10, TimeUnit.SECONDS);
    }

    // ---- in Chinese ----

    static void chineseJourney(String resDir, String dataDir) throws Exception {
        check(Locale.getDefault().getLanguage().equals("zh"), "the JVM's locale is " + Locale.getDefault());
        check(System.getenv("LANG") == null && System.getenv("LC_ALL") == null, "LANG or LC_ALL is set");
        scene = SCENE_ZH;
        // The update server: its configuration names a newer app.
        AtomicInteger configRequests = new AtomicInteger();
        HttpServer server = HttpServer.create(new InetSocketAddress("127.0.0.1", 0), 0);
        server.createContext("/upload/Apps/config.xml", exchange -> {
            configRequests.incrementAndGet();
            byte[] body = "<?xml version=\"1.0\"?>\n<config><app MiniVordaV=\"999\"/></config>\n"
                                  .getBytes(StandardCharsets.UTF_8);
            exchange.sendResponseHeaders(200, body.length);
            try (OutputStream out = exchange.getResponseBody()) {
                out.write(body);
            }
        });
        server.start();

        RideDeckNative.load();  // hands over Locale.getDefault()
        TestSupport.load();
        AppActivity.placeVehicle(VEHICLE);
        surface = new RideDeckSurface(glThread::execute, () -> endedCallback = true);
        RideDeckNative.nativeSetWritableDirectory(dataDir);
        RideDeckNative.nativeSetResourceDirectory(resDir);
        RideDeckNative.nativeSetUpdateServer("http://127.0.0.1:" + server.getAddress().getPort());
        check(RideDeckNative.nativeUseSteppedTime(), "stepped time refused before the start");
        createSurface();

        int connectedAt = framesUntil(READ_CONNECTED, 0, 8.0);
        framesUntil(READ_DASHBOARD, connectedAt + 1, 1.0);
        runFrames(60);
        int[] dashboard = pixels();
        checkLaidOut(dashboard, "Chinese dashboard");

        // The configuration is fetched 4 s after connecting; its answer arrives in real time, so
        // frames go on (bounded) until the page covers the dashboard.
        runFrames(4 * 60);
        int[] page = null;
        for (int i = 0; i < 1000; i++) {
            runFrames(1);
            if (configRequests.get() > 0) {
                int[] p = pixels();
                if (differing(p, dashboard) > 0.3) {
                    page = p;
                    break;
                }
            }
            Thread.sleep(5);
        }
        check(configRequests.get() == 1, "configuration requests: " + configRequests.get());
        check(page != null, "the app-update page of the Chinese scene did not come up");

        // Its store button goes through the host.
        float[] update = screenPoint(resDir, "tipPage2/panel/update");
        surface.onTouch(RideDeckSurface.ACTION_DOWN, 0, update[0], update[1]);
        runFrames(2);
        surface.onTouch(RideDeckSurface.ACTION_UP, 0, update[0], update[1]);
        runFrames(30);
        check(AppActivity.opened.equals(List.of(STORE)), "addresses the host was asked to open: " + AppActivity.opened);
        check(AppActivity.threadsOf("openURL").equals(Set.of("GLThread")),
              "openURL was called on " + AppActivity.threadsOf("openURL"));
        int[] after = pixels();
        check(differing(after, dashboard) < 0.1, "the app-update page stayed after the store button");
        server.stop(0);
        endWithBackKey();
    }

    // ---- on the real clock ----

    static void realTimeThreads(String resDir, String dataDir) throws Exception {
        RideDeckNative.load();
        TestSupport.load();
        AppActivity.placeVehicle(VEHICLE);
        surface = new RideDeckSurface(glThread::execute, () -> endedCallback = true);
        RideDeckNative.nativeSetWritableDirectory(dataDir);
        RideDeckNative.nativeSetResourceDirectory(resDir);
        RideDeckNative.nativeSetUpdateServer("http://127.0.0.1:9");
        createSurface();
        long end = System.nanoTime() + 20_000_000_000L;
        long dashboardSince = 0;
        while (System.nanoTime() < end) {
            onGl(surface::onDrawFrame);
            frames++;
            collectSent();
            if (dashboardSince == 0 && !noneSince(0, READ_DASHBOARD)) dashboardSince = System.nanoTime();
            if (dashboardSince != 0 && System.nanoTime() - dashboardSince > 3_000_000_000L) break;
            Thread.sleep(16);
        }
        check(dashboardSince != 0, "the dashboard was not polled within 20 s");
        endWithBackKey();
    }

    // ---- without content ----

    static void missingContentJourney(Path dataDir) throws Exception {
        Path empty = dataDir.resolve("no-content");
        Files.createDirectories(empty);
        RideDeckNative.load();
        TestSupport.load();
        AppActivity.placeVehicle(VEHICLE);
        surface = new RideDeckSurface(glThread::execute, () -> endedCallback = true);
        RideDeckNative.nativeSetWritableDirectory(dataDir.toString());
        RideDeckNative.nativeSetResourceDirectory(empty.toString());
        check(RideDeckNative.nativeUseSteppedTime(), "stepped time refused before the start");
        createSurface();
        runFrames(600);  // ten seconds: the host stays up
        check(!surface.hasEnded() && !endedCallback, "a frame without content reported an ended app");
        check(AppActivity.initCalls.get() == 0, "the radio was asked for without pages to show");
        int[] p = pixels();
        checkLaidOut(p, "missing-content screen");
        // The title's white text around design y 590.
        int white = 0;
        int top = Math.round((DESIGN_H - 625) * HEIGHT / DESIGN_H);
        int bottom = Math.round((DESIGN_H - 555) * HEIGHT / DESIGN_H);
        for (int i = top * WIDTH; i < bottom * WIDTH; i++) {
            if ((p[i] >> 16 & 0xFF) > 200 && (p[i] >> 8 & 0xFF) > 200 && (p[i] & 0xFF) > 200) white++;
        }
        check(white > 100, "no title text on the missing-content screen (" + white + " white pixels)");
        endWithBackKey();
    }

    static void endWithBackKey() throws Exception {
        surface.onKeyDown(RideDeckSurface.KEYCODE_BACK);
        surface.onKeyUp(RideDeckSurface.KEYCODE_BACK);
        for (int i = 0; i < 10 && !surface.hasEnded(); i++) runFrames(1);
        check(surface.hasEnded() && endedCallback, "the back key did not end the app");
        glThread.shutdown();
        glThread.awaitTermination(10, TimeUnit.SECONDS);
    }

    // ---- the host's GL thread ----

    interface GlTask {
        void run() throws Exception;
    }

    static void onGl(GlTask task) throws Exception {
        glThread.submit(() -> {
            task.run();
            return null;
        }).get(60, TimeUnit.SECONDS);
    }

    static void createSurface() throws Exception {
        onGl(() -> {
            check(TestSupport.makeGlSurface(WIDTH, HEIGHT), "no EGL pbuffer with a GL ES 2 context");
            surface.onSurfaceCreated();
            surface.onSurfaceChanged(WIDTH, HEIGHT);
        });
    }

    // One frame after the radio delivered every reply due so far, as the vehicle's answers reach
    // the phone within a frame; then what the vehicle received is collected.
    static void runFrames(int n) throws Exception {
        for (int i = 0; i < n; i++) {
            AppActivity.awaitRadioIdle();
            onGl(surface::onDrawFrame);
            frames++;
            collectSent();
        }
        AppActivity.awaitRadioIdle();
        collectSent();
    }

    static void collectSent() {
        for (String f : TestSupport.vehicleFramesFromApp(AppActivity.vehicle)) sent.add(f);
    }

    // Frames until the vehicle took a frame starting with prefix, at or after index `from` of
    // `sent`; its index.
    static int framesUntil(String prefix, int from, double seconds) throws Exception {
        int limit = (int) Math.ceil(seconds * 60);
        for (int i = 0; i <= limit; i++) {
            for (int k = from; k < sent.size(); k++) {
                if (sent.get(k).startsWith(prefix)) return k;
            }
            runFrames(1);
        }
        throw new AssertionError("no " + prefix + " within " + seconds + " s; last frames: " + tail(sent, 6));
    }

    static boolean noneSince(int from, String prefix) {
        for (int i = from; i < sent.size(); i++) {
            if (sent.get(i).startsWith(prefix)) return false;
        }
        return true;
    }

    // ---- geometry and pixels ----

    static float[] screenPoint(String resDir, String nodePath) {
        float[] c = TestSupport.designCentre(resDir, scene, nodePath);
        check(c.length == 2, "no node " + nodePath + " in " + scene);
        check(c[0] > 0 && c[0] < DESIGN_W && c[1] > 0 && c[1] < DESIGN_H, nodePath + " is off the design surface");
        // Stretched both ways; screen pixels have their origin top left, the design bottom left.
        return new float[] {c[0] * WIDTH / DESIGN_W, (DESIGN_H - c[1]) * HEIGHT / DESIGN_H};
    }

    // With -Djourney.frames=DIR every checked frame is also written there as a PNG, for a look.
    static int saved = 0;

    static void save(int[] p) throws Exception {
        String dir = System.getProperty("journey.frames");
        if (dir == null || dir.isEmpty()) return;
        java.awt.image.BufferedImage img =
                new java.awt.image.BufferedImage(WIDTH, HEIGHT, java.awt.image.BufferedImage.TYPE_INT_RGB);
        img.setRGB(0, 0, WIDTH, HEIGHT, p, 0, WIDTH);
        Files.createDirectories(Path.of(dir));
        javax.imageio.ImageIO.write(img, "png", Path.of(dir, "frame-" + (saved++) + ".png").toFile());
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
        save(out[0]);
        return out[0];
    }

    // A page is drawn: many colours, and a good share of the screen is not the background, in
    // the upper and the lower half alike (a stretched layout fills the whole surface).
    static void checkLaidOut(int[] p, String what) {
        Map<Integer, Integer> counts = new HashMap<>();
        for (int c : p) counts.merge(c, 1, Integer::sum);
        int background = 0;
        int backgroundCount = 0;
        for (Map.Entry<Integer, Integer> e : counts.entrySet()) {
            if (e.getValue() > backgroundCount) {
                background = e.getKey();
                backgroundCount = e.getValue();
            }
        }
        check(counts.size() >= 16, what + ": only " + counts.size() + " colours");
        int half = p.length / 2;
        int upper = 0;
        int lower = 0;
        for (int i = 0; i < p.length; i++) {
            if (p[i] != background) {
                if (i < half) upper++;
                else lower++;
            }
        }
        check(upper > half / 50 && lower > half / 50,
              what + ": too little drawn (" + upper + " upper, " + lower + " lower pixels)");
    }

    // Share of pixels whose colour differs clearly between two frames.
    static double differing(int[] a, int[] b) {
        int n = 0;
        for (int i = 0; i < a.length; i++) {
            int d = Math.abs((a[i] >> 16 & 0xFF) - (b[i] >> 16 & 0xFF)) + Math.abs((a[i] >> 8 & 0xFF) - (b[i] >> 8 & 0xFF))
                    + Math.abs((a[i] & 0xFF) - (b[i] & 0xFF));
            if (d > 24) n++;
        }
        return (double) n / a.length;
    }

    static String tail(List<String> l, int n) {
        return String.join(" | ", l.subList(Math.max(0, l.size() - n), l.size()));
    }

    static void check(boolean ok, String failure) {
        if (!ok) throw new AssertionError(failure);
    }
}
