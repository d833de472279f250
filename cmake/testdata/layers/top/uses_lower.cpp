#include "bottom/fine.h"
#include "top/above.h"
