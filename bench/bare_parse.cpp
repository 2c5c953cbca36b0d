// The baseline of the whole-process start-up figure: a program that only parses a scene file with
// tinyxml2 and exits, built like ridedeck.
#include <tinyxml2.h>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  tinyxml2::XMLDocument doc;
  return doc.LoadFile(argv[1]) == tinyxml2::XML_SUCCESS ? 0 : 1;
}
