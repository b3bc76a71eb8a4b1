// The CLI's own texts. English texts are the lookup keys of the Japanese lexicon (texts.cpp).
#pragma once

#include <string>

namespace quillmark6::cli {

inline constexpr const char* kErrorPrefix = "Error: %s";
inline constexpr const char* kErrorOptimizing = "Error optimizing %s: %s";
inline constexpr const char* kInvalidQuality = "Invalid quality level: %s (low, medium, high or lossless)";
inline constexpr const char* kUnknownCommand = "unknown command: %s (expected \"optimize\" or \"s3\")";
inline constexpr const char* kUnknownOption = "unknown option: %s";
inline constexpr const char* kMissingValue = "option %s needs a value";
inline constexpr const char* kInvalidSize = "invalid size for %s: %s (examples: 500, 64k, 1.5 MB)";
// Every command that talks to S3 reports a client it could not make in these words.
inline constexpr const char* kCannotUseS3 = "cannot use S3: %s";
inline constexpr const char* kUnexpectedArgument = "unexpected argument: %s";
inline constexpr const char* kInvalidJobs = "invalid number of jobs: %s (1 to 256)";
inline constexpr const char* kInvalidLanguage = "invalid language: %s (en or ja)";
inline constexpr const char* kMissingCommand =
    "missing command: use \"optimize\" for files on this machine, \"s3\" for a bucket";
inline constexpr const char* kMissingPaths = "no files or folders given";
inline constexpr const char* kOutputAndDryRun = "--output and --dry-run cannot be used together";
inline constexpr const char* kTryHelp = "Run \"quillmark6 --help\" for usage.";
inline constexpr const char* kNotFound = "not found: %s";
inline constexpr const char* kSymlinkSkipped = "symbolic link, not followed";
inline constexpr const char* kNotRegular = "not a regular file";
inline constexpr const char* kSameAsInput = "the output path is the input file itself";
inline constexpr const char* kDuplicateOutput = "another input file is written to the same output path";
inline constexpr const char* kCannotWriteBeside =
    "cannot write in %s, the file's folder, where the result replaces it: %s (make the folder writable, or "
    "write the results elsewhere with --output DIR)";
inline constexpr const char* kCannotWriteOutput =
    "cannot write in the output folder %s: %s (choose a folder you can write in)";
inline constexpr const char* kCannotWriteTemp =
    "cannot write in the temporary folder %s: %s (set TMPDIR to a folder you can write in)";
inline constexpr const char* kHardLinked =
    "hard-linked (%s links): replacing it would split the link, so it is left as it is";
inline constexpr const char* kNoSaving = "no saving";
inline constexpr const char* kMemoryLimitUnit = "%s needs a unit: %s (such as 512M or 2G)";
inline constexpr const char* kMemoryLimitTooSmall =
    "%s is too small: %s (below 16M the tool itself leaves no room for any image)";
inline constexpr const char* kLeftoverRemoved = "Removed a scratch file an interrupted run left: %s";
inline constexpr const char* kLeftoverFound =
    "A scratch file an interrupted run left (a run without --dry-run removes it): %s";
inline constexpr const char* kInterrupted = "Interrupted: no further file was started; the files above are final.";
inline constexpr const char* kS3Interrupted =
    "Interrupted: objects already written stay as they are; no scratch file is left.";
inline constexpr const char* kOwnerNotKept =
    "Note: replaced files now belong to the user running this tool, which may not give them their owner "
    "and group back; run as their owner or as root to keep them.";
inline constexpr const char* kReplaceFailed = "could not write the result: %s";
inline constexpr const char* kNoFiles = "No files found.";
inline constexpr const char* kSummaryTitle = "Summary";
inline constexpr const char* kDryRunNote = "Dry run: no file was written.";
inline constexpr const char* kRowOptimized = "Files optimized";
inline constexpr const char* kRowWouldOptimize = "Would be optimized";
inline constexpr const char* kRowDamaged = "Damaged";
inline constexpr const char* kRowAlready = "Already optimized";
inline constexpr const char* kRowSkipped = "Skipped";
inline constexpr const char* kRowFailed = "Failed";
inline constexpr const char* kRowBefore = "Bytes before";
inline constexpr const char* kRowAfter = "Bytes after";
inline constexpr const char* kRowSaving = "Saving";
inline constexpr const char* kSkippedTitle = "Skipped files:";
inline constexpr const char* kFailedTitle = "Failed files:";
inline constexpr const char* kDamagedTitle = "Damaged files (they do not decode; left as they are):";
inline constexpr const char* kOutcomeOptimized = "optimized";
inline constexpr const char* kOutcomeWouldOptimize = "would be optimized";
inline constexpr const char* kOutcomeDamaged = "damaged";
inline constexpr const char* kSaved = "saved %s";
inline constexpr const char* kOutcomeAlready = "already optimized";
inline constexpr const char* kOutcomeSkipped = "skipped";
inline constexpr const char* kOutcomeFailed = "failed";
inline constexpr const char* kHelp =
    "Usage: quillmark6 optimize [options] PATH...\n"
    "\n"
    "Makes JPEG and PNG files smaller without visible change. Folders are searched recursively\n"
    "(a link named here is followed, links inside folders are not); files are recognised by their\n"
    "content, everything else is skipped. A replaced file keeps its mode and, where the tool may set\n"
    "them, its owner and group; a hard-linked file is left as it is. A file that does not decode is\n"
    "reported as damaged and left as it is.\n"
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
    "  --output DIR                write the images under DIR, keeping relative paths (only JPEG\n"
    "                              and PNG files are written there; other files are not copied)\n"
    "  --exclude PATTERN           leave out files and folders whose name or path below the folder\n"
    "                              given matches PATTERN (such as '*.min.jpg' or 'vendor/*');\n"
    "                              repeatable\n"
    "  --dry-run                   optimise in a scratch copy and report; write nothing\n"
    "  --language en|ja            language of the messages (default: from LANGUAGE)\n"
    "  --version                   print the version\n"
    "  --help                      print this help\n"
    "\n"
    "Exit status: 0 when no file failed (damaged and skipped files do not fail a run), 1 when a\n"
    "file failed, 2 on bad usage, 130 or 143 when stopped by SIGINT or SIGTERM: then no scratch\n"
    "file is left and the summary so far is printed.\n";

// The same wording as the native library's command-line texts, in the current language.
std::string invalidQualityText(const std::string& quality);
std::string errorOptimizingText(const std::string& file, const std::string& error);
std::string errorPrefixText(const std::string& error);

// Sets the language ("en" or "ja") of the CLI's texts, the engine's and the native library's.
void useLanguage(const std::string& language);

}  // namespace quillmark6::cli
