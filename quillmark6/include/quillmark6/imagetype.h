// Recognising JPEG and PNG files by their first bytes; names and extensions play no part.
#pragma once

#include <expected>
#include <span>
#include <string>

#include "quillmark6/errors.h"

namespace quillmark6 {

// "jpeg" or "png"; "unknown" stands beside every error.
using ImageType = std::string;

inline constexpr const char* kImageTypeJPEG = "jpeg";
inline constexpr const char* kImageTypePNG = "png";
inline constexpr const char* kImageTypeUnknown = "unknown";

std::expected<ImageType, Error> DetectImageType(const std::string& filePath);

bool bytesEqual(std::span<const unsigned char> a, std::span<const unsigned char> b);

}  // namespace quillmark6
