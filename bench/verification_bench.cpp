// verify_output on 12-megapixel pairs against the floor of decoding both files.
#include <benchmark/benchmark.h>

#include "support/bench_photos.h"
#include "verification/verification.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Pairs {
  Bytes jpeg_original, jpeg_result, png_original, png_result;
};

// A 4000 x 3000 crop of a photo: as a high-quality JPEG against a re-encoding at a lower quality, and
// as an RGB PNG against a posterised copy (what a palette reduction does to it).
const Pairs& pairs() {
  static const Pairs built = [] {
    const native::test::Pixels photo = bench::photo_rgb(4000, 3000);
    Pairs p;
    p.jpeg_original = native::test::encode_jpeg(photo, {92, native::test::Subsampling::s420, true, false});
    p.jpeg_result = native::test::encode_jpeg(photo, {78, native::test::Subsampling::s420, true, false});
    native::test::Pixels posterised = photo;
    for (auto& v : posterised.data) v = static_cast<std::uint8_t>(v & 0xF8);
    p.png_original = native::test::encode_png(photo);
    p.png_result = native::test::encode_png(posterised);
    return p;
  }();
  return built;
}

void decode_pair(benchmark::State& state, const Bytes& a, const Bytes& b) {
  for (auto _ : state) {
    auto da = native::decode_to_rgba(a);
    auto db = native::decode_to_rgba(b);
    if (!da || !db) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(da);
    benchmark::DoNotOptimize(db);
  }
}

void verify_pair(benchmark::State& state, const Bytes& a, const Bytes& b, bool strict) {
  for (auto _ : state) {
    auto r = native::verify_output(a, b, strict);
    if (!r || !r->verified) state.SkipWithError("verification did not pass");
    benchmark::DoNotOptimize(r);
  }
}

void BM_DecodeJpegPair12MP(benchmark::State& s) { decode_pair(s, pairs().jpeg_original, pairs().jpeg_result); }
void BM_VerifyJpegPair12MP(benchmark::State& s) { verify_pair(s, pairs().jpeg_original, pairs().jpeg_result, false); }
void BM_DecodePngPair12MP(benchmark::State& s) { decode_pair(s, pairs().png_original, pairs().png_result); }
void BM_VerifyPngPair12MP(benchmark::State& s) { verify_pair(s, pairs().png_original, pairs().png_result, true); }

void BM_DifferenceHash12MP(benchmark::State& state) {
  const auto image = native::decode_to_rgba(pairs().jpeg_original);
  for (auto _ : state) benchmark::DoNotOptimize(native::difference_hash(*image, 32));
}

BENCHMARK(BM_DecodeJpegPair12MP)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VerifyJpegPair12MP)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodePngPair12MP)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VerifyPngPair12MP)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DifferenceHash12MP)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
