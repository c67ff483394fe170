// The device layer drives any host API through its table alone: a stand-in host of the test's
// own, attached to the registry, is listed by the scan and opened, started and read through the
// published Pa_* calls, clocked (the I/O thread waits on its descriptor) or paced (the thread
// times its blocks). Main thread, with the stream's I/O thread calling the stand-in.
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "hask_pa_internal.h"
#include "pa_fixture.h"

namespace {

using namespace hask_pa;

constexpr int kChannels = 2;
constexpr double kRate = 48000;
constexpr unsigned kPeriod = 256;

// The stand-in's one input. Clocked: each write to the eventfd releases one period of frames.
// Its samples form a ramp: frame f, channel c is (2f + c) / 2^20, exact in float.
struct Ramp {
  bool paced = false;
  int efd = -1;
  uint64_t next = 0;     // the ramp's next frame (I/O thread)
  uint64_t credit = 0;   // frames released and not yet read (I/O thread)
  std::atomic<bool> gone{false};
  std::atomic<int> opens{0}, starts{0}, stops{0}, closes{0};
};
Ramp* g_ramp = nullptr;

float ramp_value(uint64_t frame, int ch) { return (float)(2 * frame + (uint64_t)ch) / 1048576.0f; }

void ramp_scan(DevEntry* table, int* count, int capacity, PaHostApiIndex api, PaHostApiInfo* info) {
  if (*count >= capacity) return;
  DevEntry* e = &table[*count];
  memset(e, 0, sizeof *e);
  snprintf(e->name, sizeof e->name, "Ramp");
  snprintf(e->key, sizeof e->key, "ramp:0");
  e->paced = g_ramp->paced;
  fill_info(e, api, kChannels, 0, kRate);
  info->defaultInputDevice = (*count)++;
}

PaError ramp_open(Endpoint* ep, const char* key, bool capture, int, double rate, bool, unsigned) {
  if (!capture || strcmp(key, "ramp:0") != 0) return paInvalidDevice;
  if (rate != kRate) return paInvalidSampleRate;
  ep->dev = g_ramp;
  ep->format = kFmtF32;
  ep->dev_channels = kChannels;
  ep->rate = kRate;
  ep->period = g_ramp->paced ? 0 : kPeriod;
  ep->buffer = kPeriod * 4;
  snprintf(ep->key, sizeof ep->key, "%s", key);
  g_ramp->opens++;
  return paNoError;
}

void ramp_close(Endpoint* ep) {
  ep->dev = nullptr;
  g_ramp->closes++;
}
bool ramp_prepare(Endpoint*, unsigned, bool) { return true; }
bool ramp_start(Endpoint*) {
  g_ramp->starts++;
  return true;
}
void ramp_stop(Endpoint*) { g_ramp->stops++; }

int ramp_poll_fds(const Endpoint*, struct pollfd* fds, int max) {
  if (max < 1) return 0;
  fds[0] = {g_ramp->efd, POLLIN, 0};
  return 1;
}

unsigned short ramp_revents(Endpoint*, struct pollfd* fds, int n) {
  unsigned short rev = n > 0 ? (unsigned short)fds[0].revents : 0;
  return g_ramp->gone.load() ? (unsigned short)(rev | POLLHUP) : rev;
}

long ramp_read(Endpoint*, void* dst, unsigned frames) {
  Ramp* r = g_ramp;
  if (!r->paced) {
    uint64_t v = 0;
    if (read(r->efd, &v, sizeof v) == (ssize_t)sizeof v) r->credit += v * kPeriod;
    if (r->credit == 0) return -EAGAIN;
    if (frames > r->credit) frames = (unsigned)r->credit;
    r->credit -= frames;
  }
  float* out = (float*)dst;
  for (unsigned f = 0; f < frames; f++)
    for (int c = 0; c < kChannels; c++) out[f * kChannels + c] = ramp_value(r->next + f, c);
  r->next += frames;
  return (long)frames;
}

long ramp_write(Endpoint*, const void*, unsigned) { return -EINVAL; }
long ramp_avail(Endpoint*) { return -EINVAL; }
bool ramp_recover(Endpoint*, long) { return !g_ramp->gone.load(); }
bool ramp_gone(const Endpoint*) { return g_ramp->gone.load(); }

const HostOps kRampHost = {
    .name = "Ramp",
    .slug = "ramp",
    .type = paInDevelopment,
    .scan = ramp_scan,
    .open = ramp_open,
    .close = ramp_close,
    .link = nullptr,
    .forget = nullptr,
    .prepare = ramp_prepare,
    .start = ramp_start,
    .stop = ramp_stop,
    .poll_fds = ramp_poll_fds,
    .revents = ramp_revents,
    .read = ramp_read,
    .write = ramp_write,
    .avail = ramp_avail,
    .recover = ramp_recover,
    .gone = ramp_gone,
};

// The stand-in attached for one test, clocked or paced, with a recorder of what the callback got.
class PaHostThreaded : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ramp.paced = GetParam();
    ramp.efd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ASSERT_GE(ramp.efd, 0);
    g_ramp = &ramp;
    api = host_attach(&kRampHost);
    ASSERT_GE(api, 2);  // after ALSA and File, whose indices stay
    Pa_Initialize();
    dev = pa_test::find_key("ramp:0");
    ASSERT_NE(dev, paNoDevice);
    rec.channels = kChannels;
  }
  void TearDown() override {
    if (stream) Pa_CloseStream(stream);
    host_detach(&kRampHost);
    Pa_GetDeviceCount();
    g_ramp = nullptr;
    if (ramp.efd >= 0) close(ramp.efd);
  }
  PaError open() {
    const PaStreamParameters in = pa_test::params(dev, kChannels);
    return Pa_OpenStream(&stream, &in, nullptr, kRate, 0, paNoFlag, pa_test::Recorder::callback, &rec);
  }
  void release(uint64_t periods) {
    ASSERT_EQ(write(ramp.efd, &periods, sizeof periods), (ssize_t)sizeof periods);
  }
  // True when the kept input is the ramp from frame 0 on.
  ::testing::AssertionResult kept_is_ramp() const {
    const size_t n = rec.kept.load(std::memory_order_acquire);
    for (size_t i = 0; i < n; i++) {
      const float want = ramp_value(i / kChannels, (int)(i % kChannels));
      if (rec.samples[i] != want)
        return ::testing::AssertionFailure() << "sample " << i << " is " << rec.samples[i] << ", not " << want;
    }
    return ::testing::AssertionSuccess() << n << " samples";
  }

  Ramp ramp;
  PaHostApiIndex api = -1;
  PaDeviceIndex dev = paNoDevice;
  PaStream* stream = nullptr;
  pa_test::Recorder rec{kPeriod * kChannels * 64};
};

