// The image build's steps under the name the benchmarks and tests include;
// they move to the step headers themselves, and then this one goes.
#pragma once

#include "compress.h"
#include "container.h"
#include "image_layout.h"
#include "image_link.h"
#include "summary.h"
#include "text.h"
