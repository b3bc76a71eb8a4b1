#pragma once
// An anonymous temporary file (tmpfile: removed by the system once closed), for a manifest on its
// way to S3 or a report file on its way back.
#include <cstdio>
#include <string>

namespace backfill {

class ScratchFile {
 public:
  ScratchFile() : file_(std::tmpfile()) {}
  ~ScratchFile() {
    if (file_ != nullptr) std::fclose(file_);
  }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  // -1 when no temporary file could be made.
  int fd() const { return file_ == nullptr ? -1 : fileno(file_); }
  // The whole content, whatever wrote it through fd().
  std::string read() const {
    std::string out;
    if (file_ == nullptr) return out;
    std::rewind(file_);
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file_)) > 0;) out.append(buffer, n);
    return out;
  }

 private:
  std::FILE* file_;
};

}  // namespace backfill
