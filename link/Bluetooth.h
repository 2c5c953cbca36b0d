// Bluetooth: the vehicle link. One process-wide object (getInstance) that wraps the host's radio,
// turns received bytes into frames and files them into the register map, builds and sends the
// read and write commands, and once per frame turns the parser's refresh flags into refresh calls
// of the UI controller.
//
// Sections: creation | host operations | receive path | frame codec and parser | register map |
// commands | refresh dispatch | firmware upload state.
//
// Threads:
//  1. Receive thread (whatever thread the host delivers bytes on): ReadMsg and everything below it
//     (window, cutting, parser). It owns `_recvWindow` and `_recvCount` (bytes are unmasked on
//     their way in, so the window is the only staging buffer), and writes only atomic cells:
//     `_DataMap` (relaxed), `_vehicleId` (relaxed), `_refreshFlags` (release), `_ackTable`
//     (release; an acceptance sequentially consistent, then the clock is notified while a wait
//     runs), and through LinkHooks the UI's `_readAnswered` and
//     message-received flags.
//  2. Frame thread: commands, host operations, map accessors, the refresh dispatch (acquire).
//  3. Upload worker: `_ackTable`, `_packetNumber` and the packet fields.
//  4. Link sender: the only caller of the host's SendMessage. SendFramePack (any thread) builds
//     and masks a frame and queues it; the sender writes the queued frames in order, each
//     longer one in 20-byte pieces with its pauses, so no caller ever sleeps on the radio.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/Clock.h"

#include "engine/Node.h"
#include "link/FrameCodec.h"
#include "link/ImageDigest.h"
#include "link/LinkHooks.h"
#include "link/RegisterAreas.h"

class Bluetooth : public engine::Node {
 public:
  static constexpr int kWindowSize = 1024;
  static constexpr int kRefreshFlagCount = 20;
  static constexpr int kVehicleIdSize = 12;
  static constexpr int kScanListLimit = 2000;  // bytes of the joined scan list that are kept
  static constexpr int kPiecePauseMs = 50;     // after each 20-byte piece of a longer frame
  static constexpr int kPacketPayloadSize = 128;
  static constexpr int kAckTableSize = 256;

  // ---- creation ------------------------------------------------------------------------------
  // The link, created on first use: clears all link state and asks the host to bring up the
  // radio. Null when the host says no; the failed object is released and the next call tries
  // again. Frame thread.
  static Bluetooth* getInstance();
  // Tests only: releases the instance so that the next getInstance() creates a fresh one.
  static void destroyInstanceForTests();
  // The instance if one exists, without creating it (the host's receive callback uses this).
  static Bluetooth* existingInstance();

  // The UI controller's side of the link (not owned). Null: app type 1, no model flags, no UI.
  static void setHooks(LinkHooks* hooks);
  // Inline: the receive path asks once per delivery.
  static LinkHooks* hooks() { return s_hooks.load(std::memory_order_acquire); }

  // Per-byte dump of every received frame ("---recvBuffer%d  %x"). Off by default: it floods the
  // log and writes the vehicle identity in the clear.
  static void setFrameTrace(bool on);

  bool init() override;
  // The refresh dispatch; registered as this node's per-frame step.
  void update(float dt) override;

  // ---- host operations (frame thread; the upload worker may call IsConnect) -------------------
  // Starts a scan, then zeroes every map area but the byte area, and the acknowledgement table.
  void BeginScanBLE();
  void FinshScanBLE();
  // The names found so far (the host's "*"-joined list cut to kScanListLimit bytes, empty pieces
  // skipped). The list is kept: ConnectBLE(i) connects to its entry i.
  std::vector<std::string> getScanBleList();
  // Clears the refresh flags; when i is an entry of the last list, classifies that name (hooks
  // SetAppType), asks the host to connect and returns the name. Otherwise returns "".
  std::string ConnectBLE(int i);
  // Classifies the name (hooks SetAppType), then tells the host to connect to it without a scan.
  void SetDefaultConn(const std::string& name);
  bool IsConnect();
  // n <= 20 bytes to the host's SendMessage in one call, in order with the queued frames.
  void sendPark(const uint8_t* bytes, int n);
  // Four durations in ms (off, on, off, on) and the repeat index (-1: once).
  void vibrateWithPatternJNI(const int64_t pattern[4], int repeat);

