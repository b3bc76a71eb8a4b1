// Peak memory and time of whole engine runs beside the engine's own estimate of the peak.
//
//   memory_bench [--images DIR] [--only NAME,...] [--levels LEVEL,...] [FILE...]
//
// Without files it generates large-pixel, small-file images (baseline and progressive JPEG, smooth
// 8- and 16-bit PNG; written to DIR and reused from there when --images is given, else to a scratch
// folder) and runs each at every level (or those given: low, medium, high, lossless) in a fresh
// process of this program, which reports its own peak resident memory (VmHWM: ru_maxrss would carry
// the parent's peak over the exec) and whose CPU time is the run's own. One tab-separated line per
// image and level: pixels, bytes, the estimate, the measured peak, CPU and wall seconds, the outcome,
// and "OVER" where the peak exceeded the estimate (the exit status is then 1). The machine's load is
// printed first: on a shared machine the CPU seconds are the figure to read, the wall seconds only
// with it.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "l10n/l10n.h"
#include "libquillmark6/binding.h"
#include "quillmark6/image_header.h"
#include "quillmark6/memory_estimate.h"
#include "quillmark6/quillmark.h"
#include "png/png_format.h"
#include "support/test_images.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using native::test::Pixels;

constexpr double kMB = 1024.0 * 1024.0;

struct GeneratedImage {
  const char* name;
  bool jpeg;
  std::uint32_t width;
  std::uint32_t height;
  bool progressive;  // JPEG only
  int grain;         // amplitude of the noise laid over the smooth ramps; 0 for none
  int bitDepth = 8;  // PNG only: 16 for ramps in full 16-bit steps, the lossless level's largest decode
};

// Each is under 3 MiB (the default MAX_SIZE). The JPEGs but one stay under the largest size
// verification's decoding allowance admits at the medium level (about 76 megapixels).
const GeneratedImage kImages[] = {
    {"jpeg-baseline-72mp", true, 9800, 7350, false, 1},
    {"jpeg-progressive-72mp", true, 9800, 7350, true, 2},
    {"jpeg-progressive-24mp-grain", true, 6000, 4000, true, 6},
    // Above the allowance: refused from its header before any pixel is decoded.
    {"jpeg-baseline-121mp", true, 11000, 11000, false, 0},
    {"png-smooth-12mp", false, 4000, 3000, false, 0},
    {"png-smooth-64mp", false, 8000, 8000, false, 0},
    {"png-smooth-121mp", false, 11000, 11000, false, 0},
    {"png16-smooth-24mp", false, 6000, 4000, false, 0, 16},
    {"png16-smooth-64mp", false, 8000, 8000, false, 0, 16},
};

const char* const kLevels[] = {"low", "medium", "high", "lossless"};

// A 16-bit RGB PNG of ramps whose samples are not multiples of 257, so that no level can narrow
// them to 8 bits. Every row after the first is filtered against the one above, so the file stays small.
std::vector<std::uint8_t> rampPng16(std::uint32_t width, std::uint32_t height) {
  const std::size_t rowBytes = std::size_t{width} * 6;
  std::vector<std::uint8_t> previous(rowBytes), row(rowBytes), line(rowBytes + 1);
  z_stream z{};
  deflateInit(&z, 6);
  std::vector<std::uint8_t> idat;
  std::vector<std::uint8_t> out(1 << 16);
  const auto pump = [&](int flush) {
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      deflate(&z, flush);
      idat.insert(idat.end(), out.data(), out.data() + (out.size() - z.avail_out));
    } while (z.avail_out == 0);
  };
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint32_t samples[3] = {x * 65535U / width, y * 65535U / height,
                                        (x + y) * 32767U / (width + height) + 1};
      for (int c = 0; c < 3; ++c) {
        row[x * 6 + static_cast<std::size_t>(c) * 2] = static_cast<std::uint8_t>(samples[c] >> 8);
        row[x * 6 + static_cast<std::size_t>(c) * 2 + 1] = static_cast<std::uint8_t>(samples[c]);
      }
    }
    line[0] = y == 0 ? 0 : 2;  // none, then up
    for (std::size_t i = 0; i < rowBytes; ++i)
      line[i + 1] = static_cast<std::uint8_t>(row[i] - (y == 0 ? 0 : previous[i]));
    z.next_in = line.data();
    z.avail_in = static_cast<uInt>(line.size());
    pump(Z_NO_FLUSH);
    std::swap(row, previous);
  }
  pump(Z_FINISH);
  deflateEnd(&z);
  std::vector<std::uint8_t> png(native::png::kSignature.begin(), native::png::kSignature.end());
  std::vector<std::uint8_t> ihdr;
  native::png::append_be32(ihdr, width);
  native::png::append_be32(ihdr, height);
  ihdr.insert(ihdr.end(), {16, 2, 0, 0, 0});
  native::png::append_chunk(png, "IHDR", ihdr);
  for (std::size_t at = 0; at < idat.size(); at += native::png::kMaxChunkLength) {
    const std::size_t n = std::min<std::size_t>(native::png::kMaxChunkLength, idat.size() - at);
    native::png::append_chunk(png, "IDAT", std::span<const std::uint8_t>(idat.data() + at, n));
  }
  native::png::append_chunk(png, "IEND", {});
  return png;
}

