/* A C host of the library, built through pkg-config against the installed header and archive.
 * Usage: consumer PHOTO.jpg GRADIENT.png MISSING.jpg (the first two are optimised in place). */
#include <quillmark6.h>

#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The record layout a host relies on: natural alignment on a 64-bit platform. */
_Static_assert(sizeof(void*) == 8, "64-bit platform");
_Static_assert(offsetof(optimize_jpeg_file_input, quality) == 8, "jpeg input quality");
_Static_assert(offsetof(optimize_jpeg_file_input, output_path) == 16, "jpeg input output_path");
_Static_assert(offsetof(optimize_jpeg_file_input, target) == 40, "jpeg input target");
_Static_assert(offsetof(optimize_jpeg_file_input, minimum_ssim) == 48, "jpeg input minimum_ssim");
_Static_assert(sizeof(optimize_jpeg_file_input) == 56, "jpeg input size");
_Static_assert(sizeof(optimize_png_file_input) == 40, "png input size");
_Static_assert(offsetof(step_output, status_code) == 24, "step status");
_Static_assert(offsetof(step_output, error_message) == 32, "step message");
_Static_assert(sizeof(step_output) == 56, "step size");
_Static_assert(offsetof(recompress_output, quality) == 48, "recompress quality");
_Static_assert(sizeof(recompress_output) == 56, "recompress size");
_Static_assert(offsetof(imagequant_output, quantize_quality) == 48, "imagequant quality");
_Static_assert(offsetof(imagequant_output, colors) == 64, "imagequant colors");
_Static_assert(sizeof(imagequant_output) == 72, "imagequant size");
_Static_assert(sizeof(verification_output) == 24, "verification size");
_Static_assert(offsetof(optimize_jpeg_file_output, recompressing) == 112, "jpeg output recompressing");
_Static_assert(offsetof(optimize_jpeg_file_output, verification) == 168, "jpeg output verification");
_Static_assert(offsetof(optimize_png_file_output, verification) == 184, "png output verification");
_Static_assert(offsetof(optimize_jpeg_data_output, total) == 16, "jpeg data output total");
_Static_assert(sizeof(optimize_png_data_input) == 24, "png data input size");

static int failures = 0;

#define CHECK(cond)                                                            \
  do {                                                                         \
    if (!(cond)) {                                                             \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                              \
    }                                                                          \
  } while (0)

static long file_size(const char* path) {
  FILE* f = fopen(path, "rb");
  long size = -1;
  if (f == NULL) return -1;
  if (fseek(f, 0, SEEK_END) == 0) size = ftell(f);
  fclose(f);
  return size;
}

static unsigned char* read_all(const char* path, long* size) {
  FILE* f = fopen(path, "rb");
  unsigned char* bytes;
  *size = file_size(path);
  if (f == NULL || *size <= 0) {
    if (f != NULL) fclose(f);
    return NULL;
  }
  bytes = malloc((size_t)*size);
  if (bytes != NULL && fread(bytes, 1, (size_t)*size, f) != (size_t)*size) {
    free(bytes);
    bytes = NULL;
  }
  fclose(f);
  return bytes;
}

static void check_locale(void) {
  char* code;
  libquillmark6_init_locale();
  libquillmark6_set_locale("ja");
  libquillmark6_set_locale("JA");
  libquillmark6_set_locale(NULL);
  code = libquillmark6_get_locale();
  CHECK(code != NULL && strcmp(code, "ja") == 0);
  libquillmark6_free_string(code);
  libquillmark6_set_locale("en");
  code = libquillmark6_get_locale();
  CHECK(code != NULL && strcmp(code, "en") == 0);
  libquillmark6_free_string(code);
  libquillmark6_free_string(NULL);
}

static void check_jpeg_file(const char* path, const char* missing) {
  optimize_jpeg_file_input in;
  optimize_jpeg_file_output* out;
  long before = file_size(path);

  memset(&in, 0, sizeof in);
  CHECK(optimize_jpeg_file(NULL) == NULL);
  CHECK(optimize_jpeg_file(&in) == NULL); /* no input path */

  in.input_path = path;
  in.quality = QUILLMARK6_QUALITY_MEDIUM;
  in.minimum_size = -1;
  in.maximum_size = -1;
  out = optimize_jpeg_file(&in);
  CHECK(out != NULL);
  if (out != NULL) {
    CHECK(out->total.status_code == 0);
    CHECK(out->total.error_message == NULL);
    CHECK(out->total.before_size == before);
    CHECK(out->total.after_size == file_size(path));
    CHECK(out->total.after_size < before);
    CHECK(out->recompressing.quality > 0);
    CHECK(out->verification.verified == 1);
    CHECK(out->verification.width == 320 && out->verification.height == 240);
    CHECK(out->meta_removing.psnr == 0.0 && out->meta_removing.ssim == 0.0);
    free_optimize_jpeg_file_output(out);
  }

  in.input_path = missing;
  out = optimize_jpeg_file(&in);
  CHECK(out != NULL);
  if (out != NULL) {
    CHECK(out->total.status_code == 35);
    CHECK(out->total.error_message != NULL &&
          strncmp(out->total.error_message, "Input file does not exist: ", 27) == 0);
    CHECK(out->meta_removing.error_message == NULL && out->recompressing.error_message == NULL);
    free_optimize_jpeg_file_output(out);
  }
  free_optimize_jpeg_file_output(NULL);
}

static void check_png_file(const char* path) {
  optimize_png_file_input in;
  optimize_png_file_output* out;
  long before = file_size(path);

  memset(&in, 0, sizeof in);
  in.input_path = path;
  in.quality = QUILLMARK6_QUALITY_HIGH;
  in.minimum_size = -1;
  in.maximum_size = 0; /* refuses every non-empty file */
  out = optimize_png_file(&in);
  CHECK(out != NULL && out->total.status_code == 18);
  free_optimize_png_file_output(out);

  in.maximum_size = -1;
  out = optimize_png_file(&in);
  CHECK(out != NULL);
  if (out != NULL) {
    CHECK(out->total.status_code == 0);
    CHECK(out->total.before_size == before);
    CHECK(out->total.after_size == file_size(path));
    CHECK(out->verification.verified == 1);
    free_optimize_png_file_output(out);
  }
  free_optimize_png_file_output(NULL);
}

static void check_jpeg_data(const char* path) {
  optimize_jpeg_data_input in;
  optimize_jpeg_data_output* out;
  long size = 0;
  unsigned char* bytes = read_all(path, &size);

  CHECK(bytes != NULL);
  memset(&in, 0, sizeof in);
  CHECK(optimize_jpeg_data(&in) == NULL);
  in.data = bytes;
  in.size = size;
  in.quality = 7; /* reads as medium */
  out = optimize_jpeg_data(&in);
  CHECK(out != NULL);
  if (out != NULL) {
    /* The file was optimised above, so its own marker stops a second run. */
    CHECK(out->total.status_code == QUILLMARK6_STATUS_ALREADY_OPTIMIZED);
    CHECK(out->data == NULL && out->size == 0);
    free_optimize_jpeg_data_output(out);
  }
  free_optimize_jpeg_data_output(NULL);
  free_optimize_png_data_output(NULL);
  free(bytes);
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s PHOTO.jpg GRADIENT.png MISSING.jpg\n", argv[0]);
    return 2;
  }
  check_locale();
  check_jpeg_file(argv[1], argv[3]);
  check_png_file(argv[2]);
  check_jpeg_data(argv[1]);
  if (failures != 0) {
    fprintf(stderr, "%d check(s) failed\n", failures);
    return 1;
  }
  puts("C consumer: all checks passed");
  return 0;
}
