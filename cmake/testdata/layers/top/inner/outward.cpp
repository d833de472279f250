#include "bottom/fine.h"
#include "top/above.h"
#include "top/inner/lower.h"
