// The calling thread's deadline through the C interface: a run that cannot end in time stops with
// its own status and leaves the file as it was; one with time to spare is not touched by it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "jpeg/lossless_transcode.h"
#include "pipeline/deadline.h"
#include "png/exact_encode.h"
#include "quillmark6.h"
#include "support/test_images.h"

namespace {

namespace fs = std::filesystem;
namespace nt = native::test;

struct Guarded {
  ~Guarded() { quillmark6_set_deadline(0); }
};

class Deadline : public ::testing::Test {
 protected:
  fs::path dir_ = fs::path(::testing::TempDir()) / ("deadline-" + std::to_string(::getpid()));
  void SetUp() override { fs::create_directories(dir_); }
  void TearDown() override { fs::remove_all(dir_); }

  std::int32_t run(const fs::path& path, quillmark6_quality quality = QUILLMARK6_QUALITY_MEDIUM) {
    const std::string p = path.string();
    if (path.extension() == ".png") {
      optimize_png_file_input in{p.c_str(), quality, nullptr, -1, -1};
      optimize_png_file_output* out = optimize_png_file(&in);
      const std::int32_t code = out->total.status_code;
      free_optimize_png_file_output(out);
      return code;
    }
    optimize_jpeg_file_input in{p.c_str(), quality, nullptr, -1, -1, 0.0F, 0.0};
    optimize_jpeg_file_output* out = optimize_jpeg_file(&in);
    const std::int32_t code = out->total.status_code;
    free_optimize_jpeg_file_output(out);
    return code;
  }
};

TEST_F(Deadline, ARunThatCannotEndInTimeStopsAndWritesNothing) {
  const auto jpeg = nt::encode_jpeg(nt::make_pixels(800, 600, 3, nt::Pattern::gradient), {.quality = 95});
  const auto png = nt::encode_png(nt::make_pixels(400, 300, 4, nt::Pattern::gradient));
  for (const auto& [name, bytes] : {std::pair{"a.jpg", jpeg}, std::pair{"a.png", png}}) {
    SCOPED_TRACE(name);
    const fs::path path = dir_ / name;
    nt::write_file(path, bytes);
    {
      const Guarded guard;
      // Already due by the first checkpoint: no attempt may start.
      quillmark6_set_deadline(quillmark6_monotonic_ms() + 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      EXPECT_EQ(run(path), QUILLMARK6_STATUS_DEADLINE_EXCEEDED);
      EXPECT_EQ(nt::read_file(path), bytes);
    }
    // Removed again, and then a distant one: both give the same result as ever.
    EXPECT_EQ(run(path), QUILLMARK6_STATUS_OK);
    const auto unlimited = nt::read_file(path);
    nt::write_file(path, bytes);
    const Guarded guard;
    quillmark6_set_deadline(quillmark6_monotonic_ms() + 600000);
    EXPECT_EQ(run(path), QUILLMARK6_STATUS_OK);
    EXPECT_EQ(nt::read_file(path), unlimited);
  }
}

// The lossless encodes hold no search between whose attempts the pipeline could stop: they check
// the deadline themselves, before each pass and inside the coefficient copy.
TEST_F(Deadline, TheLosslessEncodesStopThemselves) {
  const auto jpeg = nt::encode_jpeg(nt::make_pixels(320, 240, 3, nt::Pattern::gradient), {.quality = 95});
  const auto png = nt::encode_png(nt::make_pixels(160, 120, 4, nt::Pattern::gradient));
  {
    const Guarded guard;
    native::set_thread_deadline(native::monotonic_ms() + 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    auto exact = native::encode_png_exact(png);
    ASSERT_FALSE(exact.has_value());
    EXPECT_TRUE(native::is_deadline_exceeded(exact.error()));
    auto copied = native::transcode_jpeg_lossless(jpeg);
    ASSERT_FALSE(copied.has_value());
    EXPECT_TRUE(native::is_deadline_exceeded(copied.error()));

    const fs::path path = dir_ / "lossless.png";
    nt::write_file(path, png);
    EXPECT_EQ(run(path, QUILLMARK6_QUALITY_LOSSLESS), QUILLMARK6_STATUS_DEADLINE_EXCEEDED);
    EXPECT_EQ(nt::read_file(path), png);
  }
  EXPECT_TRUE(native::encode_png_exact(png).has_value());
  EXPECT_TRUE(native::transcode_jpeg_lossless(jpeg).has_value());
}

TEST_F(Deadline, EachThreadHasItsOwn) {
  const auto jpeg = nt::encode_jpeg(nt::make_pixels(320, 240, 3, nt::Pattern::gradient), {.quality = 95});
  const fs::path path = dir_ / "t.jpg";
  nt::write_file(path, jpeg);
  const Guarded guard;
  quillmark6_set_deadline(quillmark6_monotonic_ms() + 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::int32_t other = -1;
  std::thread([&] { other = run(path); }).join();
  EXPECT_EQ(other, QUILLMARK6_STATUS_OK);
}

}  // namespace
