// optimize_jpeg_file on real photos against its floor: one mozjpeg encode of the same pixels at the
// chosen quality with the full compression profile (the search's final attempt alone).
//
// Usage: jpeg_pipeline_bench [--quality low|medium|high] [--repeat N] [photo.jpg ...]
// Without files: every JPEG from bench/fetch-photos. Each photo runs in a child process, so its peak
// memory (VmHWM above the resident size at the start of the call) is its own.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "jpeg/jpeg_codec.h"
#include "jpeg/jpeg_pipeline.h"
#include "support/bench_photos.h"

namespace {

namespace fs = std::filesystem;

struct Row {
  long long before = 0, after = 0;
  int quality = 0;
  double ssim = 0;
  double pipeline_ms = 0, floor_ms = 0;
  double peak_mib = 0, rgb_mib = 0;
  int status = 0;
  unsigned width = 0, height = 0;
};

long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::size_t n = std::strlen(field);
  while (std::getline(in, line))
    if (line.compare(0, n, field) == 0) return std::strtol(line.c_str() + n, nullptr, 10);
  return 0;
}

void reset_peak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

Row measure(const fs::path& photo, native::QualityLevel level, int repeat) {
  Row row;
  const std::vector<std::uint8_t> original = bench::read_bytes(photo);
  row.before = static_cast<long long>(original.size());
  const native::JpegFrameInfo info =
      native::read_jpeg_frame_info(original.data(), original.size()).value_or(native::JpegFrameInfo{});
  row.width = info.width;
  row.height = info.height;
  row.rgb_mib = double(info.width) * info.height * 3 / (1024.0 * 1024.0);

  const fs::path work = fs::temp_directory_path() / ("jpeg_bench_" + std::to_string(::getpid()) + ".jpg");
  row.pipeline_ms = 1e300;
  for (int i = 0; i < repeat; ++i) {
    {
      std::ofstream out(work, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(original.data()), static_cast<std::streamsize>(original.size()));
    }
    native::JpegFileRequest request;
    request.input_path = work.string();
    request.quality = level;
    reset_peak();
    const long rss_before = status_kib("VmRSS:");
    const auto start = std::chrono::steady_clock::now();
    const auto result = native::optimize_jpeg_file(request);
    const double elapsed = ms_since(start);
    const long peak = status_kib("VmHWM:");
    row.pipeline_ms = std::min(row.pipeline_ms, elapsed);
    row.peak_mib = std::max(row.peak_mib, double(peak - rss_before) / 1024.0);
    if (!result) {
      row.status = native::status_code_of(result.error());
      fs::remove(work);
      return row;
    }
    row.status = result->total.status_code;
    row.after = static_cast<long long>(fs::file_size(work));
    row.quality = result->recompressing.quality;
    row.ssim = result->recompressing.ssim;
  }
  fs::remove(work);
  if (row.quality == 0) return row;

  const auto rgb = native::decode_jpeg_pixels(original.data(), original.size(), native::JpegPixelFormat::Rgb);
  if (!rgb) return row;
  const native::ChromaSampling sampling = level == native::QualityLevel::High
                                              ? native::detect_chroma_subsampling(original.data(), original.size())
                                              : native::ChromaSampling::S420;
  row.floor_ms = 1e300;
  for (int i = 0; i < repeat; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const auto encoded =
        native::encode_jpeg_pixels(rgb->pixels.get(), rgb->width, rgb->height, row.quality, true, true, sampling);
    row.floor_ms = std::min(row.floor_ms, ms_since(start));
  }
  return row;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  native::QualityLevel level = native::QualityLevel::Medium;
  int repeat = 1;
  std::vector<fs::path> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--quality" && i + 1 < argc) {
      const std::string q = argv[++i];
      level = q == "low"    ? native::QualityLevel::Low
              : q == "high" ? native::QualityLevel::High
                            : native::QualityLevel::Medium;
    } else if (arg == "--repeat" && i + 1 < argc) {
      repeat = std::max(1, std::atoi(argv[++i]));
    } else {
      files.emplace_back(arg);
    }
  }
  if (files.empty()) {
    for (const auto& p : bench::photos()) {
      auto ext = p.extension().string();
      std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
      if (ext == ".jpg" || ext == ".jpeg") files.push_back(p);
    }
  }
  if (files.empty()) {
    std::fprintf(stderr, "no JPEG photos: run bench/fetch-photos or pass files\n");
    return 1;
  }

  std::printf("%-28s %11s %10s %10s %7s %4s %8s %10s %10s %6s %9s %9s %6s\n", "photo", "pixels", "before", "after",
              "saving", "q", "ssim", "pipe ms", "floor ms", "ratio", "peak MiB", "RGB MiB", "x RGB");
  std::vector<double> ratios, memory;
  for (const auto& file : files) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return 1;
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(pipe_fds[0]);
      const Row row = measure(file, level, repeat);
      const ssize_t written = ::write(pipe_fds[1], &row, sizeof row);
      ::_exit(written == static_cast<ssize_t>(sizeof row) ? 0 : 1);
    }
    ::close(pipe_fds[1]);
    Row row;
    const bool got = ::read(pipe_fds[0], &row, sizeof row) == static_cast<ssize_t>(sizeof row);
    ::close(pipe_fds[0]);
    int wait_status = 0;
    ::waitpid(child, &wait_status, 0);
    if (!got) {
      std::printf("%-28s (child failed)\n", file.filename().c_str());
      continue;
    }
    const std::string pixels = std::to_string(row.width) + "x" + std::to_string(row.height);
    if (row.quality == 0) {  // recompression failed or was rejected: no floor to compare with
      const long long after = row.after > 0 ? row.after : row.before;
      std::printf("%-28s %11s %10lld %10lld %6.1f%% %4s %8s %10.1f %10s %6s %9.1f %9.1f %6.2f status %d\n",
                  file.filename().c_str(), pixels.c_str(), row.before, after,
                  100.0 * double(row.before - after) / double(row.before), "-", "-", row.pipeline_ms, "-", "-",
                  row.peak_mib, row.rgb_mib, row.peak_mib / row.rgb_mib, row.status);
      continue;
    }
    const double saving = 100.0 * double(row.before - row.after) / double(row.before);
    const double ratio = row.pipeline_ms / row.floor_ms;
    const double mem = row.peak_mib / row.rgb_mib;
    ratios.push_back(ratio);
    memory.push_back(mem);
    std::printf("%-28s %11s %10lld %10lld %6.1f%% %4d %8.5f %10.1f %10.1f %6.2f %9.1f %9.1f %6.2f%s\n",
                file.filename().c_str(), pixels.c_str(), row.before, row.after, saving, row.quality, row.ssim,
                row.pipeline_ms, row.floor_ms, ratio, row.peak_mib, row.rgb_mib, mem,
                row.status == 0 ? "" : (" status " + std::to_string(row.status)).c_str());
  }
  std::printf("\nmedian time ratio (pipeline / floor): %.2f   median peak memory / RGB: %.2f   max: %.2f\n",
              median(ratios), median(memory), memory.empty() ? 0.0 : *std::max_element(memory.begin(), memory.end()));
  return 0;
}
