// Receive path: a long stream of valid replies of every family, masked as on the air, fed to the
// link's ReadMsg in deliveries of 20 and of 512 bytes, against a baseline loop that only unmasks
// and sums the same bytes in the same deliveries. Heap allocations are counted per delivery.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "bench/AllocCounter.h"
#include "bench/BenchSupport.h"
#include "device/DeviceClass.h"
#include "engine/Log.h"
#include "link/Bluetooth.h"
#include "link/FrameCodec.h"
#include "link/HostBridge.h"
#include "link/LinkHooks.h"
#include "link/LinkMask.h"
#include "tests/support/QuietBridge.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The UI controller's side as the receive thread meets it: the same cells (the flag cells, and
// the identification word published in the LinkHooks part, as SetAppType does; the kart-kit cell
// beside it) and the same G5 test on the register map, without pages.
class BenchHooks : public LinkHooks {
 public:
  BenchHooks() : LinkHooks(ident::pack(1, ModelFlags{})) {
    for (auto& r : readAnswered) r.store(1, std::memory_order_relaxed);
  }
  void use(const DeviceClass& d) {
    twoKeys.store(d.flags.twoKeyModes, std::memory_order_relaxed);
    y2Vorda.store(d.flags.isY2Vorda, std::memory_order_relaxed);
    j4.store(d.flags.isJ4, std::memory_order_relaxed);
    miniVorda.store(d.flags.isMiniVorda, std::memory_order_relaxed);
    unmasked.store(d.flags.unmaskedLink, std::memory_order_relaxed);
    qn.store(d.flags.isQNScooter, std::memory_order_relaxed);
    kartKit.store(false, std::memory_order_relaxed);
    publishIdentification(ident::pack(d));
  }
  int appType() const override { return ident::appType(publishedIdentification()); }
  ModelFlags modelFlags() const override {
    ModelFlags f = ident::flags(publishedIdentification());
    f.isKartKit = kartKit.load(std::memory_order_relaxed);
    return f;
  }
  bool IsHaveUpdateG5() override {
    const Bluetooth* l = Bluetooth::existingInstance();
    return appType() == 1 && l != nullptr && isG5Serial(l->getMapData(20), l->getMapData(21), l->getMapData(22));
  }
  void SetHaveReciveMsg(bool received) override { msgReceived[appType() == 0 ? 0 : 1].store(received, std::memory_order_release); }
  void SetAppType(const std::string& name) override { use(classifyDeviceName(name)); }
  void setReadAnswered(int addr, bool answered) override {
    if (addr >= 0 && addr < 512) readAnswered[addr].store(answered ? 1 : 0, std::memory_order_release);
  }
  void RefreshSetting(int) override {}
  void RefreshSetting2(int, int) override {}
  void RefreshSetting4(int) override {}
  void RefreshSettingKDC(int) override {}
  void onTouchToUpdate() override {}

 private:
  std::atomic<bool> miniVorda{false}, unmasked{false}, y2Vorda{false}, j4{false}, qn{false}, kartKit{false}, twoKeys{false};
  std::atomic<bool> msgReceived[2] = {false, false};
  std::atomic<uint8_t> readAnswered[512];
};

Bytes payloadOf(int n, int seed) {
  Bytes p(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) p[static_cast<size_t>(i)] = static_cast<uint8_t>(seed * 31 + i * 7);
  return p;
}

void appendFrame(Bytes& out, uint8_t t, uint8_t c, uint8_t a, const Bytes& payload, int mask) {
  uint8_t f[frame::kMaxFrame];
  const int n = frame::build(f, t, c, a, payload.data(), static_cast<int>(payload.size()));
  frame::applyMask(f, static_cast<size_t>(n), mask);
  out.insert(out.end(), f, f + n);
}

// One family's share of the stream: the replies its pollers and pages make the vehicle send.
struct Segment {
  const char* device;
  DeviceClass cls;
  Bytes bytes;
};

