// Controls of the go-kart pages. No device name selects the go-kart family, so these pages are
// never shown; the scene still names them, so the names bind to these no-ops.
#include "ui/UserInterface.h"

void UserInterface::onTouchMNDSDD() {}
void UserInterface::OnClickTimeButton() {}
void UserInterface::onTouchSaveName() {}
void UserInterface::ToTimePage() {}
void UserInterface::onClickChooseCurMode() {}
