/*
 * quillmark6: JPEG and PNG optimisation behind a plain C interface.
 *
 * Every result record, every error_message inside it and the data buffer of an in-memory result
 * belong to the library: read them, then hand the whole record back to its matching free
 * function exactly once. Input records and strings belong to the caller; the library copies what
 * it needs and keeps nothing after a call returns.
 *
 * All functions may be called from several threads at once. The only shared state is the current
 * message language ("en" or "ja"), which a host sets once at start-up.
 */
#ifndef QUILLMARK6_H
#define QUILLMARK6_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Quality level: 0 low, 1 medium, 2 high, 3 lossless. Any other value reads as medium.
 * Lossless changes no pixel: a JPEG keeps its DCT coefficients and only gets better entropy coding
 * (arithmetic-coded, lossless-process, 12-bit and CMYK/YCCK JPEGs are refused with status 51); a
 * PNG is re-encoded in its smallest exact form. The result replaces the input only when it is
 * smaller and decodes to exactly the same pixels, alpha included. The JPEG target is ignored at
 * this level and the similarity reported is 1. */
typedef uint32_t quillmark6_quality;
enum {
  QUILLMARK6_QUALITY_LOW = 0,
  QUILLMARK6_QUALITY_MEDIUM = 1,
  QUILLMARK6_QUALITY_HIGH = 2,
  QUILLMARK6_QUALITY_LOSSLESS = 3
};

/* Status codes: 0 is success; the high four bits give the group. */
enum {
  QUILLMARK6_STATUS_OK = 0,
  QUILLMARK6_STATUS_GROUP_MASK = 0xF0,
  QUILLMARK6_STATUS_GROUP_SKIP = 0x10,
  QUILLMARK6_STATUS_GROUP_PARAMETER = 0x20,
  QUILLMARK6_STATUS_GROUP_DATA = 0x30,
  QUILLMARK6_STATUS_GROUP_SYSTEM = 0x40,
  /* skip */
  QUILLMARK6_STATUS_FILE_SIZE_TOO_SMALL = 17,
  QUILLMARK6_STATUS_FILE_SIZE_TOO_LARGE = 18,
  QUILLMARK6_STATUS_ALREADY_OPTIMIZED = 19,
  QUILLMARK6_STATUS_OPTIMIZATION_NOT_NEEDED = 20,
  QUILLMARK6_STATUS_OPTIMIZATION_UNAVAILABLE = 21,
  QUILLMARK6_STATUS_UNDEFINED_PIXELS = 22, /* lossless: pixels the format leaves undefined; left as it is */
  /* parameter */
  QUILLMARK6_STATUS_MISSING_PARAMETER = 33,
  QUILLMARK6_STATUS_INVALID_PARAMETER = 34,
  QUILLMARK6_STATUS_FILE_NOT_FOUND = 35,
  QUILLMARK6_STATUS_PATH_IS_DIRECTORY = 36,
  /* data; 52 is reported as a skip: the image is fine, only not worth optimising */
  QUILLMARK6_STATUS_INVALID_FORMAT = 49,
  QUILLMARK6_STATUS_CORRUPTED_DATA = 50,
  QUILLMARK6_STATUS_UNSUPPORTED_FORMAT = 51,
  QUILLMARK6_STATUS_NOT_SUITABLE = 52,
  QUILLMARK6_STATUS_VERIFICATION_FAILED = 53,
  /* system */
  QUILLMARK6_STATUS_FAILED_READ_FILE = 65,
  QUILLMARK6_STATUS_FAILED_WRITE_FILE = 66,
  QUILLMARK6_STATUS_MEMORY_FAILED = 67,
  QUILLMARK6_STATUS_DEADLINE_EXCEEDED = 68, /* stopped before the deadline; nothing was written */
  QUILLMARK6_STATUS_UNEXPECTED_ERROR = 79
};

typedef struct optimize_jpeg_file_input {
  const char* input_path; /* required, UTF-8 */
  quillmark6_quality quality;
  const char* output_path; /* NULL: the result replaces input_path; not UTF-8: refused (34) */
  int64_t minimum_size;    /* bytes; -1 (or any value <= 0) means no minimum */
  int64_t maximum_size;    /* bytes; -1 (or any value <= 0) means no maximum */
  float target;            /* similarity target; <= 0 or NaN uses the level's own */
  double minimum_ssim;     /* lowest accepted similarity; <= 0 means no threshold */
} optimize_jpeg_file_input;

typedef struct optimize_png_file_input {
  const char* input_path; /* required, UTF-8 */
  quillmark6_quality quality;
  const char* output_path; /* NULL: the result replaces input_path; not UTF-8: refused (34) */
  int64_t minimum_size;    /* bytes; negative means no minimum */
  int64_t maximum_size;    /* bytes; negative means no maximum, 0 refuses non-empty files */
} optimize_png_file_input;

