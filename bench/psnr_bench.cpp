// compute_psnr on 12-megapixel buffers: one pass, no allocation.
#include <benchmark/benchmark.h>

#include "support/bench_photos.h"
#include "utils/psnr.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

void run(benchmark::State& state, int channels_original, int channels_processed,
         native::test::Pattern original = native::test::Pattern::noise) {
  const auto a = native::test::make_pixels(4000, 3000, channels_original, original, 1);
  const auto b = native::test::make_pixels(4000, 3000, channels_processed, native::test::Pattern::noise, 2);
  for (auto _ : state) benchmark::DoNotOptimize(native::compute_psnr(a.data, b.data, 4000, 3000));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(a.data.size() + b.data.size()));
}

void BM_PsnrRgb12MP(benchmark::State& s) { run(s, 3, 3); }
void BM_PsnrRgba12MP(benchmark::State& s) { run(s, 4, 4); }
void BM_PsnrRgbaAgainstRgb12MP(benchmark::State& s) { run(s, 4, 3); }
// The original's alpha ramps from transparent to opaque, so that every alpha is compared.
void BM_PsnrTranslucentRgba12MP(benchmark::State& s) { run(s, 4, 4, native::test::Pattern::gradient); }

BENCHMARK(BM_PsnrRgb12MP)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PsnrRgba12MP)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PsnrRgbaAgainstRgb12MP)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PsnrTranslucentRgba12MP)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
