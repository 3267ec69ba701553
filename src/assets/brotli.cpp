/*
 * Unpacks a complete in-memory brotli stream into one vector, calling the streaming decoder
 * repeatedly with a growing buffer and returning failures as error results.
 */
#include "assets/brotli.h"

#include <brotli/decode.h>

#include <memory>

namespace vantel::assets {

Result<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> compressed) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return fail("brotli: out of memory");

  // Bundle entries shrink to roughly a half or a quarter; start there and
  // grow geometrically.
  std::vector<std::uint8_t> out(compressed.size() * 4 + 256);
  std::size_t avail_in = compressed.size();
  const std::uint8_t* next_in = compressed.data();
  std::size_t written = 0;
  for (;;) {
    // Recomputed each round, since growing the vector may move its storage.
    std::size_t avail_out = out.size() - written;
    std::uint8_t* next_out = out.data() + written;
    BrotliDecoderResult r =
        BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    written = out.size() - avail_out;
    switch (r) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // The decoder can finish before the input does; leftover bytes are refused.
        if (avail_in != 0) return fail("brotli: trailing bytes after the stream");
        out.resize(written);
        return out;
      // The added 256 keeps the size above zero, so doubling always grows it: 100 compressed bytes
      // start at 656, then 1312.
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT: out.resize(out.size() * 2); break;
      // All input was offered from the first call, so there is no more to give.
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT: return fail("brotli: truncated stream");
      case BROTLI_DECODER_RESULT_ERROR:
      default: return fail(std::string("brotli: ") + BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state.get())));
    }
  }
}

}  // namespace vantel::assets
