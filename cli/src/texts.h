// The CLI's own texts. English texts are the lookup keys of the Japanese lexicon (texts.cpp).
#pragma once

#include <string>

namespace quillmark6::cli {

// These constants are inline so that all units including this header share one definition. A
// changed wording needs its Japanese entry in texts.cpp looked at too.
inline constexpr const char* kErrorPrefix = "Error: %s";
// The file, then the reason; errorOptimizingText relies on that order.
inline constexpr const char* kErrorOptimizing = "Error optimizing %s: %s";
inline constexpr const char* kInvalidQuality = "Invalid quality level: %s";
inline constexpr const char* kUnknownCommand = "unknown command: %s (expected \"optimize\")";
inline constexpr const char* kUnknownOption = "unknown option: %s";
inline constexpr const char* kMissingValue = "option %s needs a value";
// The option's name, then the value as typed. sizeInto and memoryLimitInto share this text, so for
// a memory limit it also reports a well-formed "0".
inline constexpr const char* kInvalidSize = "invalid size for %s: %s (examples: 500, 64k, 1.5 MB)";
// Every command that talks to S3 reports a client it could not make in these words.
inline constexpr const char* kCannotUseS3 = "cannot use S3: %s";
inline constexpr const char* kUnexpectedArgument = "unexpected argument: %s";
// The range is spelled out here and in the translation, while jobsInto enforces it; a new limit
// has to be changed in all three places.
inline constexpr const char* kInvalidJobs = "invalid number of jobs: %s (1 to 256)";
inline constexpr const char* kInvalidLanguage = "invalid language: %s (en or ja)";
inline constexpr const char* kMissingCommand = "missing command: use \"optimize\"";
inline constexpr const char* kMissingPaths = "no files or folders given";
inline constexpr const char* kOutputAndDryRun = "--output and --dry-run cannot be used together";
inline constexpr const char* kTryHelp = "Run \"quillmark6 --help\" for usage.";
inline constexpr const char* kNotFound = "not found: %s";
inline constexpr const char* kSymlinkSkipped = "symbolic link, not followed";
inline constexpr const char* kNotRegular = "not a regular file";
inline constexpr const char* kSameAsInput = "the output path is the input file itself";
inline constexpr const char* kDuplicateOutput = "another input file is written to the same output path";
// The place at the end takes the reason, as in the next text.
inline constexpr const char* kWorkCopyFailed = "could not make a working copy: %s";
inline constexpr const char* kReplaceFailed = "could not write the result: %s";
inline constexpr const char* kNoFiles = "No files found.";
inline constexpr const char* kSummaryTitle = "Summary";
// Printed below the table, and only for a dry run.
inline constexpr const char* kDryRunNote = "Dry run: no file was written.";
// Row labels may have any length: printSummary pads them to the widest one in the current
// language.
inline constexpr const char* kRowOptimized = "Files optimized";
inline constexpr const char* kRowAlready = "Already optimized";
inline constexpr const char* kRowSkipped = "Skipped";
inline constexpr const char* kRowFailed = "Failed";
// The value beside this label is a readable size with the exact byte count in brackets. Both byte
// rows cover optimised and already optimised files, not the skipped or failed ones.
inline constexpr const char* kRowBefore = "Bytes before";
inline constexpr const char* kRowAfter = "Bytes after";
inline constexpr const char* kRowSaving = "Saving";
// This heading and the next appear only when there is at least one file to list beneath them.
inline constexpr const char* kSkippedTitle = "Skipped files:";
inline constexpr const char* kFailedTitle = "Failed files:";
// Lower case because these words stand inside a progress line, such as "[3/5] skipped: a.gif (not
// a regular file)". The case also matters for the lookup: "Skipped" in the table and "skipped"
// here are different keys with entries of their own.
inline constexpr const char* kOutcomeOptimized = "optimized";
inline constexpr const char* kOutcomeAlready = "already optimized";
inline constexpr const char* kOutcomeSkipped = "skipped";
inline constexpr const char* kOutcomeFailed = "failed";
// The whole help is a single lookup key, so its translation is one text as well, and an option
// added here must be added there by hand. Limits and defaults it mentions are plain words:
// changing them in the code that applies them does not change them here.
inline constexpr const char* kHelp =
    "Usage: quillmark6 optimize [options] PATH...\n"
    "\n"
    "Makes JPEG and PNG files smaller without visible change. Folders are searched recursively;\n"
    "files are recognised by their content, everything else is skipped.\n"
    "Files are replaced in place and lose their metadata (EXIF, XMP, comments, text chunks; the\n"
    "orientation and colour profile are kept) unless --output or --dry-run is given: try --dry-run,\n"
    "or --output DIR, first.\n"
    "\n"
    "Options:\n"
    "  --quality low|medium|high|lossless\n"
    "                              quality level for both formats (default: medium); lossless\n"
    "                              changes no pixel\n"
    "  --jpeg-quality LEVEL        quality level for JPEG files\n"
    "  --png-quality LEVEL         quality level for PNG files\n"
    "  --min-size SIZE             skip files smaller than SIZE (such as 10k or 1.5 MB: units of\n"
    "                              1000, the syntax of the function's MIN_SIZE)\n"
    "  --max-size SIZE             skip files larger than SIZE (such as 20MB)\n"
    "  --memory-limit SIZE         skip images whose estimated peak memory would not fit in SIZE\n"
    "                              less what the tool already holds (such as 512M; default: no\n"
    "                              limit)\n"
    "  --jobs N                    files worked on at once (default: number of cores)\n"
    "  --output DIR                write results under DIR, keeping relative paths\n"
    "  --dry-run                   optimise in a scratch copy and report; write nothing\n"
    "  --language en|ja            language of the messages (default: from LANGUAGE)\n"
    "  --version                   print the version\n"
    "  --help                      print this help\n"
    "\n"
    "Exit status: 0 when no file failed, 1 when a file failed, 2 on bad usage.\n";

// The same wording as the native library's command-line texts, in the current language.
std::string invalidQualityText(const std::string& quality);
// Gives one line for one file, without the "Error:" prefix and without a newline; the caller adds
// what it needs around it.
std::string errorOptimizingText(const std::string& file, const std::string& error);
std::string errorPrefixText(const std::string& error);

// Sets the language ("en" or "ja") of the CLI's texts, the engine's and the native library's.
void useLanguage(const std::string& language);

}  // namespace quillmark6::cli
