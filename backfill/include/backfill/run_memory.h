#pragma once
// What earlier backfills found in the objects they left as they were (nothing to gain, not an
// image the engine could use), so that a rerun does not download and search them again while they
// are unchanged. The memory is one small object per prefix in the bucket itself, beside the Batch
// Operations manifests; nothing is written to the objects. An entry holds only while the object
// keeps the entity tag it had when it was tried: an object replaced since (by a user, by a
// restore) is tried again, a deleted one is forgotten. The function never reads it.
#include <cstddef>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backfill/listing.h"
#include "backfill/runner.h"
#include "function/observed_run.h"
#include "function/processor.h"
#include "s3/client.h"

namespace backfill {

// The key of the state object of `prefix`.
[[nodiscard]] std::string stateKey(std::string_view prefix);

// What a judgement depends on besides the bytes: the quality levels, the memory limit and the
// tool's version. A memory made under other settings is not used.
[[nodiscard]] std::string settingsFingerprint(const pipeline::QuillmarkSetting& setting);

// Whether a run's result is one to remember: left as it was for what the object holds (not an
// image, nothing to gain, refused by the engine), never for a request that failed, a timeout or
// the size limits.
[[nodiscard]] bool worthRemembering(const pipeline::ObservedRun& run);

class RunMemory {
 public:
  struct Entry {
    std::string etag;
    std::string reason;  // the message of the run that left the object
  };

  // The text of a state object; empty when it was made under another fingerprint or is not one.
  [[nodiscard]] static RunMemory parse(std::string_view text, std::string_view fingerprint);
  [[nodiscard]] std::string serialise(std::string_view fingerprint) const;

  // The entry of `key` when it was made for exactly `etag`.
  [[nodiscard]] const Entry* find(const std::string& key, std::string_view etag) const;
  void remember(const std::string& key, Entry entry);
  [[nodiscard]] std::size_t size() const { return entries_.size(); }

 private:
  std::map<std::string, Entry> entries_;
};

// The state object of the prefix; an empty memory when there is none yet.
[[nodiscard]] std::expected<RunMemory, s3::Error> loadRunMemory(const s3::Client& client, const std::string& bucket,
                                                                const std::string& prefix,
                                                                std::string_view fingerprint);
[[nodiscard]] std::expected<void, s3::Error> saveRunMemory(const s3::Client& client, const std::string& bucket,
                                                           const std::string& prefix, std::string_view fingerprint,
                                                           const RunMemory& memory);

struct RememberingOptions {
  bool rescan = false;  // ignore the memory (it is still written afterwards)
  bool save = true;     // a dry run reads it only
};

struct RememberingRun {
  std::vector<pipeline::ObservedRun> runs;  // one per object, in the listing's order
  std::vector<bool> remembered;             // the object was left unchanged by the memory, not run
  std::optional<s3::Error> loadError;       // the memory could not be read: every object was run
  std::optional<s3::Error> saveError;       // the memory could not be written
};

// runObjects over the listed objects, less those the memory says are unchanged since a run found
// nothing to gain in them (each gets a Skipped result with that reason, at once); then the memory
// of what this run found is written.
[[nodiscard]] RememberingRun runRemembering(const pipeline::ProcessorDependencies& dependencies,
                                            const s3::Client& client, const std::string& bucket,
                                            const std::string& prefix, const std::vector<ListedObject>& objects,
                                            const RunOptions& options, const RememberingOptions& remembering,
                                            const FinishedListener& finished = {});

}  // namespace backfill
