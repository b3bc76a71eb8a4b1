// The facade's outcomes through the real native library, and its backup and judgement rules
// through a scripted optimiser where the library cannot be made to answer a given code.
#include "quillmark6/quillmark.h"

#include <gtest/gtest.h>
#include <quillmark6.h>
#include <unistd.h>

#include <filesystem>

#include "recorders.h"
#include "support/test_images.h"

namespace quillmark6 {
namespace {

namespace fs = std::filesystem;
using native::test::Pattern;

std::vector<std::uint8_t> photoJpeg(std::uint32_t w = 160, std::uint32_t h = 120) {
  auto pixels = native::test::make_pixels(w, h, 3, Pattern::gradient);
  const auto grain = native::test::make_pixels(w, h, 3, Pattern::noise, 5);
  for (std::size_t i = 0; i < pixels.data.size(); ++i) {
    pixels.data[i] = static_cast<std::uint8_t>((pixels.data[i] * 7 + grain.data[i]) / 8);
  }
  return native::test::encode_jpeg(pixels, {.quality = 95});
}

struct Heard {
  std::string event;
  std::string format;
  std::optional<OptimizationStatus> status;  // completed only
};

class RecordingObserver final : public QuillmarkObserver {
 public:
  void OnOptimizationCompleted(const std::string&, const std::string& format, const OptimizationStatus& status,
                               std::int64_t, std::int64_t, std::chrono::nanoseconds) override {
    heard.push_back({"completed", format, status});
  }
  void OnOptimizationFailed(const std::string&, const std::string& format, const Error&,
                            std::chrono::nanoseconds) override {
    heard.push_back({"failed", format, std::nullopt});
  }
  void OnOptimizationStarted(const std::string&, const std::string& format, std::int64_t) override {
    heard.push_back({"started", format, std::nullopt});
  }
  std::vector<Heard> heard;
};

// Answers with a fixed total status and records the inputs it was given.
class ScriptedOptimizer final : public ImageOptimizer {
 public:
  std::int32_t code = 0;
  std::string message;
  std::vector<libquillmark6::Quality> qualities;

  std::expected<libquillmark6::OptimizeJpegFileOutput, Error> OptimizeJPEG(
      const libquillmark6::OptimizeJpegFileInput& input) override {
    qualities.push_back(input.Quality);
    libquillmark6::OptimizeJpegFileOutput out;
    fill(out.Total, input.InputPath);
    return out;
  }
  std::expected<libquillmark6::OptimizePngFileOutput, Error> OptimizePNG(
      const libquillmark6::OptimizePngFileInput& input) override {
    qualities.push_back(input.Quality);
    libquillmark6::OptimizePngFileOutput out;
    fill(out.Total, input.InputPath);
    return out;
  }

 private:
  void fill(libquillmark6::StepOutput& total, const std::string& path) const {
    total.StatusCode = code;
    total.ErrorMessage = message;
    total.BeforeSize = static_cast<std::int64_t>(fs::file_size(path));
    total.AfterSize = code == 0 ? total.BeforeSize / 2 : total.BeforeSize;
    if (code == 0) fs::resize_file(path, static_cast<std::uintmax_t>(total.AfterSize));  // "optimised"
  }
};

class QuillmarkTest : public ::testing::Test {
 protected:
  fs::path dir_ = fs::path(::testing::TempDir()) / ("facade-" + std::to_string(::getpid()));
  std::shared_ptr<RecordingObserver> observer_ = std::make_shared<RecordingObserver>();
  std::shared_ptr<test::RecordingReporter> reporter_ = std::make_shared<test::RecordingReporter>();
  std::vector<std::string> backups_;

