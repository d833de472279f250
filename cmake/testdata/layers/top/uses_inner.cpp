#include "top/inner/lower.h"