Bytes familyReplies(int appType, int mask, int seed) {
  Bytes s;
  switch (appType) {
    case 0:
      appendFrame(s, 0x06, 0x01, 176, payloadOf(28, seed), mask);      // dashboard block
      appendFrame(s, 0x06, 0x01, 115, payloadOf(42, seed + 1), mask);  // settings block (flag)
      appendFrame(s, 0x04, 0x01, 64, payloadOf(32, seed + 2), mask);   // byte area
      break;
    case 1:
    case 2:
      appendFrame(s, 0x0D, 0x01, 20, payloadOf(38, seed), mask);       // dashboard, twice in three
      appendFrame(s, 0x0D, 0x01, 20, payloadOf(38, seed + 1), mask);
      appendFrame(s, 0x0D, 0x01, 160, payloadOf(58, seed + 2), mask);  // information block
      appendFrame(s, 0x0D, 0x01, 212, payloadOf(26, seed + 3), mask);  // identity block
      appendFrame(s, 0x0F, 0x01, 48, payloadOf(24, seed + 4), mask);   // battery board
      appendFrame(s, 0x0B, 0x01, 20, payloadOf(16, seed + 5), mask);   // Bluetooth module
      appendFrame(s, 0x06, 0x01, 10, payloadOf(20, seed + 6), mask);   // go-kart board
      appendFrame(s, 0x0D, 0x01, 116, payloadOf(40, seed + 7), mask);  // settings block (flag)
      appendFrame(s, 0x0D, 0x05, 8, Bytes{4, 1, 2, 3, 4, 5, 6, 7, 8}, mask);  // black-box record
      break;
    case 3:
      appendFrame(s, 0x23, 0x61, 26, payloadOf(26, seed), mask);       // dashboard
      appendFrame(s, 0x23, 0x61, 123, payloadOf(10, seed + 1), mask);  // quick buttons (flag)
      appendFrame(s, 0x23, 0x61, 26, payloadOf(26, seed + 2), mask);
      appendFrame(s, 0x23, 0x61, 240, payloadOf(8, seed + 3), mask);   // limits (flag)
      appendFrame(s, 0x21, 0x61, 20, payloadOf(16, seed + 4), mask);   // Bluetooth module
      appendFrame(s, 0x25, 0x61, 0, payloadOf(30, seed + 5), mask);    // battery board
      break;
  }
  return s;
}

constexpr size_t kSegmentBytes = 6000;

// Every family and every mask: about 48 KiB.
std::vector<Segment> makeStream() {
  const char* devices[] = {"K8 Kart", "MiniVorda-7", "Y2Vorda-3", "J4-12", "P7KWexal", "E9-5", "H2Vorda", "QNScooter-2"};
  std::vector<Segment> segments;
  int seed = 1;
  for (const char* name : devices) {
    Segment seg{name, classifyDeviceName(name), {}};
    const int mask = linkmask::maskFor(seg.cls.appType, seg.cls.flags);
    while (seg.bytes.size() < kSegmentBytes) {
      const Bytes replies = familyReplies(seg.cls.appType, mask, seed++);
      seg.bytes.insert(seg.bytes.end(), replies.begin(), replies.end());
    }
    segments.push_back(std::move(seg));
  }
  return segments;
}

const std::vector<Segment>& stream() {
  static const std::vector<Segment> s = makeStream();
  return s;
}

size_t streamBytes() {
  size_t n = 0;
  for (const Segment& seg : stream()) n += seg.bytes.size();
  return n;
}

testsupport::QuietBridge g_host;  // the radio side: nothing to send to, always up
BenchHooks g_hooks;

Bluetooth* link() {
  static Bluetooth* l = [] {
    engine::setLogToStderr(false);
    setHostBridge(&g_host);
    Bluetooth::setHooks(&g_hooks);
    return Bluetooth::getInstance();
  }();
  return l;
}

// The receive path: what the host's callback does with each delivery.
void BM_ReceivePath(benchmark::State& state) {
  const int piece = static_cast<int>(state.range(0));
  Bluetooth* l = link();
  uint64_t deliveries = 0;
  uint64_t allocations = 0;
  for (auto _ : state) {
    for (const Segment& seg : stream()) {
      g_hooks.use(seg.cls);
      const uint8_t* p = seg.bytes.data();
      const int n = static_cast<int>(seg.bytes.size());
      const uint64_t before = bench::allocationCount();
      for (int off = 0; off < n; off += piece) {
        l->ReadMsg(p + off, std::min(piece, n - off));
        ++deliveries;
      }
      allocations += bench::allocationCount() - before;
    }
  }
  benchmark::DoNotOptimize(l->getMapData(20));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * streamBytes()));
  state.counters["allocs_per_delivery"] = deliveries ? static_cast<double>(allocations) / static_cast<double>(deliveries) : 0;
  state.counters["leftover"] = l->recvCount();  // every frame is whole: nothing may stay behind
}

