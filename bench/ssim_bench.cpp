// compute_ssim on a 4000 x 3000 grey pair against one grey decode of a 12-megapixel JPEG.
#include <benchmark/benchmark.h>

#include <mozjpeg/jpeglib.h>

#include "jpeg/ssim.h"
#include "support/bench_photos.h"
#include "verification/verification.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr int kWidth = 4000;
constexpr int kHeight = 3000;

struct Inputs {
  Bytes jpeg;       // the photo as a 12 MP colour JPEG, progressive (as the optimiser writes them)
  Bytes baseline;   // the same, baseline
  Bytes reference;  // its luma
  Bytes candidate;  // luma of a lower-quality re-encoding
};

const Inputs& inputs() {
  static const Inputs built = [] {
    const native::test::Pixels photo = bench::photo_rgb(kWidth, kHeight);
    Inputs in;
    in.jpeg = native::test::encode_jpeg(photo, {92, native::test::Subsampling::s420, true, false});
    in.baseline = native::test::encode_jpeg(photo, {92, native::test::Subsampling::s420, false, false});
    in.reference = bench::luma(photo);
    const auto lower =
        native::decode_to_rgba(native::test::encode_jpeg(photo, {70, native::test::Subsampling::s420, false, false}));
    in.candidate =
        bench::luma(native::test::Pixels{lower->width, lower->height, 4, {lower->pixels.begin(), lower->pixels.end()}});
    return in;
  }();
  return built;
}

// How the quality search reads a candidate: straight to grey.
Bytes decode_grey(const Bytes& jpeg) {
  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr jerr{};
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, jpeg.data(), jpeg.size());
  jpeg_read_header(&cinfo, TRUE);
  cinfo.out_color_space = JCS_GRAYSCALE;
  jpeg_start_decompress(&cinfo);
  Bytes grey(std::size_t{cinfo.output_width} * cinfo.output_height);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = grey.data() + std::size_t{cinfo.output_scanline} * cinfo.output_width;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return grey;
}

void BM_DecodeGreyJpeg12MP(benchmark::State& state) {
  const Bytes& jpeg = inputs().jpeg;
  for (auto _ : state) benchmark::DoNotOptimize(decode_grey(jpeg));
}

void BM_DecodeGreyBaselineJpeg12MP(benchmark::State& state) {
  const Bytes& jpeg = inputs().baseline;
  for (auto _ : state) benchmark::DoNotOptimize(decode_grey(jpeg));
}

void BM_Ssim4000x3000(benchmark::State& state) {
  const Inputs& in = inputs();
  float score = 0;
  for (auto _ : state) {
    score = native::compute_ssim(in.reference.data(), in.candidate.data(), kWidth, kHeight, kWidth, false, nullptr);
    benchmark::DoNotOptimize(score);
  }
  state.counters["ssim"] = score;
}

BENCHMARK(BM_DecodeGreyJpeg12MP)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeGreyBaselineJpeg12MP)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ssim4000x3000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
