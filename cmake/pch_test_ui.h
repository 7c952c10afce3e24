#pragma once
#include "pch_test.h"
#include "pch_ui.h"
