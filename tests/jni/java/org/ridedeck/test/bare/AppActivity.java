package org.ridedeck.test.bare;

import java.util.ArrayList;
import java.util.List;

/**
 * A host activity that has an instance but none of the radio methods with the expected kind and
 * signature: some names exist with another signature, or as static where an instance method is
 * expected (and the reverse). It declares only one of the native callbacks.
 */
public class AppActivity {
    private static final AppActivity instance = new AppActivity();
    private static final List<String> calls = new ArrayList<>();

    private static synchronized void record(String call) {
        calls.add(call);
    }

    public static synchronized String takeCalls() {
        String all = String.join("\n", calls);
        calls.clear();
        return all;
    }

    public static Object GetInstance() {
        record("GetInstance()");
        return instance;
    }

    public int initBluetooth() {
        record("initBluetooth() as int");
        return 1;
    }

    public static void BeginScanBLE() {
        record("BeginScanBLE() as static");
    }

    public String GetScanBleList() {
        record("GetScanBleList() as instance");
        return "wrong";
    }

    public void ConnectBLE(long i) {
        record("ConnectBLE(long " + i + ")");
    }

    public void SetDefaultConn(String name) {
        record("SetDefaultConn(" + name + ") as instance");
    }

    public static boolean IsConnected() {
        record("IsConnected() as static");
        return true;
    }

    public void SendMessage(byte[] data) {
        record("SendMessage(byte[])");
    }

    public static void vibrateWithPattern(long[] pattern) {
        record("vibrateWithPattern(long[])");
    }

    public static void shareFile(String path) {
        record("shareFile(" + path + ") as static");
    }

    public static void openURL(String url) {
        record("openURL(" + url + ") as static");
    }

    public static void shareFiles(String[] paths) {
        record("shareFiles(" + paths.length + " paths) as static");
    }

    public void askText(String title) {
        record("askText(" + title + ") with one argument");
    }

    public static native void OnAccuracyChanged(int x, int y);

    public static void tilt(int x, int y) {
        OnAccuracyChanged(x, y);
    }
}
