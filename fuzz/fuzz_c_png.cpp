// optimize_png_data through the C interface on any bytes: a record always comes back, a success
// keeps a decodable input decodable at its dimensions, a failure carries a message.
#include <cstring>

#include "fuzz_check.h"
#include "quillmark6.h"
#include "verification/verification.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;  // refused before any record is made, by contract
    // The header's size, read straight from IHDR (signature, length, type, then width and height).
    if (size >= 24 && std::memcmp(data + 12, "IHDR", 4) == 0) {
        const auto be32 = [&](std::size_t at) {
            return std::uint32_t{data[at]} << 24 | std::uint32_t{data[at + 1]} << 16 |
                   std::uint32_t{data[at + 2]} << 8 | std::uint32_t{data[at + 3]};
        };
        if (std::uint64_t{be32(16)} * be32(20) > fuzz::kMaxWholeRunPixels) return 0;
    }
    optimize_png_data_input input{};
    input.data = data;
    input.size = static_cast<std::int64_t>(size);
    input.quality = static_cast<quillmark6_quality>(size % 3);
    optimize_png_data_output* output = optimize_png_data(&input);
    FUZZ_CHECK(output != nullptr);
    if (output->total.status_code == QUILLMARK6_STATUS_OK) {
        FUZZ_CHECK(output->data != nullptr && output->size > 0);
        // The in-memory call does not verify (the file call does), so an input that never decoded
        // may come back with only its metadata gone; one that decoded must still decode, same size.
        auto before = native::decode_to_rgba(fuzz::bytes(data, size));
        if (before) {
            auto after = native::decode_to_rgba(std::span(output->data, static_cast<std::size_t>(output->size)));
            FUZZ_CHECK(after.has_value());
            FUZZ_CHECK(after->width == before->width && after->height == before->height);
        }
    } else {
        FUZZ_CHECK(output->total.error_message != nullptr);
    }
    free_optimize_png_data_output(output);
    return 0;
}
