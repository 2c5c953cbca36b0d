package org.ridedeck.app;

import java.util.ArrayDeque;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.TreeMap;
import java.util.TreeSet;
import java.util.concurrent.CopyOnWriteArrayList;
import java.util.concurrent.atomic.AtomicInteger;

import org.ridedeck.hosttest.TestSupport;

/**
 * Our stand-in for the host activity, at the default class path: its radio is one virtual vehicle
 * in range. SendMessage (called on the link's sender thread) hands the bytes to the vehicle; its
 * replies come back through ReadMsg on a radio thread of its own, as a Bluetooth stack calls back.
 */
public class AppActivity {
    private static final AppActivity instance = new AppActivity();

    static volatile String vehicleName = "";
    static volatile long vehicle = 0;
    static volatile boolean scanning = false;
    static volatile boolean connected = false;

    static final AtomicInteger initCalls = new AtomicInteger();
    static final AtomicInteger replies = new AtomicInteger();
    /** Addresses the core asked the host to open, in order. */
    static final List<String> opened = new CopyOnWriteArrayList<>();
    /** The files of each shareFiles call, in order. */
    static final List<List<String>> sharedFiles = new CopyOnWriteArrayList<>();
    /** Each askText call as "title|initial". */
    static final List<String> asked = new CopyOnWriteArrayList<>();
    /** The threads each host method was called on, as measured for docs/android.md. */
    private static final Map<String, Set<String>> threads = new TreeMap<>();

    private static void calledOn(String method) {
        String thread = Thread.currentThread().getName();
        synchronized (threads) {
            threads.computeIfAbsent(method, k -> new TreeSet<>()).add(thread);
        }
    }

    static String threadReport() {
        synchronized (threads) {
            StringBuilder s = new StringBuilder();
            for (Map.Entry<String, Set<String>> e : threads.entrySet())
                s.append("  ").append(e.getKey()).append(": ").append(String.join(", ", e.getValue())).append('\n');
            return s.toString();
        }
    }

    static Set<String> threadsOf(String method) {
        synchronized (threads) {
            return new TreeSet<>(threads.getOrDefault(method, new TreeSet<>()));
        }
    }

    private static final Radio radio = new Radio();

    /** Puts one vehicle in range. */
    static void placeVehicle(String name) {
        vehicleName = name;
        vehicle = TestSupport.newVehicle(name);
        radio.start();
    }

    /** Waits (bounded, real time) until every reply handed to the radio went through ReadMsg. */
    static void awaitRadioIdle() throws InterruptedException {
        radio.awaitIdle(10_000);
    }

    public static Object GetInstance() {
        calledOn("GetInstance");
        return instance;
    }

    public boolean initBluetooth() {
        calledOn("initBluetooth");
        initCalls.incrementAndGet();
        return true;
    }

    public void BeginScanBLE() {
        calledOn("BeginScanBLE");
        scanning = true;
    }

    public void FinshScanBLE() {
        calledOn("FinshScanBLE");
        scanning = false;
    }

    public static String GetScanBleList() {
        calledOn("GetScanBleList");
        return scanning ? vehicleName : "";
    }

    public void ConnectBLE(int i) {
        calledOn("ConnectBLE");
        if (i == 0) connected = true;
    }

    public static void SetDefaultConn(String name) {
        calledOn("SetDefaultConn");
        if (name.equals(vehicleName)) connected = true;
    }

    public boolean IsConnected() {
        calledOn("IsConnected");
        return connected;
    }

    public void SendMessage(byte[] data, int n) {
        calledOn("SendMessage");
        if (!connected) return;
        radio.deliver(TestSupport.vehicleReceive(vehicle, data, n));
    }

    public static void vibrateWithPattern(long[] pattern, int repeat) {
        calledOn("vibrateWithPattern");
    }

    public void shareFile(String path) {
        calledOn("shareFile");
    }

    /** On a phone: one ACTION_SEND_MULTIPLE with a content address per file (docs/android.md). */
    public void shareFiles(String[] paths) {
        calledOn("shareFiles");
        sharedFiles.add(List.of(paths));
    }

    /**
     * On a phone: an AlertDialog with an EditText. Here the rider keeps the text and presses OK at
     * once, on a thread of its own, as the dialog's button would on the UI thread.
     */
    public void askText(String title, String initial) {
        calledOn("askText");
        asked.add(title + "|" + initial);
        Thread dialog = new Thread(() -> TextEntered(initial), "text dialog");
        dialog.setDaemon(true);
        dialog.start();
    }

    /** On a phone: an ACTION_VIEW intent for the address, started on the UI thread. */
    public void openURL(String url) {
        calledOn("openURL");
        opened.add(url);
    }

    public static native void ReadMsg(byte[] data);

    public static native void OnAccuracyChanged(int x, int y);

    /** The rider's text from askText's dialog; null when cancelled. */
    public static native void TextEntered(String text);

    /** The radio's callback thread. */
    private static final class Radio extends Thread {
        private final ArrayDeque<byte[]> queue = new ArrayDeque<>();
        private int pending = 0;

        Radio() {
            super("radio callback");
            setDaemon(true);
        }

        synchronized void deliver(byte[][] frames) {
            for (byte[] f : frames) {
                queue.add(f);
                pending++;
            }
            notifyAll();
        }

        synchronized void awaitIdle(long timeoutMs) throws InterruptedException {
            long end = System.currentTimeMillis() + timeoutMs;
            while (pending > 0) {
                long left = end - System.currentTimeMillis();
                if (left <= 0) throw new IllegalStateException("the radio did not deliver within " + timeoutMs + " ms");
                wait(left);
            }
        }

        @Override
        public void run() {
            for (;;) {
                byte[] next;
                synchronized (this) {
                    while (queue.isEmpty()) {
                        try {
                            wait();
                        } catch (InterruptedException e) {
                            return;
                        }
                    }
                    next = queue.poll();
                }
                ReadMsg(next);
                replies.incrementAndGet();
                synchronized (this) {
                    pending--;
                    notifyAll();
                }
            }
        }
    }
}
