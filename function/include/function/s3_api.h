#pragma once
// The S3 operations the pipeline uses: the client's object interface, served by s3::Client and, in
// the unit tests, by in-memory fakes. Each step is handed the whole of it and calls only the
// operations its header names. Every call carries no deadline of its own.
#include "s3/objects.h"

namespace pipeline {

using ProcessorS3Client = s3::Objects;

}  // namespace pipeline