// Ramps along x, y and the diagonal (smooth, so a small file holds many pixels), with optional
// deterministic grain that makes the JPEG search work as on a photograph.
Pixels smoothPixels(const GeneratedImage& image) {
  Pixels pixels = native::test::make_pixels(image.width, image.height, 3, native::test::Pattern::gradient);
  if (image.grain > 0) {
    std::uint32_t state = 12345;
    for (auto& sample : pixels.data) {
      state = state * 1664525U + 1013904223U;
      const int offset =
          static_cast<int>((state >> 24) % static_cast<std::uint32_t>(2 * image.grain + 1)) - image.grain;
      sample = static_cast<std::uint8_t>(std::clamp(int{sample} + offset, 0, 255));
    }
  }
  return pixels;
}

fs::path generate(const GeneratedImage& image, const fs::path& folder) {
  const fs::path path = folder / (std::string(image.name) + (image.jpeg ? ".jpg" : ".png"));
  if (fs::exists(path)) return path;
  if (image.bitDepth == 16) {
    native::test::write_file(path, rampPng16(image.width, image.height));
    return path;
  }
  const Pixels pixels = smoothPixels(image);
  if (image.jpeg) {
    native::test::JpegOptions options;
    options.progressive = image.progressive;
    native::test::write_file(path, native::test::encode_jpeg(pixels, options));
  } else {
    native::test::write_file(path, native::test::encode_png(pixels));
  }
  return path;
}

// This process's peak resident memory in KiB, from /proc/self/status.
long peakResidentKib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

// The child: one engine run at the level given, no memory limit; prints its peak in KiB and its
// outcome.
int runOne(const std::string& path, const std::string& level) {
  // English whatever the locale says (an unmatched LANG such as C.UTF-8 would choose Japanese).
  l10n::ForceLanguage("en");
  libquillmark6::SetLocale("en");
  quillmark6::Config config;
  config.Quality = level;
  auto engine = quillmark6::NewQuillmark(config);
  const quillmark6::RunResult result = engine->Run(fs::path(path).filename().string(), path);
  std::printf("%ld ", peakResidentKib());
  if (result.error) {
    std::printf("%s", result.error->Message().c_str());
  } else {
    std::printf("optimized to %lld bytes", static_cast<long long>(result.output.AfterSize));
  }
  // How far the quantisation went: no accepted target means every attempt ran.
  if (const auto& png = result.output.PNG) {
    std::printf(" (quantisation: accepted target %d, PSNR %.2f)", png->Imagequant.QuantizeQuality,
                png->Imagequant.PSNR);
  }
  return 0;
}

struct Measured {
  double peakMb = 0;
  double cpuSeconds = 0;
  double wallSeconds = 0;
  std::string outcome;
  bool ok = false;
};