// The receive path as the desktop ships it: its log listener attached (every line, debug
// included, reaches its book of lines, as DesktopApp attaches it) and standard error on at the
// default level.
void BM_ReceivePathListening(benchmark::State& state) {
  static engine::LogBook book;
  link();
  // How many lines one pass over the stream logs (counted once, untimed, by a sink).
  static const size_t linesPerPass = [] {
    size_t n = 0;
    engine::setLogSink([&n](std::string_view) { ++n; });
    for (const Segment& seg : stream()) {
      g_hooks.use(seg.cls);
      for (size_t off = 0; off < seg.bytes.size(); off += 512)
        link()->ReadMsg(seg.bytes.data() + off, static_cast<int>(std::min<size_t>(512, seg.bytes.size() - off)));
    }
    engine::setLogSink(nullptr);
    return n;
  }();
  engine::setLogBook(&book);
  engine::setLogToStderr(true);
  BM_ReceivePath(state);
  engine::collectLogLines();
  engine::setLogBook(nullptr);
  engine::setLogToStderr(false);
  state.counters["lines_per_pass"] = static_cast<double>(linesPerPass);
  state.counters["lines_kept"] = static_cast<double>(book.lineCount());
}

// The floor: unmask and sum every byte, one at a time, delivery by delivery. Kept scalar on
// purpose: the receive path takes the bytes one by one (window, resynchronisation), so the
// comparison is per-byte work against per-byte work. The vectorised loop is reported beside it.
#if defined(__clang__)
#define RD_NO_VECTORIZE
#define RD_SCALAR_LOOP _Pragma("clang loop vectorize(disable) interleave(disable)")
#else
#define RD_NO_VECTORIZE __attribute__((optimize("no-tree-vectorize")))
#define RD_SCALAR_LOOP
#endif
RD_NO_VECTORIZE uint32_t unmaskAndSumScalar(const uint8_t* p, int n, uint8_t mask) {
  uint32_t sum = 0;
  RD_SCALAR_LOOP
  for (int i = 0; i < n; ++i) sum += static_cast<uint8_t>(p[i] ^ mask);
  return sum;
}

uint32_t unmaskAndSumVector(const uint8_t* p, int n, uint8_t mask) {
  uint32_t sum = 0;
  for (int i = 0; i < n; ++i) sum += static_cast<uint8_t>(p[i] ^ mask);
  return sum;
}

template <uint32_t (*Loop)(const uint8_t*, int, uint8_t)>
void BM_Baseline(benchmark::State& state) {
  const int piece = static_cast<int>(state.range(0));
  for (auto _ : state) {
    uint32_t total = 0;
    for (const Segment& seg : stream()) {
      const int m = linkmask::maskFor(seg.cls.appType, seg.cls.flags);
      const uint8_t mask = m < 0 ? 0 : static_cast<uint8_t>(m);
      const uint8_t* p = seg.bytes.data();
      const int n = static_cast<int>(seg.bytes.size());
      for (int off = 0; off < n; off += piece) {
        benchmark::DoNotOptimize(p);  // one delivery at a time, as the host hands them over
        total += Loop(p + off, std::min(piece, n - off), mask);
      }
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * streamBytes()));
}

constexpr int kPieces[] = {20, 512};

// Side by side: blocks of passes of the baseline, the receive path alone and the receive path as
// shipped, interleaved over the whole run (in a rotating order), each pass timed alone on the
// wall clock. The medians of the three make the ratios of the verdict: a burst of load from
// elsewhere moves single passes, not the medians of passes taken at the same moments.
void BM_SideBySide(benchmark::State& state) {
  const int piece = static_cast<int>(state.range(0));
  constexpr int kRounds = 120;
  constexpr int kBlock = 8;
  static engine::LogBook book;
  Bluetooth* l = link();
  std::vector<double> times[3];
  for (auto& t : times) t.reserve(kRounds * kBlock);  // the timing's own bookkeeping allocates nothing
  uint64_t listeningDeliveries = 0, listeningAllocations = 0;
  volatile uint32_t sink = 0;
  auto pass = [&](int kind) {
    uint32_t total = 0;
    uint64_t deliveries = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (const Segment& seg : stream()) {
      const uint8_t* p = seg.bytes.data();
      const int n = static_cast<int>(seg.bytes.size());
      if (kind == 0) {
        const int m = linkmask::maskFor(seg.cls.appType, seg.cls.flags);
        const uint8_t mask = m < 0 ? 0 : static_cast<uint8_t>(m);
        for (int off = 0; off < n; off += piece) {
          benchmark::DoNotOptimize(p);
          total += unmaskAndSumScalar(p + off, std::min(piece, n - off), mask);
        }
      } else {
        g_hooks.use(seg.cls);
        for (int off = 0; off < n; off += piece) {
          l->ReadMsg(p + off, std::min(piece, n - off));
          ++deliveries;
        }
      }
    }
    const auto t1 = std::chrono::steady_clock::now();
    sink = sink + total;
    times[kind].push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
    return deliveries;
  };
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      for (int j = 0; j < 3; ++j) {
        const int kind = (round + j) % 3;
        if (kind == 2) {
          engine::setLogBook(&book);
          engine::setLogToStderr(true);
          const uint64_t before = bench::allocationCount();
          for (int k = 0; k < kBlock; ++k) listeningDeliveries += pass(kind);
          listeningAllocations += bench::allocationCount() - before;
          engine::setLogBook(nullptr);
          engine::setLogToStderr(false);
        } else {
          for (int k = 0; k < kBlock; ++k) pass(kind);
        }
      }
    }
  }
  const double base = bench::median(times[0]);
  state.counters["plain_ratio"] = base / bench::median(times[1]);
  state.counters["listening_ratio"] = base / bench::median(times[2]);
  state.counters["listening_allocs_per_delivery"] =
      listeningDeliveries ? static_cast<double>(listeningAllocations) / static_cast<double>(listeningDeliveries) : 0;
  state.counters["passes"] = static_cast<double>(times[0].size());
}

}  // namespace