typedef struct step_output {
  int64_t before_size;
  int64_t after_size;
  int64_t duration_ms;
  int32_t status_code; /* 0 for success */
  char* error_message; /* NULL when there is none */
  double ssim;
  double psnr;
} step_output;

typedef struct recompress_output {
  int64_t before_size;
  int64_t after_size;
  int64_t duration_ms;
  int32_t status_code;
  char* error_message;
  double ssim;     /* similarity of the chosen encoding; 0 when recompression failed */
  int32_t quality; /* encoder quality chosen; 0 when recompression failed */
} recompress_output;

typedef struct imagequant_output {
  int64_t before_size;
  int64_t after_size;
  int64_t duration_ms;
  int32_t status_code;
  char* error_message;
  double psnr;
  int32_t quantize_quality;   /* -1 when the quantiser reported none */
  double quantize_final_psnr; /* -1.0 when none */
  uint32_t colors;            /* 0 when none */
} imagequant_output;

typedef struct verification_output {
  int32_t verified; /* 1 when the written result passed verification */
  uint32_t width;
  uint32_t height;
  uint64_t dhash_value;
} verification_output;

typedef struct optimize_jpeg_file_output {
  step_output total;
  step_output meta_removing;
  recompress_output recompressing;
  verification_output verification;
} optimize_jpeg_file_output;

typedef struct optimize_png_file_output {
  step_output total;
  step_output meta_removing;
  imagequant_output imagequant;
  verification_output verification;
} optimize_png_file_output;

typedef struct optimize_jpeg_data_input {
  const unsigned char* data;
  int64_t size;
  quillmark6_quality quality;
  float target;
  double minimum_ssim;
} optimize_jpeg_data_input;

typedef struct optimize_png_data_input {
  const unsigned char* data;
  int64_t size;
  quillmark6_quality quality;
} optimize_png_data_input;

typedef struct optimize_jpeg_data_output {
  unsigned char* data;
  int64_t size;
  step_output total;
  step_output meta_removing;
  recompress_output recompressing;
  verification_output verification;
} optimize_jpeg_data_output;

typedef struct optimize_png_data_output {
  unsigned char* data;
  int64_t size;
  step_output total;
  step_output meta_removing;
  imagequant_output imagequant;
  verification_output verification;
} optimize_png_data_output;

/* Optimise a file. NULL when the input cannot be read at all (NULL record, NULL or non-UTF-8
 * input_path); otherwise a record whose total.status_code tells success (0) or the failure. */
optimize_jpeg_file_output* optimize_jpeg_file(const optimize_jpeg_file_input* input);
void free_optimize_jpeg_file_output(optimize_jpeg_file_output* output);

optimize_png_file_output* optimize_png_file(const optimize_png_file_input* input);
void free_optimize_png_file_output(optimize_png_file_output* output);

/* Optimise bytes held in memory. NULL for a NULL record, NULL data or a size below 1. */
optimize_jpeg_data_output* optimize_jpeg_data(const optimize_jpeg_data_input* input);
void free_optimize_jpeg_data_output(optimize_jpeg_data_output* output);

optimize_png_data_output* optimize_png_data(const optimize_png_data_input* input);
void free_optimize_png_data_output(optimize_png_data_output* output);

/* Deadline of the optimisations the calling thread starts from now on, in milliseconds of
 * quillmark6_monotonic_ms; 0 (or less) removes it. Before each costly step (a search or
 * quantisation attempt, the final encode, verification) a pipeline judges from the time the step
 * before took whether the next one still ends before the deadline; when it would not, the call
 * stops with QUILLMARK6_STATUS_DEADLINE_EXCEEDED and writes nothing. Each thread has its own. */
void quillmark6_set_deadline(int64_t deadline_ms);
/* Milliseconds on the monotonic clock the deadline is read against (CLOCK_MONOTONIC). */
int64_t quillmark6_monotonic_ms(void);

/* Whether the file's JPEG or PNG image decodes, strictly, as verification decodes it: 0 when it
 * does; otherwise the failure's status code (the data group when the file is damaged, the system
 * group when it could not be read or is too large to decode), with the decoder's reason in *reason
 * when it was read (a new string for libquillmark6_free_string; NULL otherwise). */
int quillmark6_check_decode(const char* path, char** reason);

/* Message language: detected from LANGUAGE, LC_ALL, LC_MESSAGES, LANG; or set to exactly "en" or
 * "ja" (anything else is ignored). get_locale returns a new string for libquillmark6_free_string. */
void libquillmark6_init_locale(void);
void libquillmark6_set_locale(const char* language);
char* libquillmark6_get_locale(void);
void libquillmark6_free_string(char* text);

#ifdef __cplusplus
}
#endif

#endif /* QUILLMARK6_H */
