// scenegen <source.xml> <output dir>: writes CarScene_EN.csb and CarScene_CH_KDC.csb.
#include "res/scenegen/SceneGen.h"

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: scenegen <source.xml> <output dir>\n");
    return 2;
  }
  std::string error;
  // English is written before Chinese is generated, so status 1 can still leave a new English file
  // beside an unchanged Chinese one.
  if (!scenegen::GenerateSceneFiles(argv[1], argv[2], error)) {
    std::fprintf(stderr, "scenegen: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
