// Stand-in until the artwork library is built: no picture, so the editor
// draws a plain panel.
#include "talpanel.h"

const unsigned char TALPANEL_JPG[1] = {0};
const std::size_t TALPANEL_JPG_SIZE = 0;