Measured measure(const fs::path& image, const std::string& level, const fs::path& scratch) {
  Measured measured;
  const fs::path copy = scratch / ("run" + image.extension().string());
  fs::copy_file(image, copy, fs::copy_options::overwrite_existing);
  const fs::path outcome = scratch / "outcome";

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outcome.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::string self = "/proc/self/exe", flag = "--run", target = copy.string(), levelArg = level;
  char* argv[] = {self.data(), flag.data(), target.data(), levelArg.data(), nullptr};
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    measured.outcome = "could not start the child";
    return measured;
  }
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid) {
    measured.outcome = "lost the child";
    return measured;
  }
  measured.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  measured.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  std::ifstream text(outcome);
  long peakKib = 0;
  text >> peakKib;
  text.ignore(1);
  std::getline(text, measured.outcome);
  measured.peakMb = static_cast<double>(peakKib) * 1024.0 / kMB;
  measured.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!measured.ok) measured.outcome = "child ended abnormally: " + measured.outcome;
  std::error_code ignored;
  fs::remove(copy, ignored);
  fs::remove(outcome, ignored);
  return measured;
}

std::string loadAverage() {
  std::ifstream file("/proc/loadavg");
  std::string one, five, fifteen;
  file >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

bool selected(const std::string& only, const std::string& name) {
  if (only.empty()) return true;
  std::stringstream list(only);
  for (std::string item; std::getline(list, item, ',');) {
    if (item == name) return true;
  }
  return false;
}

libquillmark6::Quality qualityOf(const std::string& level) {
  if (level == "low") return libquillmark6::Quality::Low;
  if (level == "high") return libquillmark6::Quality::High;
  if (level == "lossless") return libquillmark6::Quality::Lossless;
  return libquillmark6::Quality::Medium;
}

// Measures one image at one level and prints its line; 1 when it went over its estimate or the
// child failed.
int report(const fs::path& file, const std::string& level, const fs::path& scratch) {
  const auto header = quillmark6::ReadImageHeader(file.string());
  std::optional<quillmark6::MemoryNeeds> needs;
  if (header) needs = quillmark6::EstimateMemory(*header, qualityOf(level));
  const bool refused = needs && needs->verificationBytes > quillmark6::kVerificationAllowance;
  const Measured measured = measure(file, level, scratch);
  const double estimateMb = needs ? static_cast<double>(needs->peakBytes) / kMB : 0.0;
  // A refused image never decodes its pixels, so its peak says nothing about the estimate.
  const bool over = needs && !refused && measured.peakMb > estimateMb;
  std::printf("%s\t%s\t%.1f\t%lld\t%.0f\t%.0f\t%.2f\t%.2f\t%s\t%s%s\n", file.filename().c_str(), level.c_str(),
              header ? static_cast<double>(header->pixels()) / 1e6 : 0.0, static_cast<long long>(fs::file_size(file)),
              estimateMb, measured.peakMb, measured.cpuSeconds, measured.wallSeconds, loadAverage().c_str(),
              measured.outcome.c_str(), over ? "\tOVER" : (refused ? "\t(refused up front)" : ""));
  std::fflush(stdout);
  return over || !measured.ok ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 3 && args[0] == "--run") return runOne(args[1], args[2]);

  std::optional<fs::path> imagesFolder;
  std::string only;
  std::string levels;
  std::vector<fs::path> files;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--images" && i + 1 < args.size()) {
      imagesFolder = args[++i];
    } else if (args[i] == "--only" && i + 1 < args.size()) {
      only = args[++i];
    } else if (args[i] == "--levels" && i + 1 < args.size()) {
      levels = args[++i];
    } else if (!args[i].empty() && args[i][0] == '-') {
      std::fprintf(stderr, "usage: memory_bench [--images DIR] [--only NAME,...] [--levels LEVEL,...] [FILE...]\n");
      return 2;
    } else {
      files.emplace_back(args[i]);
    }
  }

  const fs::path scratch = fs::temp_directory_path() / ("memory_bench." + std::to_string(::getpid()));
  fs::create_directories(scratch);
  if (files.empty()) {
    const fs::path folder = imagesFolder.value_or(scratch);
    fs::create_directories(folder);
    for (const auto& image : kImages) {
      if (selected(only, image.name)) files.push_back(generate(image, folder));
    }
  }

  std::printf("load average before: %s\n", loadAverage().c_str());
  std::printf("image\tlevel\tmegapixels\tbytes\testimate_mb\tpeak_mb\tcpu_s\twall_s\tload\toutcome\n");
  int exitCode = 0;
  for (const auto& file : files) {
    for (const char* level : kLevels) {
      if (!selected(levels, level)) continue;
      exitCode |= report(file, level, scratch);
    }
  }
  std::error_code ignored;
  fs::remove_all(scratch, ignored);
  return exitCode;
}
