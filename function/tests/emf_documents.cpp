// Prints the EMF documents the function writes, one per outcome and format, for the check of the
// deployment template's dashboard and alarm against the metrics that really exist.
//
//     emf_documents [NAMESPACE]
#include <iostream>

#include "function/metrics.h"

int main(int argc, char** argv) {
  const std::string ns = argc > 1 ? argv[1] : pipeline::QuillmarkSetting{}.MetricsNamespace;
  for (const auto outcome : {pipeline::Outcome::Optimized, pipeline::Outcome::Skipped, pipeline::Outcome::Failed,
                             pipeline::Outcome::TimedOut}) {
    for (const char* format : {"jpeg", "png", "unknown"}) {
      const pipeline::ObjectMetrics metrics{"bucket", format, std::string(quillmark6::outcomeName(outcome)),
                                            2000,     1500,   100};
      std::cout << pipeline::emfDocument(metrics, ns, 0) << "\n";
    }
  }
}
