#include "engine/platform/HttpFraming.h"

#include <cctype>
#include <vector>

namespace engine {

std::string lowerAscii(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string trimmedBlanks(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(b, e - b);
}

namespace {

constexpr int kDigitsOfALength = 18;  // below 10^18: no overflow of a long long


// The elements of a comma-separated field value, trimmed; empty elements are dropped (a list may
// have them, and they name nothing).
std::vector<std::string> elements(const std::string& value) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t comma = value.find(',', start);
    std::string e = trimmedBlanks(value.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (!e.empty()) out.push_back(std::move(e));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

bool startsWithNoCase(const char* s, size_t n, const char* prefix) {
  for (size_t i = 0; prefix[i] != '\0'; ++i)
    if (i >= n || std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  return true;
}

}  // namespace

void AnswerFraming::setFault(const std::string& why) {
  if (fault_.empty()) fault_ = "framing: " + why;
}

void AnswerFraming::startAnswer(const char* data, size_t n) {
  *this = AnswerFraming();
  // "HTTP/1.1 200 Reason" (or "HTTP/2 200"): the three digits after the first space.
  size_t i = 0;
  while (i < n && data[i] != ' ') ++i;
  while (i < n && data[i] == ' ') ++i;
  int status = 0, digits = 0;
  for (; i < n && digits < 3 && std::isdigit(static_cast<unsigned char>(data[i])); ++i, ++digits)
    status = status * 10 + (data[i] - '0');
  status_ = digits == 3 ? status : 0;
}

void AnswerFraming::headerLine(const char* data, size_t n) {
  size_t len = n;
  while (len > 0 && (data[len - 1] == '\n' || data[len - 1] == '\r')) --len;
  if (startsWithNoCase(data, len, "http/")) {
    startAnswer(data, len);
    return;
  }
  if (len == 0) {
    // The head's end; an interim answer's end only means another answer follows.
    if (status_ >= 200) headComplete_ = true;
    if (headComplete_ && status_ == 200 && transferCoded_ && lengthFields_ > 0)
      setFault("both a Content-Length and a Transfer-Encoding");
    return;
  }
  if (headComplete_) return;  // trailers belong to no framing
  const std::string line(data, len);
  const size_t colon = line.find(':');
  if (colon == std::string::npos) return;  // libcurl refuses such a line itself
  field(lowerAscii(trimmedBlanks(line.substr(0, colon))), trimmedBlanks(line.substr(colon + 1)));
}

void AnswerFraming::field(const std::string& name, const std::string& value) {
  if (name == "content-type") {
    if (!contentType_.empty()) contentType_ += ", ";
    contentType_ += value;
    return;
  }
  // Interim answers and error answers are not judged (rule 5); the status line came first.
  if (status_ != 200) return;
  if (name == "content-encoding") {
    for (const std::string& coding : elements(value))
      if (lowerAscii(coding) != "identity") setFault("content coding \"" + value + "\" (only identity was asked for)");
  } else if (name == "transfer-encoding") {
    transferCoded_ = true;
    if (!transferCodings_.empty()) transferCodings_ += ", ";
    transferCodings_ += value;
    const std::vector<std::string> codings = elements(transferCodings_);
    chunked_ = codings.size() == 1 && lowerAscii(codings[0]) == "chunked";
    if (!chunked_) setFault("transfer coding \"" + transferCodings_ + "\" (only chunked is read)");
  } else if (name == "content-length") {
    ++lengthFields_;
    if (lengthFields_ > 1) {
      contentLength_ = -1;
      setFault("more than one Content-Length");
      return;
    }
    bool digits = !value.empty() && value.size() <= kDigitsOfALength;
    long long v = 0;
    for (char c : value) {
      if (!std::isdigit(static_cast<unsigned char>(c))) digits = false;
      if (digits) v = v * 10 + (c - '0');
    }
    if (!digits) {
      setFault("Content-Length \"" + value + "\" is not one number");
      return;
    }
    contentLength_ = v;
  }
}

}  // namespace engine