  // ---- receive path (receive thread; not re-entrant) ------------------------------------------
  // Received bytes in arrival order. Processed in pieces that fit the window, so a long delivery
  // loses nothing.
  void ReadMsg(const uint8_t* bytes, int n);
  // Unmasks data in place (the mask is read once per call) and appends it to the window; bytes
  // beyond 1023 valid ones are dropped.
  void pushRecvDataToSlideWindow(unsigned char* data, int length);
  // Cuts every complete frame off the window's front and parses it; 1 if the parser accepted at
  // least one frame in this call.
  int combiningFrame();
  int recvCount() const { return _recvCount; }
  const uint8_t* recvWindow() const { return _recvWindow; }

  // ---- frame codec and parser ------------------------------------------------------------------
  // Builds and masks one frame and queues it for the link sender, which writes it in pieces of
  // 20 bytes; the caller does not wait for the pieces. A payload over 253 bytes sends nothing.
  // Frame thread or upload worker.
  void SendFramePack(unsigned char target, unsigned char payloadLen, unsigned char command,
                     unsigned char address, const unsigned char* payload);
  // Checks and files one complete unmasked frame that starts at frame; 0 rejected, 1 accepted.
  unsigned char ParseFrame(unsigned char* frame);
  static short ByteToShort(char low, char high);
  // Byte i of the vehicle identity (registers 218..223 as received).
  uint8_t vehicleIdByte(int i) const;

  // ---- register map (any thread; each access is one 16-bit load or store) --------------------
  int getMapData(int r) const;
  unsigned getMapData(int low, int high) const;
  int getMapDataBLE(int r) const;
  int getMapDataGoKart(int r) const;
  unsigned getMapDataGoKart(int low, int high) const;
  // Byte i (0..1023) of the byte area.
  uint8_t getMapByte(int i) const;
  void setMapData(int r, short v);
  void setMapDataGoKart(int r, short v);
  void setMapDataXieKong(int r, short v);

  // ---- commands (frame thread) ------------------------------------------------------------------
  // a: register address (one byte on the air); n: bytes to read (two per register); v: value.
  void SendReadCmdWithAddr(int a, int n);            // family 0
  void SendWriteCmd(int a, short v);                 // family 0
  void SendReadCmdWithAddr2(int a, int n);           // families 1-3; clears _readAnswered[a]
  void SendWriteCmd2(int a, short v);                // families 1, 2
  void SendWriteArray(int a, int k, const unsigned char* bytes);  // families 1, 2
  void SendWriteCmd_HB(int a, short v);              // family 3
  void SendReadCmdWithAddr3(int a, int n);           // battery board, families 1, 2
  void SendReadCmdWithAddr_HB(int a, int n);         // battery board, family 3
  void SendReadCmdWithAddr_BLE(int a, int n);        // Bluetooth module, families 1 and 3
  void SendWriteCmd_BLE(int a, short v);             // Bluetooth module, family 3
  void SendReadCmdWithAddrForGoKart(int a, int n);   // clears _readAnswered[a]
  void SendWriteToGoKart(int a, short v);
  void SendReadCmdWithAddrXieKong(int a, int n);
  void SendWriteCmdToXieKong(int a, short v);
  void SendReadBlackBoxWithAddr(unsigned short a);   // reply lands at black-box entries a..a+3
  void TestSendMsg();                                // fixed test frame 55 AA 02 FF 01 03

  // ---- refresh dispatch ---------------------------------------------------------------------
  // Refresh flag i as the parser left it (tests and diagnostics; the dispatch consumes them).
  bool refreshFlag(int i) const;
  // Runs the calls of every set flag, lowest index first, and clears the flags.
  void dispatchRefreshFlags();

  // ---- firmware upload state ------------------------------------------------------------------
  // Shared with the upload worker, which is built on top of these fields (OnTouchUpdate,
  // updateThread, UpdateApp, UpdataWrite, waitAck2, FinishUpdate are not part of this file set).
  // Writers: the worker (status, progress, target, packet fields, clearing _ackTable); the parser
  // on the receive thread (_ackTable entries); the frame-thread sender (clears _packetPending).
  std::atomic<bool> _updateWorkerStarted{false};
  std::atomic<bool> _updateRequested{false};
  std::atomic<int> _updateStatus{0};
  std::atomic<int> _updateProgress{0};
  std::atomic<uint8_t> _updateTarget{0};
  std::atomic<bool> _packetPending{false};  // release by the worker publishes the packet fields
  std::atomic<uint8_t> _packetLength{0};
  std::atomic<uint8_t> _packetNumber{0};    // the packet prepared or awaited
  uint8_t _packetPayload[kPacketPayloadSize] = {};
  std::atomic<int> _ackTable[kAckTableSize];  // 1 accepted; 0 or the vehicle's error code
  std::atomic<int> _ackWaiters{0};            // threads inside waitAck2; the parser notifies them
  void clearAckTable();

