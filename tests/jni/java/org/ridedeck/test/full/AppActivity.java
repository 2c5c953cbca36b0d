package org.ridedeck.test.full;

import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

/**
 * Stands in for the host activity: every method the bridge may call records its name and its
 * arguments as Java saw them, and answers from static fields that the test sets through JNI.
 * Overloads with other signatures record themselves differently, so a call made with a wrong
 * signature shows in the record instead of passing unnoticed.
 */
public class AppActivity {
    // Scripted answers.
    public static AppActivity instance = new AppActivity();
    public static boolean radioUsable = true;
    public static boolean connected = false;
    public static String scanList = "";
    /** The method named here records its call and then throws. */
    public static String throwIn = "";
    /** Name of the thread of the last recorded call. */
    public static String lastThread = "";
    /** askText answers with this text from a thread of its own, as a dialog would; null cancels. */
    public static boolean answersText = false;
    public static String typedText = null;

    private static Thread dialog = null;

    private static final List<String> calls = new ArrayList<>();

    public static synchronized void reset() {
        instance = new AppActivity();
        radioUsable = true;
        connected = false;
        scanList = "";
        throwIn = "";
        lastThread = "";
        answersText = false;
        typedText = null;
        dialog = null;
        calls.clear();
    }

    /** The calls recorded since the last take, one a line, oldest first. */
    public static synchronized String takeCalls() {
        String all = String.join("\n", calls);
        calls.clear();
        return all;
    }

    private static synchronized void record(String method, String call) {
        calls.add(call);
        lastThread = Thread.currentThread().getName();
        if (method.equals(throwIn)) {
            throw new IllegalStateException("scripted failure in " + method);
        }
    }

    private static String hex(byte[] data) {
        if (data == null) return "null";
        StringBuilder s = new StringBuilder("[");
        for (int i = 0; i < data.length; i++) {
            if (i > 0) s.append(' ');
            s.append(String.format("%02X", data[i] & 0xFF));
        }
        return s.append(']').toString();
    }

    public static Object GetInstance() {
        record("GetInstance", "GetInstance()");
        return instance;
    }

    public boolean initBluetooth() {
        record("initBluetooth", "initBluetooth()");
        return radioUsable;
    }

    public void BeginScanBLE() {
        record("BeginScanBLE", "BeginScanBLE()");
    }

    public void FinshScanBLE() {
        record("FinshScanBLE", "FinshScanBLE()");
    }

    public static String GetScanBleList() {
        record("GetScanBleList", "GetScanBleList()");
        return scanList;
    }

    public void ConnectBLE(int i) {
        record("ConnectBLE", "ConnectBLE(" + i + ")");
    }

    public void ConnectBLE(long i) {
        record("ConnectBLE", "ConnectBLE(long " + i + ")");
    }

    public static void SetDefaultConn(String name) {
        record("SetDefaultConn", "SetDefaultConn(" + name + ")");
    }

    public boolean IsConnected() {
        record("IsConnected", "IsConnected()");
        return connected;
    }

    public void SendMessage(byte[] data, int n) {
        record("SendMessage", "SendMessage(" + hex(data) + ", " + n + ")");
    }

    public void SendMessage(byte[] data) {
        record("SendMessage", "SendMessage(" + hex(data) + ")");
    }

    public static void vibrateWithPattern(long[] pattern, int repeat) {
        record("vibrateWithPattern",
               "vibrateWithPattern(" + Arrays.toString(pattern) + ", " + repeat + ")");
    }

    public static void vibrateWithPattern(int[] pattern, int repeat) {
        record("vibrateWithPattern",
               "vibrateWithPattern(int " + Arrays.toString(pattern) + ", " + repeat + ")");
    }

    public void shareFile(String path) {
        record("shareFile", "shareFile(" + path + ")");
    }

    public void shareFile(String path, String type) {
        record("shareFile", "shareFile(" + path + ", " + type + ")");
    }

    public void openURL(String url) {
        record("openURL", "openURL(" + url + ")");
    }

    public void openURL(Object url) {
        record("openURL", "openURL(" + url + ") as Object");
    }

    public void shareFiles(String[] paths) {
        record("shareFiles", "shareFiles(" + (paths == null ? "null" : String.join(" | ", paths)) + ")");
    }

    public void shareFiles(String path) {
        record("shareFiles", "shareFiles(" + path + ") as String");
    }

    public void askText(String title, String initial) {
        record("askText", "askText(" + title + ", " + initial + ")");
        if (!answersText) return;
        String typed = typedText;
        Thread t = new Thread(() -> TextEntered(typed), "text dialog");
        synchronized (AppActivity.class) {
            dialog = t;
        }
        t.start();
    }

    public void askText(String title) {
        record("askText", "askText(" + title + ") with one argument");
    }

    /** Waits until the last dialog thread has answered. */
    public static void awaitDialog() throws InterruptedException {
        Thread t;
        synchronized (AppActivity.class) {
            t = dialog;
            dialog = null;
        }
        if (t != null) t.join();
    }

    /** An answer the host sends on its own, on the calling thread. */
    public static void enterText(String text) {
        TextEntered(text);
    }

    public static native void ReadMsg(byte[] data);

    public static native void TextEntered(String text);

    public static native void OnAccuracyChanged(int x, int y);

    /** The radio's receive callback: Java code handing bytes to the native side. */
    public static void receive(byte[] data) {
        ReadMsg(data);
    }

    /** The same, from a Java thread of its own, as a Bluetooth stack calls back. */
    public static void receiveOnThread(byte[] data) throws InterruptedException {
        Thread t = new Thread(() -> ReadMsg(data), "radio callback");
        t.start();
        t.join();
    }

    /** Java threads alive under this name: a native thread the bridge attached must be gone. */
    public static int liveThreadsNamed(String name) {
        int n = 0;
        for (Thread t : Thread.getAllStackTraces().keySet()) {
            if (t.getName().equals(name)) n++;
        }
        return n;
    }

    /** The tilt sensor's callback. */
    public static void tilt(int x, int y) {
        OnAccuracyChanged(x, y);
    }
}
