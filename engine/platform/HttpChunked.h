// ChunkedDecoder: the chunked transfer coding of an HTTP body, decoded by the HTTP client itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace engine {

// The chunked transfer coding, decoded strictly and within bounds, so that "the body ended with
// its last chunk" is something this code saw rather than an outcome libcurl is trusted with.
// Chunk sizes are hex; extensions are ignored; trailers are allowed and skipped; every line ends
// with CRLF. The decoded body may not exceed maxBytes (checked on each chunk size, before its
// data arrives); anything malformed fails for good. Bytes after the end belong to no body and
// are ignored.
class ChunkedDecoder {
 public:
  // Chunk-size and trailer lines; a server sends a few bytes.
  static constexpr size_t kMaxLineBytes = 4096;
  // The trailer section together, as for the headers.
  static constexpr size_t kMaxTrailerBytes = 64u * 1024u;

  explicit ChunkedDecoder(size_t maxBytes) : maxBytes_(maxBytes) {}
  // Appends the body bytes within `data` to `out`. False once the coding is broken or the body
  // is too large (then failure() says which).
  bool feed(const uint8_t* data, size_t n, std::vector<uint8_t>& out);
  // The last chunk and the end of the trailers have been seen.
  bool done() const { return state_ == State::Done; }
  const char* failure() const { return failure_; }

 private:
  enum class State { Size, Extension, SizeEnd, Data, DataCr, DataLf, Trailer, TrailerEnd, Done, Failed };
  bool fail(const char* why);

  size_t maxBytes_;
  size_t decoded_ = 0;
  State state_ = State::Size;
  size_t digits_ = 0;     // of the current chunk size
  size_t remaining_ = 0;  // size being read, then data bytes still to come
  size_t lineBytes_ = 0;  // of the current size or trailer line
  size_t trailerBytes_ = 0;
  const char* failure_ = nullptr;
};

}  // namespace engine
