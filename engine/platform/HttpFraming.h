// AnswerFraming: the strict reading of an HTTP answer's head, line by line as libcurl hands the
// lines over, so that "where this body ends and what its bytes are" is beyond doubt before a
// byte of it is taken.
//
// Contract (of the final answer; an interim 1xx answer and its fields are forgotten at the next
// status line):
//  1. Content codings: a Content-Encoding naming anything but "identity" is a fault. The request
//     asks for identity only, so a coded body is one nobody asked for, and its bytes are not the
//     file's.
//  2. Transfer codings: Transfer-Encoding, over all its fields together, must be exactly
//     "chunked" (any case); "gzip, chunked", "chunked, chunked" or "identity" are faults.
//  3. Content-Length: at most one field, whose value is one decimal number (a list such as
//     "502, 1004", a repeated field, a sign or any other character is a fault).
//  4. A Content-Length and a Transfer-Encoding together are a fault: which one frames the body
//     is exactly the doubt a smuggled or spliced answer lives on.
//  5. Only an answer whose status is 200 is judged: others fail by their status anyway, and
//     their bodies (error pages) are passed on for the log.
// The first fault is kept; fault() is null while there is none.
//
// Thread: one transfer's callbacks (the HTTP worker). Pure: the fuzz target drives it directly.
#pragma once

#include <cstddef>
#include <string>

namespace engine {

// Header values are compared without case and read without the blanks around them (RFC 9110).
std::string lowerAscii(std::string s);
std::string trimmedBlanks(const std::string& s);

class AnswerFraming {
 public:
  // One header line as received (status line, field line, or the blank line ending the head),
  // with or without its CRLF.
  void headerLine(const char* data, size_t n);

  // Status of the answer being read; 0 before a status line.
  int status() const { return status_; }
  // The head of a final (non-1xx) answer has ended.
  bool headComplete() const { return headComplete_; }
  // The final answer's body is chunked (rule 2 held).
  bool chunked() const { return chunked_; }
  // The announced length; -1 when none (or when it was faulty).
  long long contentLength() const { return contentLength_; }
  // Every Content-Type value of the answer, joined with ", " in the order received.
  const std::string& contentType() const { return contentType_; }
  // Why this answer's framing is in doubt; nullptr when it is not.
  const char* fault() const { return fault_.empty() ? nullptr : fault_.c_str(); }

 private:
  void startAnswer(const char* data, size_t n);
  void field(const std::string& name, const std::string& value);
  void setFault(const std::string& why);

  int status_ = 0;
  bool headComplete_ = false;
  bool chunked_ = false;
  bool transferCoded_ = false;
  int lengthFields_ = 0;
  long long contentLength_ = -1;
  std::string transferCodings_;  // every Transfer-Encoding value, joined with ", "
  std::string contentType_;
  std::string fault_;
};

}  // namespace engine
