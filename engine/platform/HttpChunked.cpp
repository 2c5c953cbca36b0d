/*
 * Takes a chunked HTTP body apart one byte at a time and appends only the chunk data to the
 * caller's buffer. The state and counters live in the decoder between calls, so input may be split
 * anywhere, even inside a size or a CRLF. Input running out is no error, so a true result from
 * feed() does not mean the body is whole; done() tells that.
 */
#include "engine/platform/HttpChunked.h"

#include <algorithm>
#include <cctype>

namespace engine {

// Keeps the pointer, not a copy, so why must outlive the decoder; the callers here pass string
// literals.
bool ChunkedDecoder::fail(const char* why) {
  state_ = State::Failed;
  failure_ = why;
  return false;
}

bool ChunkedDecoder::feed(const uint8_t* data, size_t n, std::vector<uint8_t>& out) {
  size_t i = 0;
  while (i < n) {
    const uint8_t b = data[i];
    switch (state_) {
      case State::Failed:
        return false;
      case State::Done:
        return true;  // what follows the end is not this body's
      case State::Size:
      case State::Extension:
        // Counted before the digit test, which needs every earlier byte of the line to be a digit:
        // in "1 2" the 2 is byte 3 with one digit seen, and is refused.
        if (++lineBytes_ > kMaxLineBytes) return fail("chunked coding: size line too long");
        if (b == '\r') {
          if (digits_ == 0) return fail("chunked coding: no chunk size");
          state_ = State::SizeEnd;
        } else if (state_ == State::Extension) {
          // Ignored up to the line's end.
        } else if (std::isxdigit(b) && digits_ == lineBytes_ - 1) {
          // For "1a" the size goes 1, then 1 * 16 + 10 = 26.
          const size_t d = std::isdigit(b) ? b - '0' : (std::tolower(b) - 'a' + 10);
          // Checked digit by digit, so the size neither overflows nor exceeds what may come.
          remaining_ = remaining_ * 16 + d;
          ++digits_;
          // The subtraction cannot wrap: each accepted size fitted into what was left.
          if (remaining_ > maxBytes_ - decoded_) return fail("body too large (chunk size)");
        } else if (digits_ > 0 && b == ';') {
          state_ = State::Extension;
        } else if (digits_ > 0 && (b == ' ' || b == '\t')) {
          // White space before an extension; a digit after it is refused above.
        } else {
          return fail("chunked coding: bad chunk size");
        }
        ++i;
        break;
      case State::SizeEnd:
        if (b != '\n') return fail("chunked coding: size line not ended by CRLF");
        ++i;
        lineBytes_ = 0;
        digits_ = 0;
        state_ = remaining_ > 0 ? State::Data : State::Trailer;
        break;
      case State::Data: {
        const size_t take = std::min(remaining_, n - i);
        out.insert(out.end(), data + i, data + i + take);
        decoded_ += take;
        remaining_ -= take;
        i += take;
        // remaining_ is 0 again here, as the next size needs to start from.
        if (remaining_ == 0) state_ = State::DataCr;
        break;
      }
      case State::DataCr:
        if (b != '\r') return fail("chunked coding: chunk longer than its size");
        ++i;
        state_ = State::DataLf;
        break;
      case State::DataLf:
        if (b != '\n') return fail("chunked coding: chunk not ended by CRLF");
        ++i;
        state_ = State::Size;
        break;
      case State::Trailer:
        // A trailer field line, or the empty line that ends the message.
        if (++lineBytes_ > kMaxLineBytes || ++trailerBytes_ > kMaxTrailerBytes)
          return fail("chunked coding: trailers too large");
        if (b == '\r') state_ = State::TrailerEnd;
        else if (b == '\n') return fail("chunked coding: trailer line not ended by CRLF");
        ++i;
        break;
      case State::TrailerEnd:
        if (b != '\n') return fail("chunked coding: trailer line not ended by CRLF");
        ++i;
        // A count of 1 is the CR alone, so the line was empty.
        state_ = lineBytes_ == 1 ? State::Done : State::Trailer;
        lineBytes_ = 0;
        break;
    }
  }
  // Reached without the loop when n is 0; a failed decoder still answers false.
  return state_ != State::Failed;
}

}  // namespace engine
