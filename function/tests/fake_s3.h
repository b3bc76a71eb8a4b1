/*
 * Keeps objects in a map keyed by bucket and key, and answers S3 calls from it so that a pipeline
 * step can run without a network. A test seeds objects with put(), sets the public switches for
 * failures and races, runs the step, then inspects the recorded calls and uploads. Uploads, ACL
 * changes and copies are recorded but do not change the stored objects, so a later read still sees
 * what was seeded. Each operation holds one mutex from logging to result, which keeps the log in
 * the order the operations ran.
 */
#pragma once
// An in-memory stand-in for the S3 operations, recording every request, for unit tests of the
// pipeline's steps.
#include <unistd.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "s3/objects.h"

namespace pipeline::testing {

struct FakeObject {
  std::string body;
  s3::ObjectHeaders headers;
  std::vector<s3::Tag> tags;
  // When set, GetObjectTagging returns this error instead of the tags, while HeadObject and
  // GetObject on the same object still succeed.
  std::optional<s3::Error> tagError;
};

class FakeS3 final : public s3::Objects {
 public:
  // Replaces any object already under the same bucket and key, tags and tagError included. It is
  // not logged in calls, so seeding does not disturb a test's expected sequence.
  void put(const std::string& bucket, const std::string& key, FakeObject object) {
    std::lock_guard lock(mu_);
    objects_[bucket + "/" + key] = std::move(object);
  }

  s3::Result<s3::HeadObjectOutput> HeadObject(const s3::HeadObjectInput& input) const override {
    std::lock_guard lock(mu_);
    calls.push_back("HeadObject " + input.Bucket + "/" + input.Key);
    // The short circuit means the counter only runs down while a landing is pending. With
    // headsBeforeLanding at 2, the first two heads see the old state and the third installs the
    // new object before the lookup below, so it already returns the new headers. The exchange
    // empties landing, so it happens once.
    if (landing && headsBeforeLanding-- == 0) objects_[input.Bucket + "/" + input.Key] = *std::exchange(landing, {});
    const auto it = objects_.find(input.Bucket + "/" + input.Key);
    if (it == objects_.end()) return std::unexpected(notFound("HeadObject"));
    return it->second.headers;
  }

  s3::Result<s3::GetObjectOutput> GetObject(const s3::GetObjectInput& input, int bodyFd) const override {
    std::lock_guard lock(mu_);
    calls.push_back("GetObject " + input.Bucket + "/" + input.Key);
    const auto it = objects_.find(input.Bucket + "/" + input.Key);
    if (it == objects_.end()) return std::unexpected(notFound("GetObject"));
    const std::string& body = it->second.body;
    // An empty body skips the write and succeeds. A failed or partial write returns before
    // removeOnGet is applied, so the object stays.
    if (!body.empty() && ::write(bodyFd, body.data(), body.size()) != static_cast<ssize_t>(body.size())) {
      return std::unexpected(s3::Error::local("GetObject", "short write"));
    }
    // The headers are copied out before the erase, which would invalidate both the iterator and
    // the body reference.
    s3::GetObjectOutput out = it->second.headers;
    if (removeOnGet) objects_.erase(it);
    return out;
  }

  s3::Result<s3::GetObjectTaggingOutput> GetObjectTagging(const s3::GetObjectTaggingInput& input) const override {
    std::lock_guard lock(mu_);
    calls.push_back("GetObjectTagging " + input.Bucket + "/" + input.Key);
    const auto it = objects_.find(input.Bucket + "/" + input.Key);
    if (it == objects_.end()) return std::unexpected(notFound("GetObjectTagging"));
    if (it->second.tagError) return std::unexpected(*it->second.tagError);
    return s3::GetObjectTaggingOutput{it->second.tags, std::nullopt};
  }

  s3::Result<s3::PutObjectOutput> PutObject(const s3::PutObjectInput& input) const override {
    std::lock_guard lock(mu_);
    calls.push_back("PutObject " + input.Bucket + "/" + input.Key);
    // The removal comes before the putError check, so a test can combine both: the object vanishes
    // and the put fails too.
    if (removeOnPut) objects_.erase(input.Bucket + "/" + input.Key);
    if (putError) return std::unexpected(*putError);
    std::string body;
    char buffer[4096];
    // Reading starts at the descriptor's current offset, and pread leaves that offset unmoved, so
    // the caller can send the same descriptor again.
    off_t offset = ::lseek(input.Body, 0, SEEK_CUR);
    for (;;) {
      const ssize_t n = ::pread(input.Body, buffer, sizeof buffer, offset);
      if (n <= 0) break;
      body.append(buffer, static_cast<std::size_t>(n));
      offset += n;
    }
    // Reached only when putError is unset: a refused put appears in calls but not in puts.
    puts.push_back({input, body});
    return s3::PutObjectOutput{};
  }

  s3::Result<s3::GetObjectAclOutput> GetObjectAcl(const s3::GetObjectAclInput& input) const override {
    std::lock_guard lock(mu_);
    calls.push_back("GetObjectAcl " + input.Bucket + "/" + input.Key);
    if (objects_.find(input.Bucket + "/" + input.Key) == objects_.end())
      return std::unexpected(notFound("GetObjectAcl"));
    return s3::GetObjectAclOutput{};
  }

  s3::Result<s3::PutObjectAclOutput> PutObjectAcl(const s3::PutObjectAclInput& input) const override {
    std::lock_guard lock(mu_);
    calls.push_back("PutObjectAcl " + input.Bucket + "/" + input.Key);
    return s3::PutObjectAclOutput{};
  }

  s3::Result<s3::CopyObjectOutput> CopyObject(const s3::CopyObjectInput& input) const override {
    std::lock_guard lock(mu_);
    calls.push_back("CopyObject " + input.Bucket + "/" + input.Key);
    return s3::CopyObjectOutput{};
  }

  s3::Result<std::string> GetBucketRegion(const s3::BucketInput& input) const override {
    std::lock_guard lock(mu_);
    // The log entry uses the name GetBucketLocation, not the method's own, so expected call lists
    // must match that.
    calls.push_back("GetBucketLocation " + input.Bucket);
    const auto it = regions.find(input.Bucket);
    if (it == regions.end()) return std::unexpected(s3::Error{"GetBucketLocation", "AccessDenied", "", 403, ""});
    return it->second;
  }

  struct Put {
    s3::PutObjectInput input;
    std::string body;
  };
  // Mutable because the overridden operations are const yet must record what they were asked.
  mutable std::vector<std::string> calls;
  mutable std::vector<Put> puts;
  std::optional<s3::Error> putError;
  bool removeOnPut = false;  // the object is deleted just as a put arrives
  bool removeOnGet = false;
  std::map<std::string, std::string> regions;  // by bucket; a bucket not here refuses the lookup  // the object is
                                               // deleted just after a GetObject reads it
  // Another write in progress: HeadObject shows the object as it was this many more times, then
  // this content.
  mutable std::optional<FakeObject> landing;
  mutable int headsBeforeLanding = 0;

 private:
  static s3::Error notFound(const char* operation) {
    return s3::Error{operation, "NoSuchKey", "The specified key does not exist.", 404, ""};
  }
  mutable std::mutex mu_;
  mutable std::map<std::string, FakeObject> objects_;
};

}  // namespace pipeline::testing
