// Release of result records: each record's texts, its data buffer (in-memory results), then itself.
#include <cstdlib>

#include "quillmark6.h"

namespace {

template <typename Record>
void free_messages(Record* record) {
  std::free(record->total.error_message);
  std::free(record->meta_removing.error_message);
}

}  // namespace

extern "C" {

void free_optimize_jpeg_file_output(optimize_jpeg_file_output* output) {
  if (output == nullptr) return;
  free_messages(output);
  std::free(output->recompressing.error_message);
  std::free(output);
}

void free_optimize_png_file_output(optimize_png_file_output* output) {
  if (output == nullptr) return;
  free_messages(output);
  std::free(output->imagequant.error_message);
  std::free(output);
}

void free_optimize_jpeg_data_output(optimize_jpeg_data_output* output) {
  if (output == nullptr) return;
  free_messages(output);
  std::free(output->recompressing.error_message);
  if (output->data != nullptr && output->size != 0) std::free(output->data);
  std::free(output);
}

void free_optimize_png_data_output(optimize_png_data_output* output) {
  if (output == nullptr) return;
  free_messages(output);
  std::free(output->imagequant.error_message);
  if (output->data != nullptr && output->size != 0) std::free(output->data);
  std::free(output);
}

}  // extern "C"
