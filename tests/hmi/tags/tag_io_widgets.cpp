// The test widgets are declared in the header; this file gives them their meta-objects.
#include "tag_io_widgets.h"
