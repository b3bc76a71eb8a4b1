// Runs the PNG file pipeline on each file given and prints one tab-separated line per file:
// name, bytes before, bytes after, PSNR, accepted target (-1: none), quantisation status, milliseconds.
// bench/png-compare puts these beside pngquant's figures for the same files.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "png/png_pipeline.h"
#include "utils/file_io.h"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  const fs::path out = fs::temp_directory_path() / "png_pipeline_bench_out.png";
  std::printf("image\tbefore\tafter\tpsnr\ttarget\tstatus\tms\n");
  for (int a = 1; a < argc; ++a) {
    const fs::path input = argv[a];
    native::PngFileRequest request;
    request.input_path = input;
    request.output_path = out;
    request.quality = native::QualityLevel::Medium;
    const auto start = std::chrono::steady_clock::now();
    auto result = native::optimize_png_file(request);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!result) {
      std::printf("%s\tfailed\t%d\n", input.filename().c_str(), native::status_code_of(result.error()));
      continue;
    }
    std::printf("%s\t%lld\t%lld\t%.2f\t%d\t%d\t%.0f\n", input.filename().c_str(),
                static_cast<long long>(result->total.before_size), static_cast<long long>(result->total.after_size),
                result->imagequant.psnr, result->imagequant.quantize_quality, result->imagequant.status_code, ms);
  }
  std::error_code ignored;
  fs::remove(out, ignored);
  return 0;
}