TEST_P(PaHostThreaded, IsListedAsItsOwnHostApiAfterTheBuiltInOnes) {
  const PaHostApiInfo* info = Pa_GetHostApiInfo(api);
  ASSERT_NE(info, nullptr);
  EXPECT_STREQ(info->name, "Ramp");
  EXPECT_EQ(info->deviceCount, 1);
  EXPECT_EQ(info->defaultInputDevice, dev);
  EXPECT_EQ(info->defaultOutputDevice, paNoDevice);
  EXPECT_STREQ(Pa_GetHostApiInfo(0)->name, "ALSA");
  EXPECT_STREQ(Pa_GetHostApiInfo(1)->name, "File");
  EXPECT_EQ(dev, Pa_GetDeviceCount() - 1);  // the built-in hosts' devices keep their indices
  const PaDeviceInfo* d = Pa_GetDeviceInfo(dev);
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(d->name, "Ramp");
  EXPECT_EQ(d->hostApi, api);
  EXPECT_EQ(d->maxInputChannels, kChannels);

  host_detach(&kRampHost);
  EXPECT_EQ(pa_test::find_key("ramp:0"), paNoDevice);
  EXPECT_EQ(Pa_GetHostApiInfo(api), nullptr);
}

TEST_P(PaHostThreaded, ItsBlocksReachTheCallbackInOrderThroughItsTable) {
  ASSERT_EQ(open(), paNoError);
  EXPECT_EQ(ramp.opens.load(), 1);
  ASSERT_EQ(Pa_StartStream(stream), paNoError);
  EXPECT_EQ(ramp.starts.load(), 1);
  if (!GetParam()) {
    // A clocked device sets the pace: nothing moves until its descriptor says a block is there.
    EXPECT_TRUE(pa_test::stays_quiet(rec, 100));
    EXPECT_EQ(rec.calls.load(), 0u);
    release(3);
    ASSERT_TRUE(pa_test::wait_for([&] { return rec.calls.load() >= 3; }));
    EXPECT_TRUE(pa_test::stays_quiet(rec, 100));
    EXPECT_EQ(rec.calls.load(), 3u);
    EXPECT_EQ(rec.max_frames.load(), kPeriod);  // the device's period is the block
  } else {
    ASSERT_TRUE(pa_test::wait_for([&] { return rec.calls.load() >= 8; }));
  }
  ASSERT_EQ(Pa_StopStream(stream), paNoError);
  EXPECT_EQ(ramp.stops.load(), 1);
  EXPECT_EQ(rec.null_input.load(), 0);
  EXPECT_EQ(rec.bad_args.load(), 0);
  EXPECT_TRUE(kept_is_ramp());
  EXPECT_GT(rec.kept.load(), 0u);
  ASSERT_EQ(Pa_CloseStream(stream), paNoError);
  stream = nullptr;
  EXPECT_EQ(ramp.closes.load(), 1);
}

TEST_P(PaHostThreaded, ADeviceItsTableCallsGoneEndsTheCallbacks) {
  ASSERT_EQ(open(), paNoError);
  ASSERT_EQ(Pa_StartStream(stream), paNoError);
  if (!GetParam()) release(1);
  ASSERT_TRUE(pa_test::wait_for([&] { return rec.calls.load() >= 1; }));
  ramp.gone.store(true);
  if (!GetParam()) release(1);  // wakes the thread, which finds the device hung up
  ASSERT_TRUE(pa_test::wait_for([&] { return hask_pa_stream_alive(stream) == 0; }));
  EXPECT_TRUE(pa_test::stays_quiet(rec, 100));
}

TEST_P(PaHostThreaded, AnInjectedFailureRefusesItsDeviceBeforeItsTableIsAsked) {
  ASSERT_EQ(hask_pa_test_fail(dev), 0);
  EXPECT_EQ(open(), paDeviceUnavailable);
  EXPECT_EQ(ramp.opens.load(), 0);  // refused before the table is asked
  hask_pa_test_fail(paNoDevice);
}

INSTANTIATE_TEST_SUITE_P(Pacing, PaHostThreaded, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Paced" : "Clocked"; });

}  // namespace
