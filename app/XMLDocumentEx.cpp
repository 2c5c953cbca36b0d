/*
 * Fetches a file's bytes through FileUtils, steps over leading whitespace and a UTF-8 byte-order
 * mark, and gives the rest to tinyxml2. LoadFileEx only obtains the bytes; LoadBufferEx resets the
 * document, checks them and parses, so one document can be loaded repeatedly.
 */
#include "app/XMLDocumentEx.h"

#include "engine/platform/FileUtils.h"

XMLDocumentEx::XMLDocumentEx() : tinyxml2::XMLDocument(true, tinyxml2::PRESERVE_WHITESPACE) {}

int XMLDocumentEx::LoadFileEx(const char* path) {
  engine::FileUtils* fu = engine::FileUtils::getInstance();
  const std::string full = fu->fullPathForFilename(path ? path : "");
  std::vector<uint8_t> bytes;
  if (!full.empty()) bytes = fu->getDataFromFile(full);
  return LoadBufferEx(bytes);
}

int XMLDocumentEx::LoadBufferEx(const std::vector<uint8_t>& bytes) {
  Clear();
  _buffer.clear();
  _hasBOM = false;
  if (bytes.empty()) return kErrorFileNotFound;

  _buffer.assign(bytes.begin(), bytes.end());
  // The added zero is not text: the limits below use bytes.size(), which is one less than the
  // buffer's size.
  _buffer.push_back('\0');

  // Leading whitespace first (bytes of 0x80 and above end it), then a UTF-8 byte-order mark.
  size_t pos = 0;
  while (pos < bytes.size()) {
    const unsigned char c = static_cast<unsigned char>(_buffer[pos]);
    if (c >= 0x80 || !(c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f')) break;
    ++pos;
  }
  // Example: a newline, the mark and "<a/>" make 8 bytes; pos goes from 1 to 4 and 4 bytes are
  // parsed.
  if (bytes.size() - pos >= 3 && static_cast<unsigned char>(_buffer[pos]) == 0xEF &&
      static_cast<unsigned char>(_buffer[pos + 1]) == 0xBB && static_cast<unsigned char>(_buffer[pos + 2]) == 0xBF) {
    pos += 3;
    _hasBOM = true;
  }
  // Whatever whitespace follows the mark counts as empty too.
  size_t rest = pos;
  while (rest < bytes.size()) {
    const unsigned char c = static_cast<unsigned char>(_buffer[rest]);
    if (!(c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f')) break;
    ++rest;
  }
  // The second scan only decides emptiness; parsing starts at pos, so whitespace after the mark
  // still reaches the parser.
  if (rest >= bytes.size()) return kErrorEmptyDocument;

  Parse(_buffer.data() + pos, bytes.size() - pos);
  return 0;
}
