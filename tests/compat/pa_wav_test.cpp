// The File input's WAV header reader: the formats it takes (8-bit unsigned, 16/24/32-bit integer
// and 32-bit float, each plain or extensible), and damaged or foreign headers it turns away with
// the reason a user is shown (a file it can't read must not become a device).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "hask_pa_internal.h"
#include "pa_fixture.h"

namespace {

using hask_pa::WavInfo;
using pa_test::make_wav;
using pa_test::Wav;

// A sawtooth that climbs 0.01 a frame and starts again after 100 frames, with channel c lowered by
// c thousandths: frame 3, channel 1 gives 0.029. The tests below check the layout that was read,
// not these values.
float ramp(int f, int c) { return (float)((f % 100) * 0.01 - c * 0.001); }

// Goes through a real file because the probe reads from a descriptor. The folder lives until the
// function returns, so the path stays valid through the open, the probe and the close.
bool probe_bytes(const std::string& bytes, WavInfo* info, std::string* why = nullptr) {
  hask_test::TempDir dir;
  const std::string path = dir / "x.wav";
  hask_test::write_file(path, bytes);
  int fd = open(path.c_str(), O_RDONLY);
  // A marker that tells a probe which never set the reason, "(untouched)", from one which set it
  // to null, "(none)" below.
  const char* reason = "(untouched)";
  bool ok = hask_pa::wav_probe(fd, info, &reason);
  close(fd);
  // A std::string can't be built from a null pointer, so a null reason is turned into text first.
  if (why) *why = reason ? reason : "(none)";
  return ok;
}

// Replaces bytes at an offset of a well-formed file.
std::string patched(std::string s, size_t at, const std::string& with) {
  // Overwrites as many bytes as it puts in, so the length and the later offsets stay put and
  // patches can be nested. An offset past the end throws.
  s.replace(at, with.size(), with);
  return s;
}

// Low byte first, as RIFF stores numbers: 0xFFFE becomes FE FF. The braces build a string of
// exactly two characters, so a zero byte is kept.
std::string le16(uint16_t v) { return std::string{(char)(v & 0xFF), (char)(v >> 8)}; }
std::string le32(uint32_t v) {
  std::string s;
  hask_test::put32(s, v);
  return s;
}

// One well-formed file and what the probe must report for it.
struct GoodCase {
  const char* name;
  std::string bytes;
  hask_pa::SampleFormat format;
  int channels;
  unsigned rate;
  uint64_t frames;
  // Byte where the samples start. Plain header: 12 (RIFF and WAVE) + 8 + 16 (format chunk) + 8
  // (data chunk header) = 44. The extensible format body is 40 bytes long, not 16, which gives 68.
  uint64_t data_offset;
};

class WavGood : public ::testing::TestWithParam<GoodCase> {};

// The assertion ends the test on a refusal, with the reason in the message, before the fields are
// looked at. On success the reason must have been set to null, hence "(none)".
TEST_P(WavGood, ReadsTheLayout) {
  const GoodCase& c = GetParam();
  WavInfo w;
  std::string why;
  ASSERT_TRUE(probe_bytes(c.bytes, &w, &why)) << why;
  EXPECT_EQ(why, "(none)");
  EXPECT_EQ(w.format, c.format);
  EXPECT_EQ(w.channels, c.channels);
  EXPECT_EQ(w.rate, c.rate);
  EXPECT_EQ(w.frames, c.frames);
  EXPECT_EQ(w.data_offset, c.data_offset);
}

std::string with_list_chunk() {
  // An odd-sized chunk before "fmt " is padded to an even length.
  std::string w = make_wav(Wav::S16, 2, 44100, 10, ramp);
  // 8 bytes of chunk header, 3 of body and 1 of padding make 12, so the samples move from 44 to
  // 56. A reader that missed the pad byte would look for "fmt " one byte early.
  std::string list = "LIST" + le32(3) + "abc" + std::string(1, '\0');
  // Offset 12 is just after "WAVE", where the first chunk begins.
  w.insert(12, list);
  return w;
}

std::string streamed_header() {  // data length left at 0 by a writer that never finished
  std::string w = make_wav(Wav::S16, 1, 8000, 50, ramp);
  // Offset 40 is the data chunk's length field. The 100 bytes that follow the header still count
  // as 50 mono 16-bit frames, so the length has to come from the file's size.
  return patched(w, 40, le32(0));
}

std::string cut_file() {  // the header promises more than the file holds, and a partial frame
  std::string w = make_wav(Wav::S24, 2, 48000, 40, ramp);
  // A frame is 2 channels of 3 bytes. Of 240 sample bytes, 62 go and 178 stay: 29 whole frames and
  // 4 bytes over, which must not count as a frame.
  return w.substr(0, w.size() - 6 * 10 - 2);
}

// After the name and bytes, a row gives the format, channels, rate, frames and data offset
// expected. The names become part of the test names, so they may hold letters, digits and
// underscores only.
INSTANTIATE_TEST_SUITE_P(
    PaWav, WavGood,
    ::testing::Values(
        GoodCase{"u8", make_wav(Wav::U8, 2, 22050, 11, ramp), hask_pa::kFmtU8, 2, 22050, 11, 44},
        GoodCase{"s16", make_wav(Wav::S16, 2, 44100, 100, ramp), hask_pa::kFmtS16, 2, 44100, 100, 44},
        GoodCase{"s24", make_wav(Wav::S24, 3, 96000, 7, ramp), hask_pa::kFmtS24Packed, 3, 96000, 7, 44},
        GoodCase{"s32", make_wav(Wav::S32, 1, 8000, 9, ramp), hask_pa::kFmtS32, 1, 8000, 9, 44},
        GoodCase{"f32", make_wav(Wav::F32, 2, 48000, 5, ramp), hask_pa::kFmtF32, 2, 48000, 5, 44},
        GoodCase{"u8_extensible", make_wav(Wav::U8Ext, 1, 8000, 3, ramp), hask_pa::kFmtU8, 1, 8000, 3, 68},
        GoodCase{"s16_extensible", make_wav(Wav::S16Ext, 2, 48000, 4, ramp), hask_pa::kFmtS16, 2, 48000, 4, 68},
        GoodCase{"s24_extensible", make_wav(Wav::S24Ext, 6, 48000, 5, ramp), hask_pa::kFmtS24Packed, 6, 48000, 5, 68},
        GoodCase{"s32_extensible", make_wav(Wav::S32Ext, 2, 192000, 8, ramp), hask_pa::kFmtS32, 2, 192000, 8, 68},
        GoodCase{"f32_extensible", make_wav(Wav::F32Ext, 4, 48000, 6, ramp), hask_pa::kFmtF32, 4, 48000, 6, 68},
        GoodCase{"padded_chunk", with_list_chunk(), hask_pa::kFmtS16, 2, 44100, 10, 56},
        GoodCase{"streamed", streamed_header(), hask_pa::kFmtS16, 1, 8000, 50, 44},
        GoodCase{"cut", cut_file(), hask_pa::kFmtS24Packed, 2, 48000, 29, 44}),
    [](const auto& info) { return std::string(info.param.name); });

// A damaged or foreign file, with the exact reason expected.
struct BadCase {
  const char* name;
  std::string bytes;
  const char* why;
};

class WavBad : public ::testing::TestWithParam<BadCase> {};

TEST_P(WavBad, IsTurnedAwayWithItsReason) {
  WavInfo w;
  std::string why;
  // The reason is compared as a whole, so a change to the reader's wording has to be made in the
  // table as well.
  EXPECT_FALSE(probe_bytes(GetParam().bytes, &w, &why));
  EXPECT_EQ(why, GetParam().why);
}

// The file most bad cases are patched from. Its offsets: 8 "WAVE", 12 "fmt ", 16 format chunk
// length, 20 encoding tag, 22 channels, 24 rate, 32 block size (4 here), 34 bits per sample, 36
// "data".
const std::string kGood = make_wav(Wav::S16, 2, 44100, 20, ramp);

// Stops just before the data chunk's header, with the format chunk whole.
std::string without_data() { return kGood.substr(0, 36); }
// The renamed chunk keeps its length, so the walk can still step over it and reach the data.
std::string without_fmt() { return patched(kGood, 12, "junk"); }
// An extensible header whose sub-format GUID names something other than PCM or float, though
// its first two bytes read as the PCM tag.
std::string foreign_guid() {
  // The format body starts at 20 and its GUID 24 bytes later. Stepping over the two tag bytes and
  // 6 more lands on GUID byte 8, so the tag still reads as PCM.
  std::string w = make_wav(Wav::S16Ext, 2, 48000, 4, ramp);
  return patched(w, 20 + 26 + 6, "\x11");
}
// The extensible header's sub-format tag, at the start of its GUID.
std::string ext_tag(uint16_t tag) { return patched(make_wav(Wav::S16Ext, 2, 48000, 4, ramp), 20 + 24, le16(tag)); }

// Where a patch would upset a second field, that field is patched too, so the case reaches the
// check it is named for: 64-bit float gets a block size of 2 x 8 = 16, and 300 channels get 300 x
// 2 = 600. "float16" needs no such help, as 2 x 2 is the 4 already there. "extensible_cut" has the
// extensible tag on a 16-byte format body, too short for a GUID.
INSTANTIATE_TEST_SUITE_P(
    PaWav, WavBad,
    ::testing::Values(
        BadCase{"empty", "", "empty file"}, BadCase{"short", kGood.substr(0, 10), "not a WAV file"},
        BadCase{"not_riff", patched(kGood, 0, "RIFX"), "not a WAV file"},
        BadCase{"not_wave", patched(kGood, 8, "AVI "), "not a WAV file"},
        BadCase{"text", "just some text, not audio", "not a WAV file"},
        BadCase{"no_fmt", without_fmt(), "no format chunk"}, BadCase{"no_data", without_data(), "no data chunk"},
        BadCase{"fmt_too_short", patched(kGood, 16, le32(12)), "damaged format chunk"},
        BadCase{"twelve_bit", patched(kGood, 34, le16(12)),
                "unsupported format: integer samples of a width other than 8, 16, 24 or 32 bits"},
        BadCase{"float64", patched(patched(patched(kGood, 20, le16(3)), 34, le16(64)), 32, le16(16)),
                "unsupported format: 64-bit float"},
        BadCase{"float16", patched(patched(kGood, 20, le16(3)), 34, le16(16)),
                "unsupported format: float samples that are not 32-bit"},
        BadCase{"alaw", patched(kGood, 20, le16(6)), "unsupported format: A-law"},
        BadCase{"mulaw", patched(kGood, 20, le16(7)), "unsupported format: mu-law"},
        BadCase{"mp3", patched(kGood, 20, le16(0x55)), "unsupported format: compressed or unknown encoding"},
        BadCase{"extensible_alaw", ext_tag(6), "unsupported format: A-law"},
        BadCase{"extensible_foreign_guid", foreign_guid(),
                "unsupported format: an extensible sub-format that is neither PCM nor float"},
        BadCase{"no_channels", patched(kGood, 22, le16(0)), "no channels"},
        BadCase{"too_many_channels", patched(patched(kGood, 22, le16(300)), 32, le16(600)), "more than 256 channels"},
        BadCase{"zero_rate", patched(kGood, 24, le32(0)), "sample rate out of range (1,000 to 1,000,000 Hz)"},
        BadCase{"absurd_rate", patched(kGood, 24, le32(4000000)), "sample rate out of range (1,000 to 1,000,000 Hz)"},
        BadCase{"align_mismatch", patched(kGood, 32, le16(3)),
                "block size does not match its channels and sample width"},
        BadCase{"extensible_cut", patched(kGood, 20, le16(0xFFFE)), "damaged format chunk"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
