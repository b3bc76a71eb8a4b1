#include "quillmark6/errors.h"

#include <gtest/gtest.h>

#include "quillmark6/observer.h"

namespace quillmark6 {
namespace {

enum class Kind { Skip, Data, Parameter, Plain };

Kind kindOf(const Error& e) {
  if (e.As<SkipError>() != nullptr) return Kind::Skip;
  if (e.As<DataError>() != nullptr) return Kind::Data;
  if (e.As<ParameterError>() != nullptr) return Kind::Parameter;
  return Kind::Plain;
}

TEST(CreateErrorFromStatusCode, MapsEachGroupToItsKindAndFallbackText) {
  struct Case {
    std::int32_t code;
    std::string message;
    Kind kind;
    std::string text;
  };
  const Case cases[] = {
      {19, "", Kind::Skip, "File skipped"},
      {17, "File size 1 B is smaller than minimum 2 B", Kind::Skip, "File size 1 B is smaller than minimum 2 B"},
      {52, "", Kind::Skip, "Data error"},  // not suitable is a skip, its fallback text is its group's
      {50, "", Kind::Data, "Data error"},
      {34, "", Kind::Parameter, "Parameter error"},
      {67, "", Kind::Plain, "System error"},
      {80, "", Kind::Plain, "Unknown error"},
      {0x99, "later code", Kind::Plain, "later code"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const Error e = createErrorFromStatusCode(c.code, c.message);
    EXPECT_EQ(kindOf(e), c.kind);
    EXPECT_EQ(e.Message(), c.text);
    if (const auto* skip = e.As<SkipError>()) {
      EXPECT_EQ(skip->StatusCode, c.code);
    }
    if (const auto* data = e.As<DataError>()) {
      EXPECT_EQ(data->StatusCode, c.code);
    }
  }
}

TEST(ErrorChain, KindsAreFoundThroughWrappingAndCausesUnwrap) {
  const Error data = NewDataErrorWithStatusCode(Error::New("bad bytes"), 50);
  const Error outer = Error::Wrap("step: " + data.Message(), Error::Wrap("inner: " + data.Message(), data));
  ASSERT_NE(HasDataError(outer), nullptr);
  EXPECT_EQ(HasDataError(outer)->StatusCode, 50);
  EXPECT_EQ(HasSkipError(outer), nullptr);
  EXPECT_EQ(outer.Message(), "step: bad bytes");
  ASSERT_TRUE(outer.Unwrap().has_value());
  EXPECT_EQ(outer.Unwrap()->Message(), "inner: bad bytes");

  const Error made = NewDataError(Error::New("plain"));
  EXPECT_EQ(made.Message(), "plain");
  EXPECT_EQ(HasDataError(made)->StatusCode, 0);
  EXPECT_EQ(made.Unwrap()->Message(), "plain");
  EXPECT_FALSE(Error::New("x").Unwrap().has_value());
}

TEST(StatusGroups, UseTheHighFourBits) {
  EXPECT_TRUE(IsSkipError(19));
  EXPECT_TRUE(IsParameterError(36));
  EXPECT_TRUE(IsDataError(52));
  EXPECT_TRUE(IsSystemError(79));
  EXPECT_FALSE(IsSkipError(0));
  EXPECT_FALSE(IsSystemError(80));
}

TEST(FormatSize, UsesUnitsOf1024WithOneDecimal) {
  EXPECT_EQ(formatSize(0), "0 B");
  EXPECT_EQ(formatSize(512), "512 B");
  EXPECT_EQ(formatSize(1023), "1023 B");
  EXPECT_EQ(formatSize(1024), "1.0 KB");
  EXPECT_EQ(formatSize(1536), "1.5 KB");
  EXPECT_EQ(formatSize(1048575), "1024.0 KB");
  EXPECT_EQ(formatSize(1048576), "1.0 MB");
  EXPECT_EQ(formatSize(std::int64_t{5} << 40), "5.0 TB");
  EXPECT_EQ(formatSize(INT64_MAX), "8.0 EB");
}

TEST(ObserverStatus, FollowsTheErrorFirstThenTheSizes) {
  struct Case {
    std::optional<Error> error;
    std::int64_t before;
    std::int64_t after;
    OptimizationStatus status;
  };
  using S = OptimizationStatus;
  const Case cases[] = {
      {std::nullopt, 1000, 995, S::Enough},
      {std::nullopt, 1000, 990, S::Optimized},
      {std::nullopt, 1000, 1000, S::Already},
      {std::nullopt, 1000, 1200, S::Already},
      {std::nullopt, 0, 0, S::Optimized},
      {createErrorFromStatusCode(19, ""), 1000, 1000, S::Already},
      {createErrorFromStatusCode(52, ""), 1000, 1000, S::Enough},
      {createErrorFromStatusCode(18, ""), 0, 0, S::Skipped},
      {Error::Wrap("outer", createErrorFromStatusCode(21, "")), 0, 0, S::Skipped},
      {createErrorFromStatusCode(50, ""), 1000, 900, S::Failed},
  };
  for (const auto& c : cases) {
    QuillmarkOutput output;
    output.Error = c.error;
    output.BeforeSize = c.before;
    output.AfterSize = c.after;
    EXPECT_EQ(convertOutputToObserverStatus(output), c.status) << c.before << " " << c.after;
  }
}

}  // namespace
}  // namespace quillmark6
