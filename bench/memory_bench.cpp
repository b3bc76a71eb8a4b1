// Peak memory and time of whole engine runs beside the engine's own estimate of the peak.
//
//   memory_bench [--images DIR] [--only NAME,...] [FILE...]
//
// Without files it generates large-pixel, small-file images (baseline and progressive JPEG, smooth
// PNG; written to DIR and reused from there when --images is given, else to a scratch folder) and
// runs each in a fresh process of this program, which reports its own peak resident memory (VmHWM:
// ru_maxrss would carry the parent's peak over the exec) and whose CPU time is the run's own. One tab-separated line
// per image: pixels, bytes, the estimate, the measured peak, CPU and wall seconds, the outcome, and "OVER" where the
// peak exceeded the estimate (the exit status is then 1). The machine's load is printed first: on a shared machine the
// CPU seconds are the figure to read, the wall seconds only with it.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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
};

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

// The child: one engine run at the default (medium) level, no memory limit; prints its peak in KiB
// and its outcome.
int runOne(const std::string& path) {
  // English whatever the locale says (an unmatched LANG such as C.UTF-8 would choose Japanese).
  l10n::ForceLanguage("en");
  libquillmark6::SetLocale("en");
  auto engine = quillmark6::NewQuillmark(quillmark6::Config{});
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

Measured measure(const fs::path& image, const fs::path& scratch) {
  Measured measured;
  const fs::path copy = scratch / ("run" + image.extension().string());
  fs::copy_file(image, copy, fs::copy_options::overwrite_existing);
  const fs::path outcome = scratch / "outcome";

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outcome.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::string self = "/proc/self/exe", flag = "--run", target = copy.string();
  char* argv[] = {self.data(), flag.data(), target.data(), nullptr};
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

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "--run") return runOne(args[1]);

  std::optional<fs::path> imagesFolder;
  std::string only;
  std::vector<fs::path> files;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--images" && i + 1 < args.size()) {
      imagesFolder = args[++i];
    } else if (args[i] == "--only" && i + 1 < args.size()) {
      only = args[++i];
    } else if (!args[i].empty() && args[i][0] == '-') {
      std::fprintf(stderr, "usage: memory_bench [--images DIR] [--only NAME,...] [FILE...]\n");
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
  std::printf("image\tmegapixels\tbytes\testimate_mb\tpeak_mb\tcpu_s\twall_s\tload\toutcome\n");
  int exitCode = 0;
  for (const auto& file : files) {
    const auto header = quillmark6::ReadImageHeader(file.string());
    std::optional<quillmark6::MemoryNeeds> needs;
    if (header) needs = quillmark6::EstimateMemory(*header, libquillmark6::Quality::Medium);
    const bool refused = needs && needs->verificationBytes > quillmark6::kVerificationAllowance;
    const Measured measured = measure(file, scratch);
    const double estimateMb = needs ? static_cast<double>(needs->peakBytes) / kMB : 0.0;
    // A refused image never decodes its pixels, so its peak says nothing about the estimate.
    const bool over = needs && !refused && measured.peakMb > estimateMb;
    if (over || !measured.ok) exitCode = 1;
    std::printf("%s\t%.1f\t%lld\t%.0f\t%.0f\t%.2f\t%.2f\t%s\t%s%s\n", file.filename().c_str(),
                header ? static_cast<double>(header->pixels()) / 1e6 : 0.0, static_cast<long long>(fs::file_size(file)),
                estimateMb, measured.peakMb, measured.cpuSeconds, measured.wallSeconds, loadAverage().c_str(),
                measured.outcome.c_str(), over ? "\tOVER" : (refused ? "\t(refused up front)" : ""));
    std::fflush(stdout);
  }
  std::error_code ignored;
  fs::remove_all(scratch, ignored);
  return exitCode;
}
