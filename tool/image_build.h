// The image build's steps under one name, for the compression benchmark;
// everything else includes the step headers themselves.
#pragma once

#include "compress.h"
#include "container.h"
#include "image_layout.h"
#include "image_link.h"
#include "summary.h"
#include "text.h"
