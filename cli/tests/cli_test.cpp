// The CLI run as a user runs it, on generated images in a scratch folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>

#include "function/setting.h"
#include "cli/optimize.h"
#include "cli/s3.h"
#include "cli/language_option.h"
#include "support/test_images.h"
#include "verification/verification.h"

namespace quillmark6::cli {
namespace {

namespace fs = std::filesystem;
using native::test::Pattern;

// Mixes seven parts gradient with one part noise: 200 and 40 give (1400 + 40) / 8 = 180. The
// largest result is (255 * 7 + 255) / 8 = 255, so the cast loses nothing. Both images must have
// the same size and channels, because one index runs through both buffers.
std::vector<std::uint8_t> photo(std::uint32_t seed) {
  auto pixels = native::test::make_pixels(160, 120, 3, Pattern::gradient);
  const auto grain = native::test::make_pixels(160, 120, 3, Pattern::noise, seed);
  for (std::size_t i = 0; i < pixels.data.size(); ++i) {
    pixels.data[i] = static_cast<std::uint8_t>((pixels.data[i] * 7 + grain.data[i]) / 8);
  }
  return native::test::encode_jpeg(pixels, {.quality = 95});
}

struct Ran {
  // The exit status, or -1 when the program could not be started through the pipe or did not exit
  // normally, for instance after a signal.
  int status;
  std::string out;  // standard output and error together
};

// The command passes through the shell, which splits the arguments at blanks and interprets
// special characters, so paths given here must contain neither. LANGUAGE is set on every run, if
// only to an empty string, so the language of the developer's own session cannot change the texts
// expected below.
Ran runCli(const std::string& arguments, const std::string& language = "") {
  const std::string command = "LANGUAGE=" + language + " " + std::string(QM6_CLI) + " " + arguments + " 2>&1";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  Ran ran{-1, ""};
  if (pipe == nullptr) return ran;
  // A line longer than 4095 characters arrives in several pieces, which the loop joins again.
  std::array<char, 4096> buffer{};
  while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) ran.out += buffer.data();
  const int status = ::pclose(pipe);
  // pclose returns a wait status, not the exit code: an exit with 2 has to be unpacked before it
  // can be compared with 2.
  ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ran;
}

// GoogleTest builds a new fixture for each test, so the images are generated afresh and each test
// may overwrite its files. The byte vectors keep the original contents for comparison with what is
// on disk after a run.
class CliTest : public ::testing::Test {
 protected:
  // The process id separates test processes running at the same time. Tests within one process
  // reuse the same folder, which is why TearDown has to remove it.
  fs::path dir_ = fs::path(::testing::TempDir()) / ("cli-" + std::to_string(::getpid()));
  // Must stay below dir_, because members are initialised in the order of their declaration.
  fs::path in_ = dir_ / "in";
  std::vector<std::uint8_t> jpeg_ = photo(3);
  std::vector<std::uint8_t> png_ = native::test::encode_png(native::test::make_pixels(96, 64, 3));
  std::vector<std::uint8_t> text_ = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
  std::vector<std::uint8_t> broken_;

