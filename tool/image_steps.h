// link_checked under its old header name, until its callers include image_link.h.
#pragma once

#include "image_link.h"