  // ---- firmware upload (link/Upload.cpp) -------------------------------------------------------
  static constexpr int kMaxImageBytes = 1024 * 1024;       // larger images are not ours
  static constexpr int kModuleDownLimitMs = 2 * 60 * 1000; // module never back: give up
  // The part to upload (3 Bluetooth module, 4 main controller): the UI's _updateType, handed
  // over before OnTouchUpdate. Frame thread writes, the worker reads at the start of an upload.
  std::atomic<int> _updateType{4};
  // What the worker takes, as one piece, when it starts an upload.
  struct UploadRequest {
    bool hasDigest = false;  // false: the file is taken as it is (tests, tools)
    Sha256 digest{};         // of "update.bin" as the update client verified and saved it
  };
  // Starts one upload of "update.bin" (frame thread); creates the worker on first use. Refused
  // (false, logged, nothing changed) while an upload runs: the running one owns the status.
  bool requestUpload(const UploadRequest& request);
  // requestUpload without a digest.
  void OnTouchUpdate();
  // True from an accepted request until the worker has published its final status. Any thread.
  bool uploadBusy() const;
  // The update client's own statuses (10, 13, 14, 15, and 2 for a refused image): written only
  // while no upload runs, so they never mix with an upload's. False when refused.
  bool publishClientStatus(int status);
  // Worker body: one upload per request, for the life of the link.
  void updateThread();
  // One upload: announce, packets, check value and start. Worker thread.
  void UpdateApp();
  // Packet sender, every 0.01 s on the frame thread during the packet step.
  void UpdataWrite(float dt);
  // Waits up to totalMs for the acceptance of packet `number` (woken by the parser); 1 or 0.
  int waitAck2(int number, int totalMs, int stepMs);
  // Back to idle (frame thread). While the worker runs, the reset waits until it has ended.
  void FinishUpdate();

 protected:
  Bluetooth();
  // Stops and joins the upload worker and the link sender (tests tear the link down; production
  // never does). Frames still queued are dropped and logged; frames sent later are refused.
  ~Bluetooth() override;

 private:
  static inline std::atomic<LinkHooks*> s_hooks{nullptr};

  int16_t entry(int i) const;
  void storeEntry(int i, int16_t v);
  void storeRegisters(int firstEntry, const uint8_t* bytes, int count);
  void copyRawBytes(int firstEntry, const uint8_t* bytes, int count);
  void copyIntoByteArea(int offset, const uint8_t* bytes, int count);
  void setRefreshFlag(int i);
  void storeAck(int number, int state);
  // The UI's identification as one delivery sees it: read once per ReadMsg (one load of the word
  // the UI published), not once per frame. Word-sized fields only: a struct of byte flags written
  // by one call and read whole by the next stalled on store forwarding.
  struct RecvView {
    LinkHooks* hooks;
    uint32_t ident;  // ident::pack of family and model flags
    int appType;
    int mask;        // link mask, -1 when unmasked
  };
  static RecvView currentRecvView();
  static RecvView recvViewOf(LinkHooks* h);  // inline in the receive path
  // Keeps what a new identification word gives, for the deliveries after it.
  void adoptIdentification(uint32_t ident);
  // Unmasks (mask8: the mask in every byte, 0 when unmasked) while appending; bytes beyond 1023
  // valid ones are dropped.
  void appendToWindow(const unsigned char* data, int length, uint64_t mask8);
  // The bytes of the delivery just appended, as the host handed them over: window offset `at` on
  // holds bytes[i - at] ^ the mask byte (mask8 repeats it). The parser sums frames and the
  // cutting loop moves the rest from these rather than loading back what was just stored (a
  // 16-byte load over stores still in flight waits for them: it was a third of the receive time).
  struct FreshBytes {
    const uint8_t* bytes;
    int at;
    uint64_t mask8;
  };
  // The cutting loop, with the parser inlined (link/FrameParser.cpp). fresh: null, or the bytes
  // appended last (at: their window offset).
  int cutFrames(const RecvView& view, const FreshBytes* fresh = nullptr);
  // fresh: null, or the appended bytes with `at` relative to the frame.
  unsigned char parseFrameAs(unsigned char* frame, const RecvView& view, const FreshBytes* fresh);
  void fileAcknowledgement(const uint8_t* f, uint32_t ident, LinkHooks* h);
  unsigned char fileMainReply(const uint8_t* f, int appType, LinkHooks* h);
  void setReadAnswered(int addr, bool answered);
  // packetSeq: non-zero for an upload packet; the sender reports it once the last piece is out.
  void buildAndQueue(unsigned char target, unsigned char payloadLen, unsigned char command, unsigned char address,
                     const unsigned char* payload, uint64_t packetSeq);
  void sendFrameBytes(const uint8_t* frame, int n, uint64_t packetSeq = 0);
  void clearLinkState();