int main(int argc, char** argv) {
  for (int piece : kPieces) {
    benchmark::RegisterBenchmark("ReceivePath", BM_ReceivePath)->Arg(piece)->Repetitions(3)->ReportAggregatesOnly(true);
    benchmark::RegisterBenchmark("ReceivePathListening", BM_ReceivePathListening)->Arg(piece)->Repetitions(3)->ReportAggregatesOnly(true);
    benchmark::RegisterBenchmark("UnmaskSumScalar", BM_Baseline<unmaskAndSumScalar>)->Arg(piece)->Repetitions(3)->ReportAggregatesOnly(true);
    benchmark::RegisterBenchmark("UnmaskSumVector", BM_Baseline<unmaskAndSumVector>)->Arg(piece)->Repetitions(3)->ReportAggregatesOnly(true);
    benchmark::RegisterBenchmark("SideBySide", BM_SideBySide)->Arg(piece)->Iterations(1);
  }
  // The benchmarks' thread gets its log buffer on its first line, once: not a cost per delivery,
  // so it is made before anything counts (a run of the side-by-side figure alone counted it).
  {
    static engine::LogBook warm(4096);
    engine::setLogBook(&warm);
    engine::logDebug("bench: receive path");
    engine::setLogBook(nullptr);
  }
  return bench::runAndJudge(argc, argv, "goal 1: receive path", [](const bench::CapturingReporter& r, bench::Verdict& v) {
    for (int piece : kPieces) {
      char arg[16];
      std::snprintf(arg, sizeof arg, "/%d/", piece);
      const double ours = r.counter(std::string("ReceivePath") + arg, "bytes_per_second");
      const double scalar = r.counter(std::string("UnmaskSumScalar") + arg, "bytes_per_second");
      const double vector = r.counter(std::string("UnmaskSumVector") + arg, "bytes_per_second");
      const double allocs = r.counter(std::string("ReceivePath") + arg, "allocs_per_delivery", -1);
      char dbuf[32];
      std::snprintf(dbuf, sizeof dbuf, "%d-byte deliveries", piece);
      const std::string d = dbuf;
      const std::string side = std::string("SideBySide") + arg + "iterations:1";
      const double ratio = r.counter(side, "plain_ratio", 0);
      const double listeningRatio = r.counter(side, "listening_ratio", 0);
      const double listeningAllocs = r.counter(side, "listening_allocs_per_delivery", -1);
      v.add("1 receive throughput / scalar baseline, " + d, bench::fmt("%.2f x", ratio), ">= 0.50 x", ratio >= 0.5);
      v.add("1 heap allocations per delivery, " + d, bench::fmt("%.3f", allocs), "0", allocs == 0);
      v.add("1 as shipped (listener attached, stderr on) / scalar, " + d, bench::fmt("%.2f x", listeningRatio),
            ">= 0.50 x", listeningRatio >= 0.5);
      v.add("1 as shipped: heap allocations per delivery, " + d, bench::fmt("%.3f", listeningAllocs), "0",
            listeningAllocs == 0);
      const double listening = r.counter(std::string("ReceivePathListening") + arg, "bytes_per_second");
      v.note("1 alone / scalar, from the table's separate runs, " + d, bench::fmt("%.2f x", scalar > 0 ? ours / scalar : 0));
      v.note("1 as shipped / scalar, from the table's separate runs, " + d,
             bench::fmt("%.2f x", scalar > 0 ? listening / scalar : 0));
      v.note("1 receive throughput, " + d, bench::fmt("%.0f MB/s", ours / 1e6));
      v.note("1 scalar baseline, " + d, bench::fmt("%.0f MB/s", scalar / 1e6));
      v.note("1 vectorised baseline (ratio " + bench::fmt("%.2f x", vector > 0 ? ours / vector : 0) + "), " + d,
             bench::fmt("%.0f MB/s", vector / 1e6));
    }
  });
}
