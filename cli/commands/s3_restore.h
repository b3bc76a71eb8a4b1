// quillmark6 s3 restore s3://BUCKET[/PREFIX]: the originals of the objects the function replaced,
// back from their backup copies (the restore library); only the function's own output is
// written over.
#pragma once

#include <string>
#include <vector>

namespace quillmark6::cli {

// Whether the s3 arguments (those after "s3") are for this command.
bool isRestoreCommand(const std::vector<std::string>& args);

// Help of the command, in the current language.
std::string restoreHelp();

// Exit status: 0 when no object failed, 1 when one did or nothing could be listed, 2 on bad usage.
// `language` as for runS3Command.
int runRestoreCommand(const std::vector<std::string>& args, const std::string& language);

}  // namespace quillmark6::cli
