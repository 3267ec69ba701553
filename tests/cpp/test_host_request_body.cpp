// A command's request body is taken whole or not at all: a stream that fails
// part-way, or ends before the announced length, never reaches a command.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <string>

#include "host/common/request_body.h"
#include "ipc/announced_length.h"

namespace {

using vantel::host::read_body_stream;

// A stream that hands out `good` bytes of 'x', in small reads, then fails.
struct FailingStream {
  // The parent instance must come first: GObject treats a pointer to the whole object as a pointer
  // to its parent, and failing_read casts back the same way.
  GInputStream parent;
  // Good bytes still to hand out. GObject zero-fills new instances, so a count that is never set
  // makes the first read fail.
  gsize left;
};
struct FailingStreamClass {
  GInputStreamClass parent_class;
};
G_DEFINE_TYPE(FailingStream, failing_stream, G_TYPE_INPUT_STREAM)

gssize failing_read(GInputStream* stream, void* buffer, gsize count, GCancellable*, GError** error) {
  auto* self = reinterpret_cast<FailingStream*>(stream);
  // A return of 0 would mean a normal end of stream, so the failure is reported as -1 with the
  // error set.
  if (self->left == 0) {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_CONNECTION_CLOSED, "the page went away");
    return -1;
  }
  // With 5000 good bytes and a large buffer this gives five reads of 1000, and the sixth call
  // fails.
  gsize n = std::min<gsize>({count, self->left, 1000});
  memset(buffer, 'x', n);
  self->left -= n;
  return static_cast<gssize>(n);
}
void failing_stream_class_init(FailingStreamClass* c) { G_INPUT_STREAM_CLASS(c)->read_fn = failing_read; }
void failing_stream_init(FailingStream*) {}

GInputStream* failing_after(gsize good) {
  auto* s = static_cast<FailingStream*>(g_object_new(failing_stream_get_type(), nullptr));
  s->left = good;
  return G_INPUT_STREAM(s);
}

// The stream gets its own copy of the text and releases it with g_free, so a temporary string may
// be passed. The caller owns the returned stream.
GInputStream* memory(const std::string& text) {
  return g_memory_input_stream_new_from_data(g_memdup2(text.data(), text.size()), text.size(), g_free);
}

TEST(RequestBody, WholeBodiesPassAndCutOnesAreRefused) {
  const std::string big(300000, 'b');
  struct Case {
    const char* what;
    GInputStream* in;
    std::optional<std::uint64_t> declared;
    bool ok;
    // Compared only when the body is accepted; for a refusal the loop asks for a non-empty error
    // instead.
    std::size_t size;
  };
  const Case cases[] = {
      {"announced and whole", memory("abcdef"), 6, true, 6},
      {"nothing announced", memory("abcdef"), std::nullopt, true, 6},
      {"large, nothing announced", memory(big), std::nullopt, true, big.size()},
      {"large, announced", memory(big), big.size(), true, big.size()},
      {"no stream, nothing announced", nullptr, std::nullopt, true, 0},
      {"ends before the announced length", memory("abc"), 6, false, 0},
      {"runs past the announced length", memory("abcdefgh"), 6, false, 0},
      {"no stream although bytes were announced", nullptr, 6, false, 0},
      {"fails part-way, length announced", failing_after(5000), 10000, false, 0},
      {"fails part-way, nothing announced", failing_after(5000), std::nullopt, false, 0},
      {"fails at once", failing_after(0), std::nullopt, false, 0},
      // A page's word for a length far past what it sends: refused as cut,
      // without a buffer of that size.
      {"two bytes announced as 2 GiB", memory("ab"), (std::uint64_t(1) << 31) - 1, false, 0},
      {"two bytes announced as 2^60", memory("ab"), std::uint64_t(1) << 60, false, 0},
  };
  for (const auto& c : cases) {
    auto body = read_body_stream(c.in, c.declared);
    EXPECT_EQ(body.ok(), c.ok) << c.what;
    if (body) {
      EXPECT_EQ(body->size(), c.size) << c.what;
    } else {
      EXPECT_FALSE(body.error().empty()) << c.what;
    }
    // Each row made its own stream with one reference, dropped here after the read; rows without a
    // stream have nothing to drop.
    if (c.in) g_object_unref(c.in);
  }
}

}  // namespace

TEST(RequestBody, AnnouncedLengthFromContentLengthElseThePagesOwnHeader) {
  using vantel::ipc::announced_length;
  using H = std::vector<std::pair<std::string, std::string>>;
  // The page's own length wins over what the transport counted.
  EXPECT_EQ(announced_length(H{{"content-length", "12"}, {"x-vantel-length", "9"}}), 9u);
  // A header that is not a number is passed over, so the answer falls back to 12.
  EXPECT_EQ(announced_length(H{{"content-length", "12"}, {"x-vantel-length", "x"}}), 12u);
  EXPECT_EQ(announced_length(H{{"content-length", "12"}}), 12u);
  EXPECT_EQ(announced_length(H{{"x-vantel-length", "9"}}), 9u);
  // Zero is a real announcement and differs from no announcement at all.
  EXPECT_EQ(announced_length(H{{"x-vantel-length", "0"}}), 0u);
  EXPECT_EQ(announced_length(H{{"x-vantel-path", "a"}}), std::nullopt);
  // The last text is above 18446744073709551615, the largest 64-bit value; it must give no length,
  // not a wrapped one.
  for (const char* bad : {"", "-1", "1e3", " 5", "0x10", "99999999999999999999"})
    EXPECT_EQ(announced_length(H{{"x-vantel-length", bad}}), std::nullopt) << bad;
}