  void SetUp() override {
    fs::create_directories(dir_);
    libquillmark6::SetLocale("en");
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::unique_ptr<Quillmark> facade(Config config = {}) {
    auto q = NewQuillmark(std::move(config));
    q->SetObserver(observer_);
    q->SetReporter(reporter_);
    return q;
  }
  std::string write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    native::test::write_file(dir_ / name, bytes);
    return (dir_ / name).string();
  }
  Config withBackup(std::optional<Error> answer = std::nullopt) {
    Config config;
    config.BackupCallback = [this, answer](const std::string& rel, const std::string& path) {
      backups_.push_back(rel + "=" + std::to_string(fs::file_size(path)));
      EXPECT_TRUE(fs::path(path).filename().string().starts_with("backup-before-"));
      return answer;
    };
    return config;
  }
  std::optional<OptimizationStatus> lastStatus() const { return observer_->heard.back().status; }
};

TEST_F(QuillmarkTest, OptimisesAJpegThenCallsItAlreadyOptimised) {
  const auto path = write("photo.jpg", photoJpeg());
  const auto before = static_cast<std::int64_t>(fs::file_size(path));
  auto q = facade();

  const RunResult first = q->Run("photo.jpg", path);
  ASSERT_FALSE(first.error.has_value()) << first.error->Message();
  EXPECT_FALSE(first.output.Error.has_value());
  EXPECT_EQ(first.output.Format, "jpeg");
  EXPECT_TRUE(first.output.JPEG.has_value());
  EXPECT_EQ(first.output.BeforeSize, before);
  EXPECT_EQ(first.output.AfterSize, static_cast<std::int64_t>(fs::file_size(path)));
  EXPECT_LT(first.output.AfterSize, before);
  EXPECT_EQ(lastStatus(), OptimizationStatus::Optimized);
  ASSERT_EQ(reporter_->stats.size(), 1U);
  EXPECT_EQ(reporter_->stats[0].Result, "done");
  EXPECT_EQ(reporter_->stats[0].Format, "jpeg");

  const auto optimised = native::test::read_file(path);
  const RunResult second = q->Run("photo.jpg", path);
  ASSERT_TRUE(second.error.has_value());
  ASSERT_NE(HasSkipError(*second.error), nullptr);
  EXPECT_EQ(HasSkipError(*second.error)->StatusCode, QUILLMARK6_STATUS_ALREADY_OPTIMIZED);
  EXPECT_EQ(lastStatus(), OptimizationStatus::Already);
  EXPECT_EQ(native::test::read_file(path), optimised);
  EXPECT_TRUE(reporter_->exceptions.empty());
  EXPECT_EQ(reporter_->stats.back().Result, "skip");
}

TEST_F(QuillmarkTest, OptimisesAPngAtTheLevelOfItsOwnSetting) {
  const auto path = write("g.png", native::test::encode_png(native::test::make_pixels(96, 64, 3)));
  Config config;
  config.Quality = "low";
  config.PNGQuality = "HIGH";
  auto q = facade(config);
  const RunResult result = q->Run("g.png", path);
  ASSERT_FALSE(result.error.has_value()) << result.error->Message();
  EXPECT_EQ(result.output.Format, "png");
  ASSERT_TRUE(result.output.PNG.has_value());
  EXPECT_EQ(reporter_->stats.back().Quality, "HIGH");
}

TEST_F(QuillmarkTest, SizeLimitsSkipTheFileUnchanged) {
  const auto bytes = photoJpeg();
  const auto path = write("big.jpg", bytes);
  Config config;
  config.MaxSize = static_cast<std::int64_t>(bytes.size()) - 1;
  const RunResult result = facade(config)->Run("big.jpg", path);
  ASSERT_TRUE(result.error.has_value());
  ASSERT_NE(HasSkipError(*result.error), nullptr);
  EXPECT_EQ(HasSkipError(*result.error)->StatusCode, QUILLMARK6_STATUS_FILE_SIZE_TOO_LARGE);
  EXPECT_EQ(lastStatus(), OptimizationStatus::Skipped);
  EXPECT_EQ(native::test::read_file(path), bytes);
}

// Only a header: a file that claims its pixels without holding them.
std::vector<std::uint8_t> jpegHeaderOnly(std::uint16_t width, std::uint16_t height, bool progressive) {
  return {0xFF,
          0xD8,
          0xFF,
          static_cast<std::uint8_t>(progressive ? 0xC2 : 0xC0),
          0x00,
          0x11,
          8,
          static_cast<std::uint8_t>(height >> 8),
          static_cast<std::uint8_t>(height),
          static_cast<std::uint8_t>(width >> 8),
          static_cast<std::uint8_t>(width),
          3,
          1,
          0x22,
          0,
          2,
          0x11,
          1,
          3,
          0x11,
          1,
          0xFF,
          0xD9};
}

// As the decoder reads it: one stray byte after APP0, which it passes over with a warning.
std::vector<std::uint8_t> jpegHeaderAfterStrayByte(std::uint16_t width, std::uint16_t height) {
  std::vector<std::uint8_t> bytes = jpegHeaderOnly(width, height, false);
  const std::vector<std::uint8_t> app0 = {0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0, 0x00};
  bytes.insert(bytes.begin() + 2, app0.begin(), app0.end());
  return bytes;
}

std::vector<std::uint8_t> pngHeaderOnly(std::uint32_t width, std::uint32_t height, std::uint8_t depth = 8,
                                        std::uint8_t colourType = 6) {
  std::vector<std::uint8_t> bytes{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  for (const std::uint32_t v : {width, height}) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(v >> shift));
  }
  bytes.insert(bytes.end(), {depth, colourType, 0, 0, 0, 0, 0, 0, 0});  // then a CRC the check never reaches
  return bytes;
}

// Told from the header before the library is called: what verification could not decode at all,
// and what would not fit in the memory there is. The library is not called for either.
TEST_F(QuillmarkTest, ImagesTooLargeInPixelsAreSkippedFromTheirHeaderAlone) {
  constexpr std::uint64_t kMB = 1024 * 1024;
  struct Case {
    std::string name;
    std::vector<std::uint8_t> bytes;
    std::optional<std::uint64_t> available;
    std::string message;  // empty: the library is called
    MemorySource source = MemorySource::FunctionMemory;
    std::string quality = "medium";
  };
  const std::vector<Case> cases = {
      // 80 MP: RGBA plus the progressive result's coefficients pass 512 MiB.
      {"jpeg-80mp.jpg", jpegHeaderOnly(10000, 8000, false), std::nullopt,
       "needs about 534.1 MB to verify, more than the 512.0 MB decoding allowance"},
      {"jpeg-64mp.jpg", jpegHeaderOnly(8000, 8000, false), std::nullopt, ""},
      {"jpeg-64mp-small.jpg", jpegHeaderOnly(8000, 8000, true), 300 * kMB,
       "needs about 656.9 MB, the function has 300.0 MB"},
      {"png-144mp.png", pngHeaderOnly(12000, 12000), std::nullopt,
       "needs about 549.6 MB to verify, more than the 512.0 MB decoding allowance"},
      {"png-12mp.png", pngHeaderOnly(4000, 3000), 50 * kMB, "needs about 107.6 MB, the function has 50.0 MB"},
      {"png-12mp-fits.png", pngHeaderOnly(4000, 3000), 200 * kMB, ""},
      {"png-12mp-limit.png", pngHeaderOnly(4000, 3000), 50 * kMB,
       "needs about 107.6 MB, the memory limit leaves 50.0 MB", MemorySource::GivenLimit},
      // A stray byte between segments hides nothing: the header is read as the decoder reads it.
      {"jpeg-121mp-stray-byte.jpg", jpegHeaderAfterStrayByte(11000, 11000), std::nullopt,
       "needs about 807.8 MB to verify, more than the 512.0 MB decoding allowance"},
      // Lossless: 16-bit RGBA decodes, the packed candidates, filtered rows and compression buffer.
      {"png16-64mp-lossless.png", pngHeaderOnly(8000, 8000, 16, 2), 1024 * kMB,
       "needs about 2.0 GB, the memory limit leaves 1.0 GB", MemorySource::GivenLimit, "lossless"},
      {"png16-64mp-medium.png", pngHeaderOnly(8000, 8000, 16, 2), 1024 * kMB, "", MemorySource::GivenLimit},
      // Verification's two 16-bit decodes at the lossless level, where the medium level's 8-bit one fits.
      {"png-80mp-lossless.png", pngHeaderOnly(10000, 8000), std::nullopt,
       "needs about 610.4 MB to verify, more than the 512.0 MB decoding allowance", MemorySource::FunctionMemory,
       "lossless"},
      {"png-80mp-medium.png", pngHeaderOnly(10000, 8000), std::nullopt, ""},
      // Lossless JPEG: two RGBA decodes beside the coefficients.
      {"jpeg-64mp-lossless.jpg", jpegHeaderOnly(8000, 8000, false), 600 * kMB,
       "needs about 702.6 MB, the function has 600.0 MB", MemorySource::FunctionMemory, "lossless"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = write(c.name, c.bytes);
    Config config;
    config.Quality = c.quality;
    if (c.available) config.MemoryAvailable = [available = *c.available] { return available; };
    config.MemoryAvailableFrom = c.source;
    auto engine = facade(config);
    auto scripted = std::make_shared<ScriptedOptimizer>();
    scripted->code = QUILLMARK6_STATUS_NOT_SUITABLE;
    engine->SetOptimizer(scripted);
    const RunResult result = engine->Run(c.name, path);
    ASSERT_TRUE(result.error.has_value());
    ASSERT_NE(HasSkipError(*result.error), nullptr) << result.error->Message();
    if (c.message.empty()) {
      EXPECT_EQ(scripted->qualities.size(), 1U);
    } else {
      EXPECT_EQ(result.error->Message(), c.message);
      EXPECT_TRUE(scripted->qualities.empty());
      EXPECT_EQ(lastStatus(), OptimizationStatus::Skipped);
    }
    EXPECT_EQ(native::test::read_file(path), c.bytes);
  }
}

TEST_F(QuillmarkTest, BrokenImageDataIsADataErrorAndTheFileStaysAsItWas) {
  std::vector<std::uint8_t> bytes = native::test::encode_png(native::test::make_pixels(64, 64, 3));
  bytes.resize(bytes.size() / 2);  // cut inside the image data
  const auto path = write("cut.png", bytes);
  const RunResult result = facade()->Run("cut.png", path);
  ASSERT_TRUE(result.error.has_value());
  EXPECT_EQ(HasSkipError(*result.error), nullptr);
  ASSERT_NE(HasDataError(*result.error), nullptr) << result.error->Message();
  EXPECT_EQ(observer_->heard.back().event, "failed");
  EXPECT_EQ(observer_->heard.back().format, "png");
  ASSERT_EQ(reporter_->exceptions.size(), 1U);
  EXPECT_EQ(reporter_->exceptions[0].ErrorType, "data");
  EXPECT_EQ(native::test::read_file(path), bytes);
}

TEST_F(QuillmarkTest, EntryAndDetectionFailuresEndBeforeTheLibrary) {
  struct Case {
    std::string path;
    std::string errorType;
    std::string text;  // prefix of the error's text
  };
  const std::string textFile = write("notes.jpg", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'});
  const Case cases[] = {
      {dir_.string(), "stat", "the path is not a file but a directory"},
      {(dir_ / "missing.jpg").string(), "stat", "stat "},
      {textFile, "detection", "unsupported image format"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    reporter_->exceptions.clear();
    const RunResult result = facade()->Run("f", c.path);
    ASSERT_TRUE(result.error.has_value());
    EXPECT_TRUE(result.error->Message().starts_with(c.text)) << result.error->Message();
    EXPECT_TRUE(result.output.Format.empty());
    EXPECT_FALSE(result.output.JPEG.has_value());
    ASSERT_EQ(reporter_->exceptions.size(), 1U);
    EXPECT_EQ(reporter_->exceptions[0].ErrorType, c.errorType);
    EXPECT_EQ(observer_->heard.back().event, "failed");
    EXPECT_EQ(observer_->heard.back().format, "unknown");
  }
}

// Answers every call with the same error instead of an output record.
class RefusingOptimizer final : public ImageOptimizer {
 public:
  explicit RefusingOptimizer(Error answer) : answer_(std::move(answer)) {}
  std::expected<libquillmark6::OptimizeJpegFileOutput, Error> OptimizeJPEG(
      const libquillmark6::OptimizeJpegFileInput&) override {
    return std::unexpected(answer_);
  }
  std::expected<libquillmark6::OptimizePngFileOutput, Error> OptimizePNG(
      const libquillmark6::OptimizePngFileInput&) override {
    return std::unexpected(answer_);
  }

 private:
  Error answer_;
};

TEST_F(QuillmarkTest, AnOptimiserWithoutARecordIsUnexpectedAndAFailedCallIsSystem) {
  struct Case {
    std::string name;
    Error answer;
    std::string errorType;
    std::string text;
  };
  const auto jpeg = photoJpeg(16, 16);
  const auto png = native::test::encode_png(native::test::make_pixels(16, 16, 3));
  const Case cases[] = {
      {"none.jpg", Error::Make<NoOutputError>(), "unexpected", "optimizer returned nil output"},
      {"none.png", Error::Make<NoOutputError>(), "unexpected", "optimizer returned nil output"},
      {"gone.jpg", Error::New("library gone"), "system", "library gone"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reporter_->exceptions.clear();
    const auto bytes = c.name.ends_with(".png") ? png : jpeg;
    const auto path = write(c.name, bytes);
    auto q = facade();
    q->SetOptimizer(std::make_shared<RefusingOptimizer>(c.answer));
    const RunResult result = q->Run(c.name, path);
    ASSERT_TRUE(result.error.has_value());
    EXPECT_EQ(result.error->Message(), c.text);
    EXPECT_FALSE(result.output.Error.has_value());
    ASSERT_EQ(reporter_->exceptions.size(), 1U);
    EXPECT_EQ(reporter_->exceptions[0].ErrorType, c.errorType);
    EXPECT_EQ(observer_->heard.back().event, "failed");
    EXPECT_EQ(native::test::read_file(path), bytes);
  }
}

TEST_F(QuillmarkTest, FailingBackupRestoresTheOriginalBytes) {
  const auto bytes = photoJpeg();
  const auto path = write("photo.jpg", bytes);
  const RunResult result = facade(withBackup(Error::New("bucket unreachable")))->Run("photo.jpg", path);
  ASSERT_TRUE(result.error.has_value());
  EXPECT_EQ(result.error->Message(), "bucket unreachable");
  ASSERT_EQ(backups_.size(), 1U);
  EXPECT_EQ(backups_[0], "photo.jpg=" + std::to_string(bytes.size()));
  EXPECT_EQ(native::test::read_file(path), bytes);
  ASSERT_EQ(reporter_->exceptions.size(), 1U);
  EXPECT_EQ(reporter_->exceptions[0].ErrorType, "backup");
}

TEST_F(QuillmarkTest, SuccessfulBackupReceivesThePreOptimisationBytes) {
  const auto bytes = photoJpeg();
  const auto path = write("photo.jpg", bytes);
  const RunResult result = facade(withBackup())->Run("photo.jpg", path);
  ASSERT_FALSE(result.error.has_value());
  ASSERT_EQ(backups_.size(), 1U);
  EXPECT_EQ(backups_[0], "photo.jpg=" + std::to_string(bytes.size()));
  EXPECT_LT(fs::file_size(path), bytes.size());
}

TEST_F(QuillmarkTest, BackupOrderDependsOnFormatAndCode) {
  struct Case {
    std::string name;
    std::vector<std::uint8_t> bytes;
    std::int32_t code;
    std::string message;
    bool backedUp;
    std::int32_t skipCode;  // 0: no skip
    std::optional<OptimizationStatus> status;
  };
  const auto jpeg = photoJpeg(32, 32);
  const auto png = native::test::encode_png(native::test::make_pixels(32, 32, 3));
  const Case cases[] = {
      {"a.jpg", jpeg, 52, "", false, 52, OptimizationStatus::Enough},
      {"b.png", png, 52, "", true, 52, OptimizationStatus::Enough},
      {"c.png", png, 51, "PNG already indexed", false, 19, OptimizationStatus::Already},
      {"d.png", png, 51, "Unsupported format: palette", true, 0, std::nullopt},
      {"e.jpg", jpeg, 0, "", true, 0, OptimizationStatus::Optimized},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    backups_.clear();
    auto scripted = std::make_shared<ScriptedOptimizer>();
    scripted->code = c.code;
    scripted->message = c.message;
    auto q = facade(withBackup());
    q->SetOptimizer(scripted);
    const RunResult result = q->Run(c.name, write(c.name, c.bytes));
    EXPECT_EQ(backups_.size(), c.backedUp ? 1U : 0U);
    if (c.skipCode != 0) {
      ASSERT_TRUE(result.error.has_value());
      ASSERT_NE(HasSkipError(*result.error), nullptr);
      EXPECT_EQ(HasSkipError(*result.error)->StatusCode, c.skipCode);
    }
    if (c.status) {
      EXPECT_EQ(lastStatus(), c.status);
    }
  }
}

TEST_F(QuillmarkTest, FormatSpecificLevelsOverrideTheCommonOne) {
  auto scripted = std::make_shared<ScriptedOptimizer>();
  Config config;
  config.Quality = "high";
  config.JPEGQuality = "low";
  auto q = facade(config);
  q->SetOptimizer(scripted);
  q->Run("a.jpg", write("a.jpg", photoJpeg(16, 16)));
  q->Run("b.png", write("b.png", native::test::encode_png(native::test::make_pixels(16, 16, 3))));
  ASSERT_EQ(scripted->qualities.size(), 2U);
  EXPECT_EQ(scripted->qualities[0], libquillmark6::Quality::Low);
  EXPECT_EQ(scripted->qualities[1], libquillmark6::Quality::High);
}

TEST_F(QuillmarkTest, SuccessLogsDoneStatisticsThenTheOptimizedLine) {
  auto log = std::make_shared<test::RecordingLogger>();
  auto q = facade();
  q->SetLogger(log);
  const RunResult result = q->Run("photo.jpg", write("photo.jpg", photoJpeg()));
  ASSERT_FALSE(result.error.has_value());
  ASSERT_FALSE(log->lines->empty());
  const auto& last = log->lines->back();
  EXPECT_EQ(last.message, "Optimized");
  EXPECT_EQ(last.level, logger::kInfo);
  ASSERT_EQ(last.fields.size(), 10U);
  EXPECT_EQ(last.fields[8], logger::Value("reduction"));
  const std::string* reduction = last.fields[9].text();
  ASSERT_NE(reduction, nullptr);
  const std::string text = reduction == nullptr ? std::string() : *reduction;
  EXPECT_TRUE(text.starts_with("-") && text.ends_with("%")) << text;
}

}  // namespace
}  // namespace quillmark6
