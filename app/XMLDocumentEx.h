// XMLDocumentEx: an XML document that loads its file through the engine's file utilities, so
// that files inside the application bundle ("res") are found, and that tolerates a leading
// byte-order mark. Used for the localized text files and the update server's files.
#pragma once

#include <tinyxml2.h>

#include <string>
#include <vector>

class XMLDocumentEx : public tinyxml2::XMLDocument {
 public:
  // The XML library's numbers for "file not found" and "empty document", as callers expect them.
  static constexpr int kErrorFileNotFound = 3;
  static constexpr int kErrorEmptyDocument = 15;

  XMLDocumentEx();

  // 0 after parsing (a parse error is not reported here: the caller finds no root element),
  // 3 when the file is missing or empty, 15 when it holds only whitespace and a byte-order mark.
  int LoadFileEx(const char* path);
  // The same on bytes already in memory (downloaded files).
  int LoadBufferEx(const std::vector<uint8_t>& bytes);

  bool hadByteOrderMark() const { return _hasBOM; }

 private:
  std::vector<char> _buffer;  // the loaded text, zero-terminated, owned by the document
  bool _hasBOM = false;
};
