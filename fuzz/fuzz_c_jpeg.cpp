// optimize_jpeg_data through the C interface on any bytes: a record always comes back, a success
// keeps a decodable input decodable at its dimensions, a failure carries a message.
#include <string>

#include "fuzz_check.h"
#include "jpeg/jpeg_codec.h"
#include "quillmark6.h"
#include "verification/verification.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;  // refused before any record is made, by contract
    native::JpegFrameInfo frame;
    std::string error;
    if (native::read_jpeg_frame_info(data, size, &frame, &error) &&
        std::uint64_t{frame.width} * frame.height > fuzz::kMaxWholeRunPixels) {
        return 0;
    }
    optimize_jpeg_data_input input{};
    input.data = data;
    input.size = static_cast<std::int64_t>(size);
    input.quality = static_cast<quillmark6_quality>(size % 3);
    optimize_jpeg_data_output* output = optimize_jpeg_data(&input);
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
    free_optimize_jpeg_data_output(output);
    return 0;
}