  // ---- link sender (link/LinkSender.cpp) -------------------------------------------------------
  struct QueuedFrame {
    int n;
    uint64_t packetSeq;
    uint8_t bytes[frame::kMaxFrame];
  };
  void startSender();
  void stopSender();
  void senderLoop();
  void writeFrame(const QueuedFrame& f);
  void reportOnAir(uint64_t packetSeq);
  std::mutex _sendMutex;                 // guards _sendQueue
  std::vector<QueuedFrame> _sendQueue;   // filled by any thread, emptied by the sender
  std::vector<QueuedFrame> _sendBatch;   // taken by the sender, in writing; read by stopSender after the join
  std::atomic<int> _sendQueued{0};       // _sendQueue's size, for the sender's clock predicate
  std::atomic<bool> _sendStop{false};
  // Under a manual clock the sender runs in lockstep with it; the driving thread lets it run
  // before SendFramePack returns, so a short frame is on the air at the very simulated instant
  // it was sent.
  engine::ManualClock* _sendManualClock = nullptr;
  // Also under a manual clock, a short frame sent on the driving thread while nothing is queued
  // or being written is written by that thread itself, which spares the sender a wake per poll.
  // _sendWriting (guarded by _sendMutex): the sender holds a batch; _sendInline: the driving
  // thread is writing, and the sender leaves the queue alone until it is done.
  bool sendInline(const uint8_t* frame, int n, uint64_t packetSeq);
  bool _sendWriting = false;
  std::atomic<bool> _sendInline{false};
  std::thread _sender;

  // Receive thread only.
  uint8_t _recvWindow[kWindowSize] = {};
  int _recvCount = 0;
  // The length of the frame at the window's front once its header is in, else 0: a delivery
  // that leaves the count below it needs no cutting.
  int _recvFrontNeed = 0;
  // The identification the last delivery saw, and its family and mask (~0: none seen yet).
  uint32_t _recvIdent = ~0u;
  int _recvAppType = 1;
  int _recvMask = -1;
  uint64_t _recvMask8 = 0;

  std::atomic<int16_t> _DataMap[linkmap::kMapSize];
  std::atomic<uint8_t> _refreshFlags[kRefreshFlagCount];
  std::atomic<uint8_t> _vehicleId[kVehicleIdSize];

  // Frame thread only: the list that ConnectBLE indexes.
  std::vector<std::string> _scanList;

  // Upload worker plumbing (link/Upload.cpp).
  bool uploadSleep(int ms);  // false when the worker is told to stop
  void sendUploadFrame(unsigned char command, const unsigned char* payload, int n);
  void postSender(bool run);
  void resetUploadState();
  std::thread _updateWorker;
  std::atomic<bool> _uploadStop{false};
  // Who owns the status: the frame thread's requests and FinishUpdate and the worker's end meet
  // here, so a request is taken whole and a reset never lands inside a running upload.
  mutable std::mutex _uploadMutex;
  bool _uploadBusy = false;      // guarded by _uploadMutex
  bool _finishWhenIdle = false;  // guarded: FinishUpdate came while the worker ran
  UploadRequest _uploadRequest;  // guarded: the request accepted last
  UploadRequest _activeUpload;   // worker only: the request being run
  // Upload packets by sequence: the worker numbers each packet it publishes (published with
  // _packetPending), the sender reports the last one whose last piece is out.
  std::atomic<uint64_t> _packetSeq{0};
  std::atomic<uint64_t> _packetOnAirSeq{0};
  uint64_t _uploadEpoch = 0;  // tells this link's queued frame-thread work from a later link's
};