  // Lays out one JPEG at the top, one PNG a level down to exercise recursion, and a text file to
  // be skipped. The JPEG gets mode 0640, which differs from the 0644 a new file has under the
  // common umask 022, so a replacement with default permissions would be noticed.
  void SetUp() override {
    fs::create_directories(in_ / "sub");
    native::test::write_file(in_ / "a.jpg", jpeg_);
    native::test::write_file(in_ / "sub" / "b.png", png_);
    native::test::write_file(in_ / "notes.txt", text_);
    ::chmod((in_ / "a.jpg").c_str(), 0640);
  }
  // Half of a valid PNG still starts with the PNG signature, so it is taken for an image and fails
  // later, instead of being skipped as an unsupported format like the text file. Call it after
  // SetUp, which creates the folder; broken_ keeps the bytes for the comparison.
  void addBroken() {
    broken_ = png_;
    broken_.resize(broken_.size() / 2);
    native::test::write_file(in_ / "sub" / "broken.png", broken_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::vector<std::uint8_t> read(const fs::path& p) { return native::test::read_file(p); }
  // Counts leftover temporary files below dir_, thus in the input and in an output folder alike.
  // Each comparison adds 0 or 1.
  std::size_t scratchFiles() {
    std::size_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir_)) n += e.path().string().ends_with(".qm6tmp");
    return n;
  }
};

TEST_F(CliTest, OptimisesInPlaceKeepingPermissionsAndSkipsOtherFiles) {
  const Ran ran = runCli("optimize --jobs 2 " + in_.string());
  EXPECT_EQ(ran.status, 0) << ran.out;
  EXPECT_LT(fs::file_size(in_ / "a.jpg"), jpeg_.size());
  // The PNG may keep its size, while the JPEG above has to become smaller.
  EXPECT_LE(fs::file_size(in_ / "sub" / "b.png"), png_.size());
  EXPECT_EQ(read(in_ / "notes.txt"), text_);
  // The mask leaves the nine permission bits and the set-id and sticky bits, so an added special
  // bit would fail the test as well. The expected value is 0640.
  EXPECT_EQ(fs::status(in_ / "a.jpg").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_NE(ran.out.find("unsupported image format"), std::string::npos) << ran.out;
  EXPECT_NE(ran.out.find("Files optimized"), std::string::npos);
  EXPECT_EQ(scratchFiles(), 0U);

  // The file written by the first run is now the input. It has to be recognised as done and
  // counted as such, not compressed a second time.
  const Ran again = runCli("optimize " + (in_ / "a.jpg").string());
  EXPECT_EQ(again.status, 0);
  EXPECT_NE(again.out.find("Already optimized  1"), std::string::npos) << again.out;
}

TEST_F(CliTest, LosslessShrinksBothFormatsAndKeepsEveryPixel) {
  // Sets the level for each format separately, once in capitals, to show that the case of the
  // value does not matter.
  const Ran ran = runCli("optimize --jpeg-quality lossless --png-quality LOSSLESS " + in_.string());
  EXPECT_EQ(ran.status, 0) << ran.out;
  const std::pair<fs::path, const std::vector<std::uint8_t>*> files[] = {{in_ / "a.jpg", &jpeg_},
                                                                         {in_ / "sub" / "b.png", &png_}};
  for (const auto& [path, original] : files) {
    SCOPED_TRACE(path.string());
    const auto now = read(path);
    EXPECT_LT(now.size(), original->size());
    // The files differ in their bytes by design, so the comparison is between the decoded pixels.
    const auto before = native::decode_to_rgba(*original);
    const auto after = native::decode_to_rgba(now);
    ASSERT_TRUE(before && after);
    EXPECT_TRUE(before->pixels == after->pixels);
  }
  // The second run finds the markers and leaves both files alone.
  const auto jpeg = read(in_ / "a.jpg");
  // This time one option covers both formats. The level is the same as before, and the JPEG must
  // stay identical to the byte.
  EXPECT_EQ(runCli("optimize --quality lossless " + in_.string()).status, 0);
  EXPECT_EQ(read(in_ / "a.jpg"), jpeg);
}

TEST_F(CliTest, OutputFolderKeepsRelativePathsAndNeverTouchesTheInput) {
  // A sibling of the input folder that does not exist yet: the tool has to create it. Being below
  // dir_, it is covered by scratchFiles and removed by TearDown.
  const fs::path out = dir_ / "out";
  const Ran ran = runCli("optimize --output " + out.string() + " " + in_.string());
  EXPECT_EQ(ran.status, 0) << ran.out;
  EXPECT_EQ(read(in_ / "a.jpg"), jpeg_);
  EXPECT_EQ(read(in_ / "sub" / "b.png"), png_);
  EXPECT_LT(fs::file_size(out / "a.jpg"), jpeg_.size());
  EXPECT_TRUE(fs::exists(out / "sub" / "b.png"));
  // A skipped file is not copied either, so the output folder is no full mirror of the input.
  EXPECT_FALSE(fs::exists(out / "notes.txt"));
  EXPECT_EQ(scratchFiles(), 0U);
}

TEST_F(CliTest, DryRunWritesNothing) {
  const Ran ran = runCli("optimize --dry-run " + in_.string());
  EXPECT_EQ(ran.status, 0) << ran.out;
  EXPECT_EQ(read(in_ / "a.jpg"), jpeg_);
  EXPECT_EQ(read(in_ / "sub" / "b.png"), png_);
  EXPECT_NE(ran.out.find("Dry run"), std::string::npos);
  EXPECT_EQ(scratchFiles(), 0U);
}

TEST_F(CliTest, AFailingFileIsLeftAsItWasAndSetsTheExitStatus) {
  addBroken();
  const Ran ran = runCli("optimize " + in_.string());
  // One bad file is enough for status 1, yet the run goes on: the last check finds a.jpg optimised
  // all the same.
  EXPECT_EQ(ran.status, 1) << ran.out;
  EXPECT_EQ(read(in_ / "sub" / "broken.png"), broken_);
  EXPECT_NE(ran.out.find("Error optimizing " + (in_ / "sub" / "broken.png").string()), std::string::npos) << ran.out;
  EXPECT_LT(fs::file_size(in_ / "a.jpg"), jpeg_.size());
}

TEST_F(CliTest, SizeLimitsSkipWithTheReason) {
  // A size without a unit is in bytes. A file skipped for its size is no failure, hence status 0.
  const Ran ran = runCli("optimize --max-size 100 " + (in_ / "a.jpg").string());
  EXPECT_EQ(ran.status, 0) << ran.out;
  EXPECT_EQ(read(in_ / "a.jpg"), jpeg_);
  EXPECT_NE(ran.out.find("is larger than maximum 100 B"), std::string::npos) << ran.out;
}

// Many pixels in a small file: the estimate of the run's peak (about 37.5 MB for 3 megapixels) is
// far above what the file's size suggests.
TEST_F(CliTest, MemoryLimitSkipsAnImageWhosePeakWouldNotFitWithBothFigures) {
  // 2000 x 1500 is 3 million pixels, so the 37.5 MB expected below come to 12.5 bytes per pixel.
  // That is above the 24M limit and well below 1G.
  const auto large = native::test::encode_jpeg(native::test::make_pixels(2000, 1500, 3), {.quality = 95});
  const fs::path image = in_ / "large.jpg";
  native::test::write_file(image, large);

  const Ran limited = runCli("optimize --memory-limit 24M " + image.string());
  EXPECT_EQ(limited.status, 0) << limited.out;
  EXPECT_EQ(read(image), large);
  EXPECT_NE(limited.out.find("needs about 37.5 MB, the memory limit leaves "), std::string::npos) << limited.out;
  // The same limit in the form with an equals sign. The figure must be the same in both languages,
  // only the wording around it changes.
  const Ran japanese = runCli("--language ja optimize --memory-limit=24M " + image.string());
  EXPECT_NE(japanese.out.find("約 37.5 MB 必要ですが、メモリ上限の残りは "), std::string::npos) << japanese.out;
  // Still the original after two limited runs, which the next run relies on as its input.
  EXPECT_EQ(read(image), large);

  // Enough room, and no limit at all (the default): optimised.
  const Ran roomy = runCli("optimize --memory-limit 1G " + image.string());
  EXPECT_EQ(roomy.status, 0) << roomy.out;
  const auto once = read(image);
  EXPECT_LT(once.size(), large.size()) << roomy.out;
  // Puts the original back, since the optimised file would be passed over as already done. The
  // unlimited run then starts from the same bytes and has to give the same result: a limit decides
  // whether an image is processed, not how.
  native::test::write_file(image, large);
  const Ran unlimited = runCli("optimize " + image.string());
  EXPECT_EQ(unlimited.status, 0) << unlimited.out;
  EXPECT_EQ(read(image), once) << unlimited.out;
}

TEST_F(CliTest, JapaneseTextsAndUsageErrors) {
  const Ran ja = runCli("--language ja optimize --max-size 100 " + (in_ / "a.jpg").string());
  EXPECT_EQ(ja.status, 0);
  EXPECT_NE(ja.out.find("集計"), std::string::npos) << ja.out;
  EXPECT_NE(ja.out.find("最大値"), std::string::npos) << ja.out;

  struct Case {
    std::string args;
    std::string text;
  };
  // The fixture creates neither x nor a bucket b. These faults have to be found while reading the
  // command line, before a path or an address is used, which is what status 2 stands for.
  const Case cases[] = {
      {"", "missing command"},
      {"optimize", "no files or folders given"},
      {"optimize --quality ultra x", "Invalid quality level: ultra"},
      {"optimize --jobs 0 x", "invalid number of jobs"},
      {"optimize --min-size 5Q x", "invalid size for --min-size"},
      {"optimize --memory-limit 0 x", "invalid size for --memory-limit: 0"},
      {"optimize --memory-limit 512Q x", "invalid size for --memory-limit: 512Q"},
      {"optimize --frobnicate x", "unknown option"},
      {"squash x", "unknown command"},
      {"optimize --output o --dry-run x", "cannot be used together"},
      {"optimize --language fr x", "invalid language: fr"},
      {"s3 optimize s3://b --language", "option --language needs a value"},
      {"s3 optimize s3://b --seed 3", "--seed needs --sample"},
      {"s3 optimize s3://b --dry-run --seed 3", "--seed needs --sample"},
      {"s3 optimize s3://b --sample 3", "--sample needs --dry-run"},
      {"s3 optimize photos/", "invalid S3 address"},
      {"s3 squash s3://b", "unknown s3 command"},
      {"s3 check s3://b --jobs 3", "unknown option: --jobs"},
      {"s3 job 1 --account-id", "option --account-id needs a value"},
  };
  for (const auto& c : cases) {
    const Ran ran = runCli(c.args);
    EXPECT_EQ(ran.status, 2) << c.args;
    EXPECT_NE(ran.out.find(c.text), std::string::npos) << c.args << ": " << ran.out;
    // Usage errors of the s3 commands point to their own help.
    const bool s3 = c.args.starts_with("s3 ");
    // Checks both directions: s3 commands must mention their help, and the others must not.
    EXPECT_EQ(ran.out.find("quillmark6 s3 --help") != std::string::npos, s3) << c.args << ": " << ran.out;
  }
  // An invalid language is reported in the language the tool goes on in.
  EXPECT_NE(runCli("optimize --language fr x", "ja").out.find("言語が無効です: fr"), std::string::npos);
  // Here fr is refused as an option while LANGUAGE says en, so the message comes in English; with
  // ja in the variable it came in Japanese.
  EXPECT_NE(runCli("optimize --language fr x", "en").out.find("Error: invalid language: fr"), std::string::npos);
  EXPECT_EQ(runCli("--version").status, 0);
  const std::string help = runCli("--help").out;
  EXPECT_NE(help.find("Usage: quillmark6 optimize"), std::string::npos);
  EXPECT_NE(help.find("quillmark6 s3 optimize s3://BUCKET"), std::string::npos) << help;
  EXPECT_NE(help.find("lose their metadata"), std::string::npos) << help;
}

TEST(SizeOptions, MeanWhatTheFunctionsSizeSettingsMean) {
  // The same text gives the same bytes here as in MIN_SIZE and MAX_SIZE.
  for (const std::string text : {"500", "5k", "5.12 KB", "2MiB", "1g"}) {
    // The arguments start with the command; the program name is not among them.
    const auto options = parseOptions({"optimize", "--min-size", text, "--max-size", text, "dir"});
    ASSERT_TRUE(options.has_value()) << text;
    EXPECT_EQ(options->minSize, pipeline::parseSize(text)) << text;
    EXPECT_EQ(options->maxSize, pipeline::parseSize(text)) << text;
  }
  // Pins an absolute value, which the comparison with parseSize cannot do: k means 1000, not 1024,
  // so 5k is 5000.
  const auto fiveK = parseOptions({"optimize", "--min-size", "5k", "dir"});
  ASSERT_TRUE(fiveK.has_value());
  EXPECT_EQ(fiveK->minSize, 5000);
  // A negative number, an unknown unit, an empty text, and a number of about 10^23 bytes, far
  // beyond the 9.2 * 10^18 a signed 64-bit integer can hold.
  for (const std::string text : {"-1", "10X", "", "99999999999999G"}) {
    EXPECT_FALSE(parseOptions({"optimize", "--min-size", text, "dir"}).has_value()) << text;
  }
  // The memory limit in the same syntax; none unless given.
  const auto limited = parseOptions({"optimize", "--memory-limit", "512M", "dir"});
  ASSERT_TRUE(limited.has_value());
  EXPECT_EQ(limited->memoryLimit, 512000000U);
  // fiveK was parsed without --memory-limit, so it shows the default: an empty optional and not
  // zero.
  EXPECT_EQ(fiveK->memoryLimit, std::nullopt);
}

TEST(CommandLines, ReadTheWaysAUserWritesThemAndWordTheFaultsAsTheToolDoes) {
  struct Case {
    std::vector<std::string> args;
    std::string error;  // empty: accepted
  };
  // Faults are reported in the order they are written: with both --jobs 0 and --quality ultra, the
  // first one wins. An option takes the next word whatever it looks like, so --output swallows
  // --dry-run and the paths are what is missing. An empty --output counts as having no value,
  // while an empty --jobs= is an invalid number, which leaves two blanks in the message.
  const Case local[] = {
      {{"--jobs=3", "optimize", "x"}, ""},
      {{"-n", "optimize", "--", "-x"}, ""},
      {{"optimize", "x", "--jobs"}, "option --jobs needs a value"},
      {{"optimize", "--output", "--dry-run"}, "no files or folders given"},
      {{"optimize", "--dry-run=no", "x"}, "unknown option: --dry-run=no"},
      {{"optimize", "--frobnicate=2", "x"}, "unknown option: --frobnicate=2"},
      {{"optimize", "--jobs", "0", "--quality", "ultra", "x"}, "invalid number of jobs: 0 (1 to 256)"},
      {{"optimize", "--quality", "ultra", "--jobs", "0", "x"}, "Invalid quality level: ultra"},
      {{"optimize", "--output", "", "x"}, "option --output needs a value"},
      {{"optimize", "--output=", "x"}, "option --output needs a value"},
      {{"optimize", "--jobs=", "x"}, "invalid number of jobs:  (1 to 256)"},
      {{"optimize", "--dry-run=", "x"}, "unknown option: --dry-run="},
  };
  for (const auto& c : local) {
    const auto parsed = parseOptions(c.args);
    EXPECT_EQ(parsed ? "" : parsed.error().message, c.error) << ::testing::PrintToString(c.args);
  }
  // The table only shows that this line is accepted; here the result is checked. After the double
  // dash, -x is a path and no longer an option.
  const auto dash = parseOptions({"-n", "optimize", "--", "-x"});
  ASSERT_TRUE(dash.has_value());
  EXPECT_TRUE(dash->dryRun);
  EXPECT_EQ(dash->paths, std::vector<std::string>{"-x"});
  // When an option is repeated the last one counts, and its value is stored in lower case.
  const auto last = parseOptions({"optimize", "--quality", "low", "--quality=HIGH", "x"});
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->quality, "high");

  // The s3 commands, each with its own options: one it does not take is refused, not ignored.
  const Case s3[] = {
      {{"check", "s3://b"}, ""},
      {{"check", "s3://b", "--jobs", "3"}, "unknown option: --jobs"},
      {{"--dry-run", "check", "s3://b"}, "unknown option: --dry-run"},
      {{"check", "s3://b", "attach"}, "unexpected argument: attach"},
      {{"attach", "s3://b", "--function-arn", "f", "-n"}, ""},
      {{"attach", "s3://b"}, "attach needs --function-arn ARN"},
      {{"detach", "s3://b", "--function-arn", "f", "--sample", "2"}, "unknown option: --sample"},
      {{"optimize", "s3://b", "s3://c"}, "unexpected argument: s3://c"},
      {{"optimize", "s3://b", "--seed"}, "option --seed needs a value"},
      {{"optimize", "s3://b", "--sample", "-1"}, "invalid sample size: -1 (a whole number of objects, at least 1)"},
      {{"optimize", "s3://b", "--jobs", "257"}, "invalid number of jobs: 257 (1 to 256)"},
      {{"optimize", "s3://b", "--price-per-gb-second", "1e-5"}, "invalid price per GB-second: 1e-5"},
      {{"optimize", "s3://b", "--role-arn", "r"}, "--role-arn needs --batch-operations"},
      {{"optimize", "s3://b", "--batch-operations", "--function-arn=f", "--role-arn", "r"}, ""},
      {{"optimize", "s3://b", "--batch-operations", "--function-arn=f", "--stack", "s", "--jobs", "2"},
       "--jobs does not go with --batch-operations"},
      {{"optimize", "s3://b", "--batch-operations", "--role-arn"}, "option --role-arn needs a value"},
      {{"optimize", "s3://b", "--batch-operations", "--projected-cost", "x"}, "invalid projected cost: x"},
      {{"optimize", "s3://b", "--batch-operations=yes"}, "unknown option: --batch-operations=yes"},
      {{"job", "arn:aws:s3:eu-west-1:111122223333:job/1"}, ""},
      {{"job", "1", "2"}, "unexpected argument: 2"},
      {{"job", "1", "--dry-run"}, "unknown option: --dry-run"},
      {{"job"}, "missing job"},
  };
  for (const auto& c : s3) {
    const auto parsed = parseS3Options(c.args);
    const std::string error = parsed ? "" : parsed.error().message;
    // The expected text only has to be the beginning of the message. An empty one would match any
    // message, so the next check is what makes an unexpected error fail the test.
    EXPECT_EQ(error.substr(0, c.error.size()), c.error) << ::testing::PrintToString(c.args);
    EXPECT_EQ(error.empty(), c.error.empty()) << ::testing::PrintToString(c.args);
  }
}

TEST(S3Help, EachCommandPrintsItsOwn) {
  struct Case {
    std::string args;
    std::vector<std::string> has;
    std::vector<std::string> hasNot;
  };
  // The option --jobs N serves as the mark of the optimize help: it must be absent from the other
  // commands' pages and present in the general one, which covers them all.
  const Case cases[] = {
      {"s3 attach --help", {"quillmark6 s3 attach s3://BUCKET", "detach removes them"}, {"--jobs N", "s3 check"}},
      {"s3 check --help", {"quillmark6 s3 check s3://BUCKET"}, {"--jobs N", "--function-arn"}},
      {"s3 job --help", {"quillmark6 s3 job JOB_ARN"}, {"--jobs N", "s3 check"}},
      {"s3 optimize --help", {"--jobs N", "--batch-operations --function-arn"}, {"s3 check", "s3 job"}},
      {"s3 --help", {"--jobs N", "s3 check", "s3 attach", "s3 job"}, {}},
  };
  for (const auto& c : cases) {
    const Ran ran = runCli(c.args);
    EXPECT_EQ(ran.status, 0) << c.args;
    for (const auto& text : c.has) EXPECT_NE(ran.out.find(text), std::string::npos) << c.args << ": " << text;
    for (const auto& text : c.hasNot) EXPECT_EQ(ran.out.find(text), std::string::npos) << c.args << ": " << text;
  }
  // The language option stands before the command here and must still reach the help of a
  // subcommand.
  EXPECT_NE(runCli("--language ja s3 attach --help").out.find("使い方: quillmark6 s3 attach"), std::string::npos);
}

TEST(TakeLanguageOption, AnywhereBeforeTheEndOfOptionsForEveryCommand) {
  struct Case {
    std::vector<std::string> args;
    std::string value;
    std::vector<std::string> rest;
    bool error;
  };
  // An accepted or refused option disappears from rest together with its value, so the command's
  // own parser does not meet it. Behind the double dash nothing is taken. In the last row the
  // equals sign already ends the value, which is empty and therefore an error, and ja stays behind
  // as an ordinary argument.
  const Case cases[] = {
      {{"--language", "ja", "optimize", "x"}, "ja", {"optimize", "x"}, false},
      {{"optimize", "--language=en", "x"}, "en", {"optimize", "x"}, false},
      {{"s3", "optimize", "--language", "ja", "s3://b"}, "ja", {"s3", "optimize", "s3://b"}, false},
      {{"optimize", "--", "--language", "ja"}, "", {"optimize", "--", "--language", "ja"}, false},
      {{"optimize", "--language", "fr", "x"}, "", {"optimize", "x"}, true},
      {{"optimize", "x", "--language"}, "", {"optimize", "x"}, true},
      {{"--language=", "ja", "optimize", "x"}, "", {"ja", "optimize", "x"}, true},
  };
  for (const auto& c : cases) {
    const LanguageOption taken = takeLanguageOption(c.args);
    EXPECT_EQ(taken.value, c.value) << c.args.size();
    EXPECT_EQ(taken.rest, c.rest) << c.args.size();
    EXPECT_EQ(taken.error.has_value(), c.error) << c.args.size();
  }
}

// A locale name is cut down to its language, ja_JP.UTF-8 to ja. A language without texts falls
// back to English, and so does a null pointer, which is what getenv gives for an unset variable.
TEST(ChooseLanguage, OptionFirstThenTheLanguageVariable) {
  EXPECT_EQ(chooseLanguage("en", "ja_JP.UTF-8"), "en");
  EXPECT_EQ(chooseLanguage("", "ja_JP.UTF-8"), "ja");
  EXPECT_EQ(chooseLanguage("", "fr"), "en");
  EXPECT_EQ(chooseLanguage("", nullptr), "en");
}

}  // namespace
}  // namespace quillmark6::cli
